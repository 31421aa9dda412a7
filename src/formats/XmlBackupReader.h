#pragma once

#include "formats/XmlTokenizer.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One message as an XML backup holds it. Strings are UTF-8; an absent value
// (missing, or the text "null" that backup apps write for one) is nullopt.
struct XmlMessage {
    std::optional<std::string> address; // parties of a group MMS joined by "~"
    std::optional<std::string> body;
    std::optional<std::int64_t> date; // ms since 1970-01-01 UTC
    std::optional<std::int64_t> type; // 1 received ... 6 queued
    std::optional<std::int64_t> read;
    std::optional<std::int64_t> status;
};

// Reads the messages of an XML backup (<smses> with <sms> and <mms>
// children) one at a time, start to end, in constant memory.
//
// An <sms> is one message. An <mms> becomes one message too: its type comes
// from msg_box (1 inbox, 2 sent, 3 draft, 4 outbox, 5 failed, the same numbers
// as an SMS type), its body is its parts in order, joined by line breaks:
// the text of each text/plain part, and for every other part a line
// "[attachment: TYPE NAME]". The SMIL part only lays the others out and adds
// no line. Attachment data is stepped over unread.
class XmlBackupReader {
public:
    // Opens the file; throws ConversionError when it cannot be read. While
    // `*cancel` is true, next() throws ConversionError("cancelled"), inside
    // the longest value too.
    explicit XmlBackupReader(const QString& path, const std::atomic<bool>* cancel = nullptr);

    // Fills `message` with the next message; false after the last one.
    // Throws XmlError where the document is not well-formed or ends early,
    // and ConversionError when the root is not <smses>.
    bool next(XmlMessage& message);

    std::int64_t size() const { return m_size; }
    std::int64_t bytesRead() const { return m_tokenizer.fileBytesRead(); }

    // What the `count` attributes of the file's <smses> roots add up to, read
    // so far; kCountUnknown when one of them has none.
    static constexpr std::int64_t kCountUnknown = -1;
    std::int64_t declaredCount() const { return m_declaredCount; }
    // Roots after the first: further <smses> (whose messages are read like the
    // first's) and elements of other names, or what is not XML at all, passed
    // over unread.
    std::int64_t moreBackups() const { return m_moreBackups; }
    std::int64_t otherRoots() const { return m_otherRoots; }

    // The name of the first element of the file at `path`. Throws XmlError.
    static std::string rootElement(const QString& path);

private:
    void addDeclaredCount();
    bool readNext(XmlMessage& message);
    void readSms(XmlMessage& message);
    void beginMms(XmlMessage& message);
    void addPart(XmlMessage& message);
    void finishMms(XmlMessage& message);

    QFile m_file;
    XmlTokenizer m_tokenizer;
    std::int64_t m_size = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_inSms = false;
    bool m_inMms = false;
    bool m_inBackup = false;    // inside an <smses>
    bool m_inOtherRoot = false; // inside a root of another name, after the first
    std::int64_t m_declaredCount = 0;
    std::int64_t m_moreBackups = 0;
    std::int64_t m_otherRoots = 0;
    std::vector<std::string> m_addrs; // an MMS's <addr> entries, for one without `address`
};
