#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

// SHA-256 of bytes given in pieces, as fast as the system can.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t size);
    // The digest of what was added; call once.
    std::array<unsigned char, 32> digest();
    // The same in lower-case hex.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The SHA-256 of the file at `path` in lower-case hex; empty when it is not a
// regular file, cannot be read, or `*cancel` or `*stop` became true meanwhile.
std::string fileSha256(const QString& path, const std::atomic<bool>* cancel = nullptr,
                       const std::atomic<bool>* stop = nullptr);

// fileSha256() on a thread of its own, so a conversion reads and hashes its
// source at the same time: the hash costs the conversion nothing but a core.
class BackgroundFileHash {
public:
    BackgroundFileHash(const QString& path, const std::atomic<bool>* cancel);
    ~BackgroundFileHash(); // stops the thread unless result() was asked for
    BackgroundFileHash(const BackgroundFileHash&) = delete;
    BackgroundFileHash& operator=(const BackgroundFileHash&) = delete;

    // Waits for the hash and gives it.
    std::string result();
    // Whether result() would give it at once.
    bool ready() const { return m_ready.load(std::memory_order_acquire); }

private:
    std::string m_hash;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::thread m_thread;
};
