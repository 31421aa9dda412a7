#pragma once

#include "text/Address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// When two messages from backups being joined are one message, kept once.
// Sources keep the same message differently: one in seconds and another in
// milliseconds, a number with or without its country code, CR LF or LF, an
// MMS with or without its picture, an SMS and its RCS or iMessage copy. What
// they cannot differ in is who it was between, which way it went, what it
// said and when: that is what is compared here, and nothing else.

// Which way a message went. Sent, outbox, failed and queued are one message
// at different stages, so one side; a draft was never meant to have gone.
enum class MessageSide { Received, Sent, Draft, Other };
MessageSide messageSide(std::optional<std::int64_t> type);

// The text two copies are compared by: line breaks as line feeds, without
// the lines "[attachment: TYPE NAME]" a conversion writes for each
// attachment (a copy without its picture has no such line), and without the
// line breaks that leaves at either end.
std::string comparedText(std::string_view body);

// A message as its source gives it, for the comparison.
struct MessageFacts {
    std::optional<std::int64_t> type; // column `type`: 1 received, 2 sent, 3 draft, 4 to 6 not yet sent
    // The other parties, as the source spells them (a group's all, in any order).
    std::vector<std::string> parties;
    std::string body;
    // The print (AttachmentPrint) of each attachment whose bytes the source
    // holds, in the message's order. Text parts are not among them: their
    // words are the body.
    std::vector<std::string> attachments;
    std::optional<std::int64_t> date; // ms since 1970-01-01 UTC
    bool secondsOnly = false;         // the source keeps its moment to the second only
    // How many of its details the source gave (dates of delivery and reading,
    // a service, a subject...): of two copies, the one with more is kept.
    int detailsKnown = 0;
};

// A 64-bit hash of bytes as they come, in pieces of any length. Far cheaper
// than a SHA-256, and no proof: it only narrows, or tells apart what is
// known to be alike otherwise. It is seeded afresh in each process, so no
// file can be made whose hashes are alike by design; such hashes are kept
// only while a merge runs.
class SeededHash {
public:
    SeededHash();
    void add(const char* data, std::size_t size);
    // A field among others: after its length, so that no two lists of
    // fields hash the same bytes.
    void addField(std::string_view field);
    void addNumber(std::optional<std::int64_t> number);
    std::uint64_t size() const { return m_size; } // the bytes added
    // The hash of every byte added; call once.
    std::uint64_t value();

private:
    // Words go to four lanes in turn, each its own chain of multiplications,
    // so that the processor works on four at once.
    static constexpr int kLanes = 4;
    static constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
    static void mix(std::uint64_t& lane, std::uint64_t word) {
        lane = (lane ^ word) * kMultiplier;
        lane ^= lane >> 29;
    }
    void mix(std::uint64_t word) { mix(m_lanes[m_words++ % kLanes], word); }

    std::uint64_t m_lanes[kLanes];
    std::uint64_t m_words = 0; // whole words mixed
    std::uint64_t m_size = 0;
    std::uint64_t m_tail = 0; // the bytes of a word begun, low first
    int m_tailBytes = 0;
};

// What an attachment is first compared by: its size and a SeededHash of its
// bytes. Two prints alike are the same attachment only once their bytes
// are found alike too.
class AttachmentPrint {
public:
    void add(const char* data, std::size_t size) { m_hash.add(data, size); }
    // "SIZE.HASH" in hex; call once.
    std::string text();

private:
    SeededHash m_hash;
};

enum class Sameness {
    Different,
    Same,      // one message, kept once
    ExactCopy, // one row again, to the millisecond and the letter: a restore done twice
};

// A message prepared for comparing with many others: its parties' keys and
// its text's keys are found once. Texts are compared by their SHA-256, so a
// message kept in an index needs no body to be compared again.
class ComparedMessage {
public:
    explicit ComparedMessage(MessageFacts facts);
    // A message as an index keeps it: its facts without the body, and the
    // keys found for it before.
    static ComparedMessage stored(MessageFacts facts, std::int64_t textKey, std::int64_t exactKey);

    Sameness compare(const ComparedMessage& other) const;
    // Of two copies of one message, whether this one holds more: more
    // attachments with their bytes, then more details. Neither is richer
    // when they hold as much.
    bool richerThan(const ComparedMessage& other) const;

    // What copies are looked for by: every message that compare() finds the
    // same as this one has the same second and text key. The second is the
    // moment's whole second (nullopt without a date); the text key the first
    // 64 bits of the SHA-256 of the side and the compared text.
    std::optional<std::int64_t> second() const;
    std::int64_t textKey() const { return m_textKey; }
    // The same of the row as the source has it, to the letter and the
    // millisecond: what an exact copy shares. It tells apart only messages
    // compare() found the same, so a SeededHash of the row is enough.
    std::int64_t exactKey() const;

    const MessageFacts& facts() const { return m_facts; }
    // The message with these attachments and details, known only once its
    // parts were read: its exact key is found again when asked for, the rest stays.
    void completeWith(std::vector<std::string> attachments, int detailsKnown);

private:
    bool sameSide(const ComparedMessage& other) const;
    bool sameParties(const ComparedMessage& other) const;
    bool sameMoment(const ComparedMessage& other) const;
    ComparedMessage(MessageFacts facts, std::int64_t textKey, std::int64_t exactKey);
    std::int64_t findExactKey() const;

    MessageFacts m_facts;
    MessageSide m_side;
    // The parties' keys, found when first compared: most messages kept
    // never are, having no copy.
    const std::vector<AddressKey>& partyKeys() const;
    mutable std::optional<std::vector<AddressKey>> m_partyKeys;
    std::int64_t m_textKey;
    mutable std::optional<std::int64_t> m_exactKey; // found when first asked for
};
