#pragma once

#include <cstddef>
#include <cstdint>

namespace samplegen {

// splitmix64: tiny, fast and fully specified, so a seed gives the same
// stream on every compiler and standard library (std:: distributions don't).
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n); the modulo bias is far below anything a sample shows.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    bool oneIn(std::uint64_t n) { return below(n) == 0; }

    // True with the given chance in percent.
    bool percent(int p) { return below(100) < static_cast<std::uint64_t>(p); }

    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }

private:
    std::uint64_t m_state;
};

} // namespace samplegen
