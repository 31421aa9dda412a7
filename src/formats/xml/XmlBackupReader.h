#pragma once

#include "formats/xml/XmlTokenizer.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// The attributes of an element, in the file's order, as name and value;
// those whose value is the text "null" are left out. Kept between messages so
// their memory is reused.
class XmlFields {
public:
    void clear() { m_count = 0; }
    void add(const std::string& name, const std::string& value);
    std::size_t size() const { return m_count; }
    const std::string& name(std::size_t i) const { return m_items[i].first; }
    const std::string& value(std::size_t i) const { return m_items[i].second; }
    const std::string* find(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> m_items;
    std::size_t m_count = 0;
};

// One <part> of an MMS.
struct XmlPart {
    XmlFields fields;     // every attribute but `data`
    bool hasData = false; // it had a `data` attribute, handed to the XmlPartSink
};

// One <addr> of an MMS.
struct XmlAddress {
    std::string address;
    std::optional<std::int64_t> type; // 137 from, 151 to, 130 cc, 129 bcc
};

// Takes the parts of an MMS as they are read, before the message is whole:
// an attachment's base64 text goes through in pieces, never held whole.
class XmlPartSink {
public:
    virtual ~XmlPartSink() = default;
    // The `data` of the part `index` (from 0) of the MMS being read: begins,
    // its text in pieces as the file has it, ends.
    virtual void beginData(std::size_t index) = 0;
    virtual void appendData(const char* text, std::size_t size) = 0;
    virtual void endData() = 0;
    // The part's element has been read, its data (if any) before.
    virtual void partRead(std::size_t index, const XmlPart& part) = 0;
};

// One message as an XML backup holds it. Strings are UTF-8; an absent value
// (missing, or the text "null" that backup apps write for one) is nullopt.
struct XmlMessage {
    std::optional<std::string> address; // as the element gives it
    std::optional<std::string> body;
    std::optional<std::int64_t> date; // ms since 1970-01-01 UTC
    std::optional<std::int64_t> type; // 1 received ... 6 queued
    std::optional<std::int64_t> read;
    std::optional<std::int64_t> status;

    bool mms = false;
    std::int64_t place = 0; // among the file's message elements, from 1
    XmlFields fields;       // the <sms> or <mms> element's own attributes
    std::vector<XmlPart> parts;
    std::size_t partCount = 0; // parts[0, partCount) are this message's
    std::vector<XmlAddress> addrs;
    // The parties of its `address` (a group's are joined by "~" in the file),
    // less the phone's own; an MMS without one has those of its <addrs>,
    // sorted. `partyNames` are the contact names the app wrote for them, one
    // each, or none.
    std::vector<std::string> parties;
    std::vector<std::string> partyNames;
    bool partiesFromAddrs = false;
};

// Reads the messages of an XML backup (<smses> with <sms> and <mms>
// children) one at a time, start to end, in constant memory.
//
// An <sms> is one message. An <mms> becomes one message too: its type comes
// from msg_box (1 inbox, 2 sent, 3 draft, 4 outbox, 5 failed, the same numbers
// as an SMS type), its body is its parts in order, joined by line breaks:
// the text of each text/plain part, and for every other part a line
// "[attachment: TYPE NAME]". The SMIL part only lays the others out and adds
// no line. Attachment data is stepped over, or handed to an XmlPartSink
// when one is set.
class XmlBackupReader : private XmlValueSink {
public:
    // Opens the file; throws ConversionError when it cannot be read. While
    // `*cancel` is true, next() throws ConversionError("cancelled"), inside
    // the longest value too.
    explicit XmlBackupReader(const QString& path, const std::atomic<bool>* cancel = nullptr);

    // Fills `message` with the next message; false after the last one.
    // Throws XmlError where the document is not well-formed or ends early,
    // and ConversionError when the root is not <smses>.
    bool next(XmlMessage& message);

    // Where the parts of each MMS go as they are read; set before next().
    void setPartSink(XmlPartSink* sink);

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
    // Fills `parties` and `partyNames` from the parties of its address.
    void setParties(XmlMessage& message, const std::vector<std::string_view>& parties);
    void learnOwnNumbers(const XmlMessage& message);
    void readFields(XmlFields& fields);
    void beginValue(std::string_view element, std::string_view attribute) override;
    void appendValue(const char* data, std::size_t size) override;
    void endValue() override;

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
    XmlPartSink* m_partSink = nullptr;
    XmlMessage* m_current = nullptr; // the message being read, for the parts' index
    bool m_streaming = false;
    std::int64_t m_places = 0;
    std::unordered_set<std::string> m_own; // the phone's own numbers met so far, normalised
};
