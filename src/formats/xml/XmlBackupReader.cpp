/*
 * Pulls messages one at a time from an SMS backup in XML, driving XmlTokenizer over m_file and
 * keeping only the attributes wanted() selects. next() fills one reused XmlMessage from each <sms>
 * or <mms> element at depth 1; for an MMS, its <addr> and <part> children are folded in and the
 * parts are summarised as body lines. With a sink set, the tokenizer hands part data to
 * beginValue(), appendValue() and endValue(), which forward it to the XmlPartSink under the part's
 * index. Flags such as m_started, m_inBackup, m_inSms and m_inMms hold the reader's place between
 * calls. Own numbers learned from MMS addresses shape the parties of each later message.
 */
#include "formats/xml/XmlBackupReader.h"

#include "backup/Conversations.h"
#include "backup/ConversionError.h"
#include "platform/LocalPath.h"
#include "store/BackupSchema.h"
#include "text/Address.h"

#include <algorithm>
#include <charconv>

namespace {

// More own numbers than a phone has SIMs are not remembered: a damaged file
// could name thousands.
constexpr std::size_t kOwnNumbersKept = 16;

// A message's elements are kept whole but for the attachments' base64,
// which is stepped over or streamed; every other element is passed over.
bool wanted(std::string_view element, std::string_view attribute) {
    // A root keeps only its count attribute; sms, mms and addr keep every attribute.
    if (element == "smses")
        return attribute == "count";
    if (element == "part")
        return attribute != "data";
    return element == "sms" || element == "mms" || element == "addr";
}

bool streamed(std::string_view element, std::string_view attribute) {
    return element == "part" && attribute == "data";
}

// A literal "null" value counts as absent, exactly as a missing attribute does.
bool isNull(const std::string* value) {
    return !value || *value == "null";
}

std::optional<std::string> text(const std::string* value) {
    if (isNull(value))
        return std::nullopt;
    return *value;
}

std::optional<std::int64_t> number(const std::string* value) {
    if (isNull(value))
        return std::nullopt;
    std::int64_t result = 0;
    const char* first = value->data();
    const char* last = first + value->size();
    // from_chars must consume the whole value, so "12 ", "1.5", "+1", "" and any value beyond
    // int64 give no number.
    const auto [end, error] = std::from_chars(first, last, result);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return result;
}

// The first line starts the body with no newline: "Hi" followed by an attachment gives
// "Hi\n[attachment: image/jpeg]".
void addLine(std::optional<std::string>& body, std::string_view line) {
    if (body)
        *body += '\n';
    else
        body.emplace();
    *body += line;
}

} // namespace

void XmlFields::add(const std::string& name, const std::string& value) {
    // Slots past m_count are overwritten rather than freed, so reused fields keep their string
    // storage from one message to the next.
    if (m_count == m_items.size())
        m_items.emplace_back();
    m_items[m_count].first = name;
    m_items[m_count].second = value;
    ++m_count;
}

const std::string* XmlFields::find(std::string_view name) const {
    // A linear search over the m_count filled slots; when a name appears twice, the first one
    // wins.
    for (std::size_t i = 0; i < m_count; ++i) {
        if (m_items[i].first == name)
            return &m_items[i].second;
    }
    return nullptr;
}

void XmlBackupReader::setPartSink(XmlPartSink* sink) {
    m_partSink = sink;
    // A null sink turns streaming off.
    m_tokenizer.setStreamedValues(sink ? &streamed : nullptr, sink ? this : nullptr);
}

// A <part> outside an MMS belongs to no message: its data is passed over.
void XmlBackupReader::beginValue(std::string_view, std::string_view) {
    // m_current is the message of the running next() call. The index passed is its partCount, the
    // same index addPart() then passes to partRead() for this part.
    m_streaming = m_inMms && m_current;
    if (m_streaming)
        m_partSink->beginData(m_current->partCount);
}

void XmlBackupReader::appendValue(const char* data, std::size_t size) {
    if (m_streaming)
        m_partSink->appendData(data, size);
}

void XmlBackupReader::endValue() {
    if (m_streaming)
        m_partSink->endData();
    m_streaming = false;
}

void XmlBackupReader::readFields(XmlFields& fields) {
    fields.clear();
    for (std::size_t i = 0; i < m_tokenizer.attributeCount(); ++i) {
        const XmlAttribute& attribute = m_tokenizer.attribute(i);
        // Attributes the tokenizer did not decode, and "null" values, are left out of the fields.
        if (attribute.decoded && attribute.value != "null")
            fields.add(attribute.name, attribute.value);
    }
}

XmlBackupReader::XmlBackupReader(const QString& path, const std::atomic<bool>* cancel)
    : m_tokenizer(m_file, &wanted) {
    m_tokenizer.setCancelFlag(cancel);
    QString error;
    if (!openRegularFile(m_file, path, QIODevice::ReadOnly | QIODevice::Unbuffered, &error))
        throw ConversionError("the file cannot be read: " + error.toStdString());
    m_size = m_file.size();
}

std::string XmlBackupReader::rootElement(const QString& path) {
    QFile file;
    QString error;
    if (!openRegularFile(file, path, QIODevice::ReadOnly, &error))
        throw XmlError(XmlError::Kind::Io, 0, "the file cannot be read: " + error.toStdString());
    // A filter that keeps nothing, since only the first token's name is needed.
    XmlTokenizer tokenizer(file, [](std::string_view, std::string_view) { return false; });
    tokenizer.next();
    return tokenizer.name();
}

bool XmlBackupReader::next(XmlMessage& message) {
    try {
        return readNext(message);
    } catch (const XmlError& error) {
        // Cancellation becomes a ConversionError; any other XmlError is rethrown with its own
        // kind.
        if (error.kind() == XmlError::Kind::Cancelled)
            throw ConversionError("cancelled");
        throw;
    }
}

bool XmlBackupReader::readNext(XmlMessage& message) {
    // Part data streamed during this call goes to this message.
    m_current = &message;
    while (!m_finished) {
        XmlTokenizer::Token token = XmlTokenizer::Token::EndOfFile;
        try {
            token = m_tokenizer.next();
        } catch (const XmlError& error) {
            // After the first backup, what is not one is not read, even
            // where it is not XML: the messages before it are whole.
            if (!m_started || m_inBackup || error.kind() == XmlError::Kind::Cancelled)
                throw;
            // A broken tail counts as one more other root, unless it broke inside a root that was
            // already counted.
            if (!m_inOtherRoot)
                ++m_otherRoots;
            // Reading then stops for good, and later calls return false.
            m_finished = true;
            break;
        }
        if (token == XmlTokenizer::Token::EndOfFile) {
            m_finished = true;
            break;
        }
        const std::string& name = m_tokenizer.name();
        const std::size_t depth = m_tokenizer.depth();
        if (token == XmlTokenizer::Token::StartElement && depth == 0) {
            if (!m_started && name != "smses")
                throw ConversionError("the XML file is not an SMS backup: its root is <" +
                                      quoteFromFile(name) + ">, not <smses>");
            // Backups joined into one file have a root each; the messages of
            // every <smses> are read, anything else after them is not.
            if (m_started)
                ++(name == "smses" ? m_moreBackups : m_otherRoots);
            m_started = true;
            // An empty <smses/>, or any other empty root, opens nothing, so neither flag is set.
            m_inBackup = name == "smses" && !m_tokenizer.isEmptyElement();
            m_inOtherRoot = name != "smses" && !m_tokenizer.isEmptyElement();
            // Each <smses>, empty or not, adds its count.
            if (name == "smses")
                addDeclaredCount();
            continue;
        }
        if (m_inOtherRoot) {
            // Everything inside another root is passed over until that root ends at depth 0.
            m_inOtherRoot = !(token == XmlTokenizer::Token::EndElement && depth == 0);
            continue;
        }
        if (token == XmlTokenizer::Token::EndElement) {
            if (depth == 0)
                m_inBackup = false;
            // Only a depth-1 end of an element this reader opened completes a message, so a stray
            // </sms> yields nothing.
            if (depth == 1 && m_inSms && name == "sms") {
                m_inSms = false;
                return true;
            }
            if (depth == 1 && m_inMms && name == "mms") {
                m_inMms = false;
                finishMms(message);
                return true;
            }
            continue;
        }
        // A self-closing <sms/> is complete at once, and m_inSms stays false, so no later end tag
        // returns it a second time.
        if (depth == 1 && name == "sms") {
            readSms(message);
            if (m_tokenizer.isEmptyElement())
                return true;
            m_inSms = true;
        } else if (depth == 1 && name == "mms") {
            beginMms(message);
            if (m_tokenizer.isEmptyElement()) {
                finishMms(message);
                return true;
            }
            m_inMms = true;
        } else if (m_inMms && name == "part") {
            addPart(message);
        } else if (m_inMms && name == "addr") {
            // Empty or null addresses are dropped, and the type stays absent when it is not a
            // number.
            if (auto address = text(m_tokenizer.value("address")); address && !address->empty())
                message.addrs.push_back({std::move(*address), number(m_tokenizer.value("type"))});
        }
    }
    return false;
}

void XmlBackupReader::addDeclaredCount() {
    const std::optional<std::int64_t> count = number(m_tokenizer.value("count"));
    // Once unknown, the total stays unknown. Roots declaring 3 and 2 give 5, but a root whose
    // count is missing, negative or unreadable makes it kCountUnknown for good.
    if (m_declaredCount == kCountUnknown)
        return;
    m_declaredCount = count && *count >= 0 ? m_declaredCount + *count : kCountUnknown;
}

void XmlBackupReader::readSms(XmlMessage& message) {
    message.mms = false;
    // Places number the messages in file order, across every root.
    message.place = ++m_places;
    // Fields must be read before setParties(), which takes contact names from them.
    readFields(message.fields);
    message.partCount = 0;
    message.addrs.clear();
    message.address = text(m_tokenizer.value("address"));
    setParties(message, message.address ? partiesOf(*message.address) : std::vector<std::string_view>());
    message.body = text(m_tokenizer.value("body"));
    message.date = number(m_tokenizer.value("date"));
    message.type = number(m_tokenizer.value("type"));
    message.read = number(m_tokenizer.value("read"));
    message.status = number(m_tokenizer.value("status"));
}

void XmlBackupReader::beginMms(XmlMessage& message) {
    message.mms = true;
    message.place = ++m_places;
    readFields(message.fields);
    message.partCount = 0;
    message.addrs.clear();
    message.address = text(m_tokenizer.value("address"));
    // An empty address attribute makes finishMms() fall back to the <addr> children.
    if (message.address && message.address->empty())
        message.address.reset();
    // The body is built from text parts as they arrive.
    message.body.reset();
    message.date = number(m_tokenizer.value("date"));
    // An MMS records its box in msg_box, which is read into the same type an SMS uses.
    message.type = number(m_tokenizer.value("msg_box"));
    message.read = number(m_tokenizer.value("read"));
    message.status.reset();
}

void XmlBackupReader::addPart(XmlMessage& message) {
    // Parts, like fields, reuse the slots past partCount.
    if (message.partCount == message.parts.size())
        message.parts.emplace_back();
    XmlPart& part = message.parts[message.partCount];
    readFields(part.fields);
    part.hasData = false;
    // A part has data when any of its attributes was streamed.
    for (std::size_t i = 0; i < m_tokenizer.attributeCount(); ++i)
        part.hasData = part.hasData || m_tokenizer.attribute(i).streamed;
    if (m_partSink && m_inMms)
        m_partSink->partRead(message.partCount, part);
    ++message.partCount;

    const std::string* type = m_tokenizer.value("ct");
    // A part without ct is treated as application/octet-stream.
    const std::string contentType = isNull(type) ? std::string("application/octet-stream") : *type;
    // SMIL layout parts add nothing to the body.
    if (contentType == "application/smil")
        return;
    // This is a prefix test, so "text/plain; charset=utf-8" counts too.
    if (contentType.starts_with("text/plain")) {
        if (const auto partText = text(m_tokenizer.value("text")))
            addLine(message.body, *partText);
        return;
    }
    std::string line = "[attachment: " + contentType;
    // The first non-empty one of name, fn and cl names the attachment: ct image/jpeg with fn
    // "a.jpg" gives "[attachment: image/jpeg a.jpg]".
    for (const char* attribute : {"name", "fn", "cl"}) {
        if (const auto name = text(m_tokenizer.value(attribute)); name && !name->empty()) {
            line += ' ';
            line += *name;
            break;
        }
    }
    line += ']';
    addLine(message.body, line);
}

// The phone writes its own number among the addresses of an MMS: as the
// one recipient of a message received from one person, and as the sender of
// a sent one ("insert-address-token" where it did not know it).
void XmlBackupReader::learnOwnNumbers(const XmlMessage& message) {
    // Type 1 is taken as received; any other type is handled as sent.
    const bool received = message.type == 1;
    const XmlAddress* own = nullptr;
    int recipients = 0;
    for (const XmlAddress& addr : message.addrs) {
        const bool recipient = addr.type == int(AddressKind::To) || addr.type == int(AddressKind::Cc) ||
                               addr.type == int(AddressKind::Bcc);
        recipients += recipient ? 1 : 0;
        // A received message keeps a recipient, which is used only when it is the one recipient; a
        // sent message keeps its first From.
        if ((received && recipient) || (!received && addr.type == int(AddressKind::From) && !own))
            own = &addr;
    }
    // The kOwnAddress placeholder is not a number to learn, and no more numbers are added once
    // kOwnNumbersKept are held.
    if (!own || (received && recipients != 1) || own->address == kOwnAddress ||
        m_own.size() >= kOwnNumbersKept)
        return;
    m_own.insert(normaliseAddress(own->address));
}

void XmlBackupReader::finishMms(XmlMessage& message) {
    // Learned first, so that this message's own number is already left out of its parties.
    learnOwnNumbers(message);
    if (message.address) {
        setParties(message, partiesOf(*message.address));
        return;
    }
    std::vector<std::string_view> parties;
    for (const XmlAddress& addr : message.addrs) {
        // The placeholder for the phone's own address is not a party.
        if (addr.address != kOwnAddress)
            parties.push_back(addr.address);
    }
    setParties(message, sortedParties(std::move(parties)));
    // Marks parties that came from <addr> children rather than from an address attribute.
    message.partiesFromAddrs = !message.parties.empty();
}

void XmlBackupReader::setParties(XmlMessage& message, const std::vector<std::string_view>& parties) {
    message.parties.clear();
    message.partyNames.clear();
    message.partiesFromAddrs = false;
    // The contact names: one for one party, or one for each of several,
    // joined by ", ".
    std::vector<std::string_view> names;
    if (const std::string* contact = message.fields.find("contact_name")) {
        // With one party, the whole contact name is that party's name, commas and all.
        if (parties.size() == 1) {
            names.push_back(*contact);
        } else {
            for (std::string_view rest = *contact;;) {
                const std::size_t at = rest.find(", ");
                names.push_back(rest.substr(0, at));
                if (at == std::string_view::npos)
                    break;
                rest.remove_prefix(at + 2);
            }
        }
        // Names are used only when they pair one to one. Parties A and B with "Ann, Bob" get Ann
        // and Bob; with "Ann" alone they get no names, so partyNames is either empty or has one
        // entry per party.
        if (names.size() != parties.size())
            names.clear();
    }
    // The phone's own number is not a party of its conversation: a message
    // received from one person that lists it is still one to one.
    for (std::size_t i = 0; i < parties.size(); ++i) {
        // Own numbers are dropped only from an MMS with several parties; an SMS, or a message with
        // a single party, keeps them.
        if (message.mms && parties.size() > 1 && m_own.contains(normaliseAddress(parties[i])))
            continue;
        message.parties.emplace_back(parties[i]);
        if (!names.empty())
            message.partyNames.emplace_back(names[i]);
    }
    // When every party was an own number, all of them are kept, so a message that had parties
    // never ends up with none.
    if (message.parties.empty()) {
        for (std::size_t i = 0; i < parties.size(); ++i) {
            message.parties.emplace_back(parties[i]);
            if (!names.empty())
                message.partyNames.emplace_back(names[i]);
        }
    }
}
