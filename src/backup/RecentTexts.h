#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// Short texts met lately, each with a number, in a slot of `SlotBytes` (a
// cache line or two): its hash picks two slots, the last met of the texts
// that share them first. Put in front of a
// hash map that a writer asks for message after message: a text found here
// costs one read of memory, where the map's buckets and nodes cost three,
// each of them likely a miss while SQLite's pages pass through the cache.
inline std::size_t recentTextHash(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

template <std::size_t SlotBytes> class RecentTexts {
public:
    // `count` slots, a power of two.
    explicit RecentTexts(std::size_t count) : m_slots(count), m_pairMask(count / 2 - 1) {}

    // The number kept with `text`, whose recentTextHash() is `hash`, while it is among the last two met of
    // its slots.
    std::optional<std::int64_t> find(std::size_t hash, std::string_view text) const {
        if (!fits(text))
            return std::nullopt;
        const Slot* pair = &m_slots[2 * (hash & m_pairMask)];
        for (const Slot* slot = pair; slot != pair + 2; ++slot) {
            if (slot->hash == hash && slot->size == text.size() &&
                std::memcmp(slot->text, text.data(), text.size()) == 0)
                return slot->value;
        }
        return std::nullopt;
    }
    // Keeps `text` with `value` first of its slots; a text too long for one is not kept.
    void keep(std::size_t hash, std::string_view text, std::int64_t value) {
        if (!fits(text))
            return;
        Slot* pair = &m_slots[2 * (hash & m_pairMask)];
        pair[1] = pair[0];
        pair[0].hash = hash;
        pair[0].value = value;
        pair[0].size = static_cast<unsigned char>(text.size());
        std::memcpy(pair[0].text, text.data(), text.size());
    }

private:
    struct alignas(64) Slot {
        std::size_t hash = 0;
        std::int64_t value = 0;
        unsigned char size = 0; // none when 0
        char text[SlotBytes - sizeof(std::size_t) - sizeof(std::int64_t) - 1];
    };
    static_assert(SlotBytes % 64 == 0 && SlotBytes <= 256);
    static bool fits(std::string_view text) { return !text.empty() && text.size() <= sizeof(Slot::text); }

    std::vector<Slot> m_slots;
    std::size_t m_pairMask;
};
