#pragma once

#include "backup/BackupFile.h"
#include "backup/ExtraJson.h"
#include "backup/MessageParties.h"
#include "formats/xml/XmlBackupReader.h"
#include "text/Base64Decoder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Writes what an XML backup's message holds beyond its row of `sms`: the
// parts of an MMS with their bytes, the people and their contact names, the
// members of a group and who sent each of its received messages, and every
// other attribute (message_info).
//
// The parts arrive while the MMS is read, before its row exists; they are
// written for the message id the next row of `sms` gets, so the conversion
// appends each message's row before the next message is read. An
// attachment's base64 is decoded as it comes, in pieces. Text that is not
// valid base64 is kept as the text it is, with a note on the part: a picture
// whose data is damaged is then not a picture, but nothing of it is lost or
// passed off as whole.
class XmlDetailsWriter : public XmlPartSink {
public:
    explicit XmlDetailsWriter(BackupFile& out) : m_out(out), m_people(out, "xml") {}

    void beginData(std::size_t index) override;
    void appendData(const char* text, std::size_t size) override;
    void endData() override;
    void partRead(std::size_t index, const XmlPart& part) override;

    // The rest of a message, now that its row of `sms` is `messageId`;
    // `dateInSeconds` when its `date` was seconds, turned into milliseconds.
    void write(std::int64_t messageId, std::optional<std::int64_t> threadId, const XmlMessage& message,
               bool dateInSeconds = false);
    // Removes the parts written for a message whose row never came (the
    // file ended inside it).
    void dropUnfinished();

private:
    void keepRaw(const char* text, std::size_t size, std::size_t fault);

    BackupFile& m_out;
    // The part whose data is being read.
    std::optional<BackupFile::Part> m_part;
    std::size_t m_partIndex = 0;
    Base64Decoder m_decoder;
    bool m_raw = false;   // its text is not base64 and is kept as it is
    bool m_empty = false; // its data attribute was empty
    std::string m_bytes;
    std::int64_t m_consumed = 0;
    std::string m_valueStart; // the first characters of its data, to tell "null"
    std::int64_t m_valueSize = 0;
    bool m_null = false; // its data was the text "null", no value

    PartiesWriter m_people;
    MessageParties m_parties;                         // the message being written's, kept for its room
    std::unordered_set<std::string> m_groupAddresses; // normalised

    JsonObject m_json;   // its room kept from message to message
    std::string m_extra; // the text of the last `extra`
};
