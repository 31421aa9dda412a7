#include "formats/xml/XmlDetails.h"

#include "backup/ConversionError.h"
#include "formats/reading/LocalDateText.h"
#include "store/BackupDetails.h"
#include "store/BackupSchema.h"
#include "text/Address.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

constexpr std::string_view kNotBase64 = kSourceTextNote;
constexpr std::string_view kEmptyData = kEmptyDataNote;
constexpr std::string_view kNoData = "its data was not in the source";
constexpr std::string_view kNull = "null";

std::optional<std::int64_t> parseNumber(std::string_view text) {
    std::int64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// Backup apps write these where a contact has no name.
bool isName(std::string_view name) {
    return !name.empty() && name != "(Unknown)" && name != "null";
}

// The attributes of one element, each marked when a column took it; the rest
// are the element's `extra`.
class Fields {
public:
    explicit Fields(const XmlFields& fields) : m_fields(fields), m_used(fields.size(), false) {}

    std::optional<std::string_view> text(std::string_view name) {
        const std::size_t i = index(name);
        if (i == npos)
            return std::nullopt;
        m_used[i] = true;
        return m_fields.value(i);
    }
    // A value that is not a whole number stays in `extra`, so nothing is lost.
    std::optional<std::int64_t> number(std::string_view name) {
        const std::size_t i = index(name);
        if (i == npos)
            return std::nullopt;
        const std::optional<std::int64_t> value = parseNumber(m_fields.value(i));
        m_used[i] = value.has_value();
        return value;
    }
    std::optional<std::string_view> peek(std::string_view name) const {
        const std::size_t i = index(name);
        return i == npos ? std::nullopt : std::optional<std::string_view>(m_fields.value(i));
    }
    void use(std::string_view name) {
        if (const std::size_t i = index(name); i != npos)
            m_used[i] = true;
    }
    // Back into `extra`, as the file wrote it.
    void keep(std::string_view name) {
        if (const std::size_t i = index(name); i != npos)
            m_used[i] = false;
    }

    // A JSON object of the attributes no column took, in the file's order.
    // `json` is left empty, `out` holds the text.
    std::optional<std::string_view> extra(JsonObject& json, std::string& out) const {
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            if (!m_used[i])
                json.addText(m_fields.name(i), m_fields.value(i));
        }
        json.moveTo(out);
        if (out.empty())
            return std::nullopt;
        return out;
    }

private:
    static constexpr std::size_t npos = std::size_t(-1);
    std::size_t index(std::string_view name) const {
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            if (m_fields.name(i) == name)
                return i;
        }
        return npos;
    }

    const XmlFields& m_fields;
    std::vector<bool> m_used;
};

} // namespace

void XmlPartDecoder::beginData(std::size_t index) {
    m_part = &m_parts->emplace_back();
    m_part->index = index;
    m_decoder = Base64Decoder();
    m_consumed = 0;
    m_valueStart.clear();
    m_valueSize = 0;
}

void XmlPartBytes::append(const char* data, std::size_t size) {
    m_size += size;
    while (size > 0) {
        // The first piece grows as a string does, so a small part costs
        // little; the next ones are given their whole room at once.
        if (m_pieces.empty() || m_pieces.back().size() == kPiece) {
            m_pieces.emplace_back();
            if (m_pieces.size() > 1)
                m_pieces.back().reserve(kPiece);
        }
        std::string& piece = m_pieces.back();
        const std::size_t n = std::min(size, kPiece - piece.size());
        piece.append(data, n);
        data += n;
        size -= n;
    }
}

std::string XmlPartBytes::take() {
    std::string whole;
    whole.reserve(m_size);
    for (const std::string& piece : m_pieces)
        whole += piece;
    m_pieces = {};
    m_size = 0;
    return whole;
}

void XmlPartDecoder::appendData(const char* text, std::size_t size) {
    if (m_valueSize < std::int64_t(kNull.size()))
        m_valueStart.append(text, std::min(size, kNull.size() - std::size_t(m_valueSize)));
    m_valueSize += std::int64_t(size);
    if (m_part->raw) {
        m_part->append(text, size);
        return;
    }
    m_decoded.clear();
    const bool valid = m_decoder.decode(text, size, m_decoded);
    m_part->append(m_decoded.data(), m_decoded.size());
    if (!valid)
        keepRaw(text, size, std::size_t(m_decoder.consumed() - m_consumed));
    m_consumed = m_decoder.consumed();
}

void XmlPartDecoder::endData() {
    // "null" is what backup apps write for no value; as base64 it would be
    // three bytes of nothing.
    if (m_valueSize == std::int64_t(kNull.size()) && m_valueStart == kNull) {
        m_part->take();
        m_part->null = true;
    } else if (!m_part->raw) {
        m_decoded.clear();
        const bool valid = m_decoder.finish(m_decoded);
        m_part->append(m_decoded.data(), m_decoded.size());
        if (!valid)
            keepRaw(nullptr, 0, 0);
    }
    m_part = nullptr;
}

// The text turned out not to be base64: the bytes decoded so far become
// their text again (whole quartets turn back into exactly the characters
// they came from), followed by the rest as it stands.
void XmlPartDecoder::keepRaw(const char* text, std::size_t size, std::size_t fault) {
    std::string decoded = m_part->take();
    const QByteArray encoded = QByteArray::fromRawData(decoded.data(), qsizetype(decoded.size())).toBase64();
    decoded = {};
    m_part->append(encoded.constData(), std::size_t(encoded.size()));
    const std::string pending = m_decoder.pending();
    m_part->append(pending.data(), pending.size());
    if (fault < size)
        m_part->append(text + fault, size - fault);
    m_part->raw = true;
}

void XmlPartViews::each(const XmlMessage& message, const std::vector<XmlPartBytes>& data,
                        const std::function<void(const XmlPartView&)>& take) {
    std::size_t next = 0; // the first of `data` not taken
    XmlPartView view;
    for (std::size_t index = 0; index < message.partCount; ++index) {
        const XmlPart& part = message.parts[index];
        const XmlPartBytes* streamed = nullptr;
        if (part.hasData && next < data.size() && data[next].index == index)
            streamed = &data[next++];
        Fields fields(part.fields);
        view.seq = int(index);
        PartDetails& details = view.details;
        details = PartDetails();
        details.contentType = fields.text("ct");
        details.charset = fields.text("chset");
        details.contentId = fields.text("cid");
        details.contentLocation = fields.text("cl");
        // `name` and `fn` stay in extra too: which of them the name came from
        // is what an XML backup written from this one needs to say again.
        for (const char* attribute : {"name", "fn", "cl"}) {
            if (const auto name = fields.peek(attribute); name && !name->empty()) {
                details.name = name;
                break;
            }
        }
        view.bytes = streamed && !streamed->null ? streamed : nullptr;
        view.text = view.bytes ? std::nullopt : fields.text("text");
        details.extra = fields.extra(m_json, m_extra);
        take(view);
    }
}

void writeXmlPart(BackupFile::Part& written, const XmlPartView& part) {
    if (part.bytes) {
        for (const std::string& piece : part.bytes->pieces())
            written.write(piece.data(), std::int64_t(piece.size()));
        if (part.bytes->raw)
            written.finish(kNotBase64);
        else if (part.bytes->size() == 0)
            written.finish(kEmptyData, 0);
        else
            written.finish();
    } else if (part.text) {
        written.write(part.text->data(), std::int64_t(part.text->size()));
        written.finish();
    } else {
        written.finish(kNoData, 0);
    }
}

void XmlDetailsWriter::writeParts(const XmlMessage& message, const std::vector<XmlPartBytes>& data) {
    m_parts.each(message, data, [this](const XmlPartView& part) {
        BackupFile::Part written = m_out.beginPart(m_out.nextMessageId(), part.seq, part.details);
        writeXmlPart(written, part);
    });
}

void XmlDetailsMaker::make(const XmlMessage& message, XmlMessageDetails& out, bool dateInSeconds) {
    Fields fields(message.fields);
    MessageDetails& details = out.details;
    details = MessageDetails();
    details.sourceTable = message.mms ? "mms" : "sms";
    details.sourceId = message.place;
    details.service = message.mms ? "MMS" : "SMS";

    // What the row of `sms` took.
    for (const char* attribute : {"address", "body"})
        fields.text(attribute);
    for (const char* attribute : {"date", "read"})
        fields.number(attribute);
    // A date in seconds stays in `extra` as the file wrote it, too, so that
    // the file written back from the backup has it so again.
    if (dateInSeconds)
        fields.keep("date");
    // So does an address the row does not keep whole: a group's that named
    // the phone's own number among its parties. Written back without it,
    // the message would land in another thread of the phone.
    if (const std::optional<std::string_view> address = fields.peek("address")) {
        std::string joined;
        for (const std::string_view party : message.parties) {
            if (!joined.empty())
                joined += '~';
            joined += party;
        }
        if (*address != joined && *address != kNull)
            fields.keep("address");
    }
    if (message.mms) {
        fields.number("msg_box");
    } else {
        fields.number("type");
        fields.number("status");
    }

    if (auto sent = fields.number("date_sent")) {
        // 0 is what phones write when they do not know: no date, but extra
        // keeps that the file said so. An MMS keeps seconds; an SMS that
        // does too keeps them in `extra` as well, as `date` does.
        if (*sent == 0) {
            sent.reset();
            fields.keep("date_sent");
        } else if (mayBeSeconds(*sent)) {
            *sent *= 1000;
            if (!message.mms)
                fields.keep("date_sent");
        }
        details.dateSent = sent;
    }
    details.seen = fields.number("seen");
    details.subId = fields.number("sub_id");
    details.serviceCenter = fields.text("service_center");
    details.subject = fields.text(message.mms ? "sub" : "subject");
    details.locked = fields.number("locked");
    details.errorCode = fields.number("error_code");

    // The parties of the `address`, with the contact names the app gave them.
    const bool fromAddress = !message.partiesFromAddrs;

    // Who else takes part: the parties, and the <addrs> but the phone's own
    // (the recipient of a received message, the sender of a sent one).
    const bool received = message.type == 1;
    const int own = int(received ? AddressKind::To : AddressKind::From);
    MessageParties& parties = out.parties;
    parties.clear();
    std::vector<std::string> others; // normalised, without repeats
    const auto addOther = [&others, &parties](std::string_view address) {
        std::string key = normaliseAddress(address);
        if (std::find(others.begin(), others.end(), key) == others.end()) {
            others.push_back(std::move(key));
            parties.members.push_back(address);
        }
    };
    std::vector<std::string> fromAddrs;
    for (const XmlAddress& addr : message.addrs) {
        if (addr.type != own)
            fromAddrs.push_back(normaliseAddress(addr.address));
    }
    std::sort(fromAddrs.begin(), fromAddrs.end());
    fromAddrs.erase(std::unique(fromAddrs.begin(), fromAddrs.end()), fromAddrs.end());
    // An RCS group has an address of its own (group_8@rcs...): not a person;
    // its members are those listed.
    // Once known as a group's, an address stays one, also on a message to
    // only one of its members.
    bool groupAddress = false;
    if (fromAddress && message.parties.size() == 1 && !message.addrs.empty()) {
        const std::string key = normaliseAddress(message.parties.front());
        groupAddress = !std::binary_search(fromAddrs.begin(), fromAddrs.end(), key) &&
                       (fromAddrs.size() >= 2 || m_groupAddresses.count(key) > 0);
        if (groupAddress)
            m_groupAddresses.insert(key);
    }
    bool named = false;
    if (fromAddress && !groupAddress) {
        for (std::size_t i = 0; i < message.parties.size(); ++i) {
            const bool hasName = i < message.partyNames.size() && isName(message.partyNames[i]);
            named = named || hasName;
            parties.first.push_back(
                {message.parties[i],
                 hasName ? std::optional<std::string_view>(message.partyNames[i]) : std::nullopt});
            addOther(message.parties[i]);
        }
    }
    if (named)
        fields.use("contact_name");

    for (const XmlAddress& addr : message.addrs) {
        parties.addresses.emplace_back(addr.address, static_cast<AddressKind>(addr.type.value_or(0)));
        if (addr.type != own)
            addOther(addr.address);
        if (received && addr.type == int(AddressKind::From) && !parties.sender)
            parties.sender = addr.address;
    }
    out.group = others.size() > 1 || groupAddress;
    details.extra = fields.extra(m_json, out.extra);
}

void XmlDetailsWriter::write(std::int64_t messageId, std::optional<std::int64_t> threadId,
                             XmlMessageDetails& made) {
    // A conversation is a group once any message shows more than one other.
    MessageParties& parties = made.parties;
    const bool group = made.group || (threadId && m_people.knows(*threadId));
    if (group && threadId) {
        parties.thread = threadId;
        parties.group = true;
    } else {
        parties.members.clear();
    }
    if (!group)
        parties.sender.reset();
    made.details.senderId = m_people.write(messageId, parties);
    m_out.addDetails(messageId, made.details);
}
