#pragma once

#include "backup/BackupFile.h"
#include "backup/ExtraJson.h"
#include "backup/MessageParties.h"
#include "formats/xml/XmlBackupReader.h"
#include "text/Base64Decoder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The data of one part of an MMS, decoded while the file is read.
struct XmlPartBytes {
    // Its bytes are held in pieces, so a large attachment costs about its
    // size, never twice that while it grows.
    static constexpr std::size_t kPiece = 256 * 1024;

    void append(const char* data, std::size_t size);
    std::size_t size() const { return m_size; }
    const std::vector<std::string>& pieces() const { return m_pieces; }
    // Hands the bytes over whole, and holds none.
    std::string take();

    std::size_t index = 0; // the part's, from 0
    bool raw = false;      // its text is not base64 and is kept as it is
    bool null = false;     // its data was the text "null", no value

private:
    std::vector<std::string> m_pieces;
    std::size_t m_size = 0;
};

// Decodes the parts' base64 as the reader hands it over, in pieces, into
// the XmlPartBytes of the message being read. Text that is not valid base64
// is kept as the text it is (the part gets a note): a picture whose data is
// damaged is then not a picture, but nothing of it is lost or passed off as
// whole.
class XmlPartDecoder : public XmlPartSink {
public:
    // Where the data of the next parts goes, appended.
    void setTarget(std::vector<XmlPartBytes>* parts) { m_parts = parts; }

    void beginData(std::size_t index) override;
    void appendData(const char* text, std::size_t size) override;
    void endData() override;
    void partRead(std::size_t, const XmlPart&) override {}

private:
    void keepRaw(const char* text, std::size_t size, std::size_t fault);

    std::vector<XmlPartBytes>* m_parts = nullptr;
    XmlPartBytes* m_part = nullptr; // the part whose data is being read
    Base64Decoder m_decoder;
    std::string m_decoded; // what one piece of text decoded to
    std::int64_t m_consumed = 0;
    std::string m_valueStart; // the first characters of its data, to tell "null"
    std::int64_t m_valueSize = 0;
};

// What an XML backup's message holds beyond its row of `sms` and its parts:
// the people and their contact names, the members of a group and who sent
// each of its received messages, and every other attribute (message_info).
// Made on the reading thread; it refers to the message's texts.
struct XmlMessageDetails {
    MessageDetails details; // all but senderId
    MessageParties parties; // before it is known whether its conversation is a group
    // More than one other takes part, or its address is a group's: a group
    // whatever the conversation was before.
    bool group = false;
    std::string extra; // the text of details.extra
};

// Makes the XmlMessageDetails of messages in the order they are read: an
// address once known as a group's stays one.
class XmlDetailsMaker {
public:
    // `dateInSeconds` when the message's `date` was seconds, turned into
    // milliseconds.
    void make(const XmlMessage& message, XmlMessageDetails& out, bool dateInSeconds = false);

private:
    std::unordered_set<std::string> m_groupAddresses; // normalised
    JsonObject m_json;                                // its room kept from message to message
};

// One part of an MMS as it goes into a backup. It refers to the message's
// texts and to its decoded data.
struct XmlPartView {
    int seq = 0;
    PartDetails details;
    const XmlPartBytes* bytes = nullptr;  // its data, decoded
    std::optional<std::string_view> text; // else the text it holds, if any; neither: no data

    // Whether its row says it has data (empty data decoded is none).
    bool hasData() const { return bytes ? bytes->size() > 0 : text.has_value(); }
};

// Makes the XmlPartViews of messages, keeping its room from one to the next.
class XmlPartViews {
public:
    // Each part of `message`, in order; `data` is what XmlPartDecoder made of them.
    void each(const XmlMessage& message, const std::vector<XmlPartBytes>& data,
              const std::function<void(const XmlPartView&)>& take);

private:
    JsonObject m_json;
    std::string m_extra; // the text of the part's `extra`
};

// Writes a part's data (or its note for none) and ends it.
void writeXmlPart(BackupFile::Part& written, const XmlPartView& part);

// Writes the parts of an MMS with their bytes, and a message's parties and
// details once its row is appended.
class XmlDetailsWriter {
public:
    explicit XmlDetailsWriter(BackupFile& out) : m_out(out), m_people(out, "xml") {}

    // The parts of a message, before its row: under the message id the next
    // row of `sms` gets. `data` is what XmlPartDecoder made of them.
    void writeParts(const XmlMessage& message, const std::vector<XmlPartBytes>& data);
    // The rest of a message, now that its row of `sms` is `messageId`.
    // `made` is left as the parties written.
    void write(std::int64_t messageId, std::optional<std::int64_t> threadId, XmlMessageDetails& made);

private:
    BackupFile& m_out;
    PartiesWriter m_people;
    XmlPartViews m_parts;
};
