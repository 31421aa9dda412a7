/*
 * Decides whether two copies of a message from different sources are one message. ComparedMessage
 * takes a text key (a truncated SHA-256 of the side and the normalised body) when it is built, and
 * works out its parties' address keys and its exact key only when they are first needed. compare()
 * rejects on the cheap checks first: text key, side, moment, parties, then attachment containment.
 * Only a pair that passes them all has its exact keys compared, which tell an exact copy from the
 * same message kept differently. SeededHash, seeded once per process, gives both the exact key and
 * the attachment prints.
 */
#include "formats/merge/SameMessage.h"

#include "backup/FileHash.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>

namespace {

constexpr std::string_view kAttachmentLine = "[attachment: ";

// A line counts only when it both starts with the prefix and ends with ']'. For example,
// "[attachment: image/png a.png]" counts, but "[attachment: cut short" does not.
bool isAttachmentLine(std::string_view line) {
    return line.starts_with(kAttachmentLine) && line.ends_with(']');
}

// The first 64 bits of the SHA-256 of `fields`, each after its length, so
// that no two lists of fields give the same bytes.
std::int64_t keyOf(std::initializer_list<std::string_view> fields) {
    // The length prefix keeps field boundaries apart: {"ab","c"} hashes "2:ab1:c" and {"a","bc"}
    // hashes "1:a2:bc".
    Sha256 hash;
    for (const std::string_view field : fields) {
        const std::string length = std::to_string(field.size()) + ':';
        hash.add(length.data(), length.size());
        hash.add(field.data(), field.size());
    }
    const std::array<unsigned char, 32> digest = hash.digest();
    // The first 8 digest bytes are read big-endian. The shift is done on an unsigned value, and
    // the key may come out negative.
    std::int64_t key = 0;
    for (int i = 0; i < 8; ++i)
        key = std::int64_t((std::uint64_t(key) << 8) | digest[std::size_t(i)]);
    return key;
}

// An absent value becomes "-", so it can never spell the same as any number.
std::string number(std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : std::string("-");
}

// Rounds towards minus infinity, not towards zero: 1500 gives 1, and -1500 gives
// -((1500+999)/1000) = -2.
std::int64_t floorSecond(std::int64_t ms) {
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Whether one list holds the other (as many of each), in any order: a copy
// may lack attachments the other has, but not have different ones.
bool oneHoldsTheOther(std::vector<std::string> a, std::vector<std::string> b) {
    // The copies are sorted so that std::includes can test multiset containment. {"a","a"} holds
    // {"a"}, and an empty list is held by any list. Lists of equal size pass only when they are
    // equal.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a.size() >= b.size() ? std::includes(a.begin(), a.end(), b.begin(), b.end())
                                : std::includes(b.begin(), b.end(), a.begin(), a.end());
}

std::uint64_t hashSeed() {
    // The seed is drawn once, on first use, from two random_device draws joined into 64 bits.
    // Every SeededHash in the process shares it.
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    }();
    return seed;
}

} // namespace

SeededHash::SeededHash() {
    // Each lane starts from a different value, so equal words in different lanes mix differently.
    for (int i = 0; i < kLanes; ++i)
        m_lanes[i] = hashSeed() + std::uint64_t(i) * kMultiplier;
}

void SeededHash::add(const char* data, std::size_t size) {
    m_size += size;
    // Whole words are taken as the bytes fall, wherever the pieces end.
    while (size > 0 && m_tailBytes > 0) {
        m_tail |= std::uint64_t(static_cast<unsigned char>(*data++)) << (8 * m_tailBytes);
        --size;
        if (++m_tailBytes == 8) {
            mix(m_tail);
            m_tail = 0;
            m_tailBytes = 0;
        }
    }
    std::uint64_t word;
    // Single words are mixed until the word count is a multiple of kLanes, so that the four-word
    // loop below starts at lane 0. It gives each word the same lane that mix(word) would give it.
    for (; size >= 8 && m_words % kLanes != 0; data += 8, size -= 8) {
        std::memcpy(&word, data, 8);
        mix(word);
    }
    // Mixes each lane directly and advances m_words once per group, which matches four mix(word)
    // calls.
    for (; size >= 8 * kLanes; data += 8 * kLanes, size -= 8 * kLanes, m_words += kLanes) {
        for (int i = 0; i < kLanes; ++i) {
            std::memcpy(&word, data + 8 * i, 8);
            mix(m_lanes[i], word);
        }
    }
    for (; size >= 8; data += 8, size -= 8) {
        std::memcpy(&word, data, 8);
        mix(word);
    }
    // Fewer than 8 bytes are left here, and they start a new tail.
    for (std::size_t i = 0; i < size; ++i)
        m_tail |= std::uint64_t(static_cast<unsigned char>(data[i])) << (8 * m_tailBytes++);
}

void SeededHash::addField(std::string_view field) {
    const std::uint64_t length = field.size();
    // The length is added as 8 bytes in native byte order.
    add(reinterpret_cast<const char*>(&length), sizeof length);
    add(field.data(), field.size());
}

void SeededHash::addNumber(std::optional<std::int64_t> number) {
    // A presence flag comes before the value, so nullopt ({0,0}) hashes differently from 0
    // ({1,0}).
    const std::int64_t words[2] = {number ? 1 : 0, number.value_or(0)};
    add(reinterpret_cast<const char*>(words), sizeof words);
}

std::uint64_t SeededHash::value() {
    // The unfinished tail is always mixed, with its byte count in the top byte (a tail holds at
    // most 7 bytes). A one-byte tail of zero therefore differs from no tail at all.
    mix(m_tail ^ (std::uint64_t(m_tailBytes) << 56));
    std::uint64_t h = 0;
    for (const std::uint64_t lane : m_lanes)
        mix(h, lane);
    // The last bytes reach every bit of it.
    h ^= m_size;
    // The 64-bit finaliser of MurmurHash3 spreads every input bit over the whole result.
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL;
    h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::string AttachmentPrint::text() {
    // size() is read before value(), which mixes the tail. For example, 255 bytes give "ff."
    // followed by 16 hex digits, at most 34 characters in all.
    const std::uint64_t size = m_hash.size();
    const std::uint64_t hash = m_hash.value();
    char text[40];
    std::snprintf(text, sizeof text, "%llx.%016llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(hash));
    return text;
}

MessageSide messageSide(std::optional<std::int64_t> type) {
    // A missing type is taken as 0, which falls to Other.
    switch (type.value_or(0)) {
    case 1:
        return MessageSide::Received;
    case 2:
    case 4:
    case 5:
    case 6:
        return MessageSide::Sent;
    case 3:
        return MessageSide::Draft;
    default:
        return MessageSide::Other;
    }
}

std::string comparedText(std::string_view body) {
    std::string unified;
    unified.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Both CR LF and a lone CR become LF: "a\r\nb\rc" gives "a\nb\nc".
        if (body[i] != '\r') {
            unified += body[i];
            continue;
        }
        unified += '\n';
        if (i + 1 < body.size() && body[i + 1] == '\n')
            ++i;
    }
    std::string text;
    // When the attachment prefix appears nowhere, the split into lines is skipped.
    if (unified.find(kAttachmentLine) == std::string::npos) {
        text = std::move(unified);
    } else {
        std::string_view rest = unified;
        bool first = true;
        // The kept lines are joined with single line feeds, so a dropped line leaves no blank line
        // behind: "hi\n[attachment: image/png a.png]\nyo" gives "hi\nyo".
        for (;;) {
            const std::size_t end = rest.find('\n');
            if (const std::string_view line = rest.substr(0, end); !isAttachmentLine(line)) {
                if (!first)
                    text += '\n';
                text += line;
                first = false;
            }
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    // Only line feeds at either end are trimmed, and blank lines inside are kept. A body of only
    // line feeds gives an empty text.
    const std::size_t start = text.find_first_not_of('\n');
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of('\n') - start + 1);
}

ComparedMessage::ComparedMessage(MessageFacts facts) : ComparedMessage(std::move(facts), 0, 0) {
    // A type Quillet does not know is a side of its own, only ever the same as itself.
    const std::string side = std::to_string(int(m_side)) + ':' +
                             (m_side == MessageSide::Other ? number(m_facts.type) : std::string());
    m_textKey = keyOf({side, comparedText(m_facts.body)});
    // The exact key waits until it is asked for: a message looked for in
    // the index mostly learns its attachments first (completeWith()).
    m_exactKey.reset();
}

std::int64_t ComparedMessage::exactKey() const {
    if (!m_exactKey)
        m_exactKey = findExactKey();
    return *m_exactKey;
}

std::int64_t ComparedMessage::findExactKey() const {
    // The raw body, the parties as spelled and the millisecond date go in, unlike the text key.
    // Each list's count comes before its items, which keeps list boundaries fixed.
    SeededHash hash;
    hash.addNumber(m_facts.type);
    hash.addNumber(std::int64_t(m_facts.parties.size()));
    for (const std::string& party : m_facts.parties)
        hash.addField(party);
    hash.addField(m_facts.body);
    hash.addNumber(std::int64_t(m_facts.attachments.size()));
    for (const std::string& attachment : m_facts.attachments)
        hash.addField(attachment);
    hash.addNumber(m_facts.date);
    return std::int64_t(hash.value());
}

void ComparedMessage::completeWith(std::vector<std::string> attachments, int detailsKnown) {
    m_facts.attachments = std::move(attachments);
    m_facts.detailsKnown = detailsKnown;
    // Body and parties are unchanged, so the text key and the party keys stay, and only the exact
    // key is found again.
    m_exactKey.reset();
}

ComparedMessage::ComparedMessage(MessageFacts facts, std::int64_t textKey, std::int64_t exactKey)
    : m_facts(std::move(facts)), m_side(messageSide(m_facts.type)), m_textKey(textKey), m_exactKey(exactKey) {
}

ComparedMessage ComparedMessage::stored(MessageFacts facts, std::int64_t textKey, std::int64_t exactKey) {
    // The keys are taken as given. Nothing is worked out again from the facts, whose body the
    // index does not keep.
    return ComparedMessage(std::move(facts), textKey, exactKey);
}

std::optional<std::int64_t> ComparedMessage::second() const {
    if (!m_facts.date)
        return std::nullopt;
    return floorSecond(*m_facts.date);
}

bool ComparedMessage::sameSide(const ComparedMessage& other) const {
    // Messages of side Other match only when their types are equal.
    return m_side == other.m_side && (m_side != MessageSide::Other || m_facts.type == other.m_facts.type);
}

bool ComparedMessage::sameParties(const ComparedMessage& other) const {
    if (m_facts.parties.size() != other.m_facts.parties.size())
        return false;
    const std::vector<AddressKey>& mine = partyKeys();
    const std::vector<AddressKey>& theirs = other.partyKeys();
    // Each party pairs with one of the other's: the same spelling first, so
    // that a number whose last digits two others share takes its own.
    std::vector<bool> taken(theirs.size(), false);
    std::vector<bool> paired(mine.size(), false);
    // The exact pass runs over every party before any suffix pairing, so a suffix match cannot
    // take a party that another party matches exactly. Pairs of any other kind of match are never
    // made.
    for (const AddressMatch wanted : {AddressMatch::Exact, AddressMatch::Suffix}) {
        for (std::size_t i = 0; i < mine.size(); ++i) {
            for (std::size_t j = 0; j < theirs.size() && !paired[i]; ++j) {
                if (!taken[j] && matchAddressKeys(mine[i], theirs[j]) == wanted)
                    paired[i] = taken[j] = true;
            }
        }
    }
    // The counts are equal, so this holds only for a one-to-one pairing.
    return std::all_of(paired.begin(), paired.end(), [](bool p) { return p; });
}

const std::vector<AddressKey>& ComparedMessage::partyKeys() const {
    if (!m_partyKeys) {
        m_partyKeys.emplace();
        m_partyKeys->reserve(m_facts.parties.size());
        for (const std::string& party : m_facts.parties)
            m_partyKeys->push_back(addressKey(std::string_view(party)));
    }
    return *m_partyKeys;
}

bool ComparedMessage::sameMoment(const ComparedMessage& other) const {
    // Two missing dates are the same moment, and one missing date makes the moments differ.
    if (!m_facts.date || !other.m_facts.date)
        return !m_facts.date && !other.m_facts.date;
    // When either side keeps seconds only, 1700000000123 and 1700000000000 both floor to
    // 1700000000 and are the same moment.
    if (m_facts.secondsOnly || other.m_facts.secondsOnly)
        return second() == other.second();
    return *m_facts.date == *other.m_facts.date;
}

Sameness ComparedMessage::compare(const ComparedMessage& other) const {
    if (m_textKey != other.m_textKey || !sameSide(other) || !sameMoment(other) || !sameParties(other) ||
        !oneHoldsTheOther(m_facts.attachments, other.m_facts.attachments))
        return Sameness::Different;
    // The exact keys are worked out only here, for pairs that have passed every other check.
    return exactKey() == other.exactKey() ? Sameness::ExactCopy : Sameness::Same;
}

bool ComparedMessage::richerThan(const ComparedMessage& other) const {
    // The number of attachments decides first, then the details known. When both are equal,
    // neither message is richer than the other.
    if (m_facts.attachments.size() != other.m_facts.attachments.size())
        return m_facts.attachments.size() > other.m_facts.attachments.size();
    return m_facts.detailsKnown > other.m_facts.detailsKnown;
}
