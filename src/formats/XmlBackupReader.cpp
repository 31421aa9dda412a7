/*
 * Reads an SMS XML backup one message per call to next. The tokenizer decodes only the attributes
 * `wanted` accepts, and readNext walks start and end tokens by depth: each depth-1 sms becomes one
 * message, and each depth-1 mms, with its part and addr children, becomes another. Flags and
 * m_addrs persist between calls, so a message whose element has children is returned only at its
 * end tag. Every <smses> root in a joined file is read and its declared count added to the total,
 * while other roots after the first are counted and skipped.
 */
#include "formats/XmlBackupReader.h"

#include "formats/Conversations.h"
#include "formats/ConversionError.h"
#include "text/LocalPath.h"

#include <charconv>

namespace {

// Only these values are decoded; everything else, the attachments' base64
// above all, is stepped over.
bool wanted(std::string_view element, std::string_view attribute) {
    if (element == "smses")
        return attribute == "count";
    if (element == "sms")
        return attribute == "address" || attribute == "date" || attribute == "type" || attribute == "body" ||
               attribute == "read" || attribute == "status";
    if (element == "mms")
        return attribute == "address" || attribute == "date" || attribute == "msg_box" || attribute == "read";
    if (element == "part")
        return attribute == "ct" || attribute == "text" || attribute == "name" || attribute == "fn" ||
               attribute == "cl";
    if (element == "addr")
        return attribute == "address";
    return false;
}

// A missing attribute and the literal text "null" both count as absent.
bool isNull(const std::string* value) {
    return !value || *value == "null";
}

std::optional<std::string> text(const std::string* value) {
    if (isNull(value))
        return std::nullopt;
    return *value;
}

// from_chars must consume the whole string, so "12a", " 12" and "+5" give nullopt, "-5" gives -5,
// and a value too large for int64 fails with an error and also gives nullopt.
std::optional<std::int64_t> number(const std::string* value) {
    if (isNull(value))
        return std::nullopt;
    std::int64_t result = 0;
    const char* first = value->data();
    const char* last = first + value->size();
    const auto [end, error] = std::from_chars(first, last, result);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return result;
}

// The first line starts the body and later lines are joined with a newline: "hi" followed by
// "[attachment: image/png]" gives "hi\n[attachment: image/png]".
void addLine(std::optional<std::string>& body, std::string_view line) {
    if (body)
        *body += '\n';
    else
        body.emplace();
    *body += line;
}

} // namespace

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
    // The filter rejects every attribute, so nothing is decoded, and the first token's name is the
    // root element.
    XmlTokenizer tokenizer(file, [](std::string_view, std::string_view) { return false; });
    tokenizer.next();
    return tokenizer.name();
}

// Cancellation inside the tokenizer becomes ConversionError("cancelled"); any other XmlError
// propagates unchanged.
bool XmlBackupReader::next(XmlMessage& message) {
    try {
        return readNext(message);
    } catch (const XmlError& error) {
        if (error.kind() == XmlError::Kind::Cancelled)
            throw ConversionError("cancelled");
        throw;
    }
}

// Returns true with `message` filled each time a message completes, and false once the file ends
// or reading stops at damaged content after the first backup.
bool XmlBackupReader::readNext(XmlMessage& message) {
    while (!m_finished) {
        XmlTokenizer::Token token = XmlTokenizer::Token::EndOfFile;
        try {
            token = m_tokenizer.next();
        } catch (const XmlError& error) {
            // After the first backup, what is not one is not read, even
            // where it is not XML: the messages before it are whole.
            if (!m_started || m_inBackup || error.kind() == XmlError::Kind::Cancelled)
                throw;
            // A root that was already open was counted when it started, so it is not counted again
            // here.
            if (!m_inOtherRoot)
                ++m_otherRoots;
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
            // A self-closing <smses/> adds its count but opens no backup to read messages from.
            m_inBackup = name == "smses" && !m_tokenizer.isEmptyElement();
            m_inOtherRoot = name != "smses" && !m_tokenizer.isEmptyElement();
            if (name == "smses")
                addDeclaredCount();
            continue;
        }
        if (m_inOtherRoot) {
            // Everything inside a foreign root is skipped until that root's own end tag at depth
            // 0.
            m_inOtherRoot = !(token == XmlTokenizer::Token::EndElement && depth == 0);
            continue;
        }
        if (token == XmlTokenizer::Token::EndElement) {
            if (depth == 0)
                m_inBackup = false;
            // Fields were filled at the start tag by readSms, so the end tag only returns the
            // message.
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
            if (auto address = text(m_tokenizer.value("address")); address && !address->empty())
                m_addrs.push_back(std::move(*address));
        }
    }
    return false;
}

void XmlBackupReader::addDeclaredCount() {
    const std::optional<std::int64_t> count = number(m_tokenizer.value("count"));
    // Once the total is unknown it stays unknown. Counts 3 and 4 give 7, but a missing or negative
    // count makes the whole total unknown.
    if (m_declaredCount == kCountUnknown)
        return;
    m_declaredCount = count && *count >= 0 ? m_declaredCount + *count : kCountUnknown;
}

// Every field is overwritten, so nothing carries over from the previous message.
void XmlBackupReader::readSms(XmlMessage& message) {
    message.address = text(m_tokenizer.value("address"));
    message.body = text(m_tokenizer.value("body"));
    message.date = number(m_tokenizer.value("date"));
    message.type = number(m_tokenizer.value("type"));
    message.read = number(m_tokenizer.value("read"));
    message.status = number(m_tokenizer.value("status"));
}

void XmlBackupReader::beginMms(XmlMessage& message) {
    message.address = text(m_tokenizer.value("address"));
    // An empty address counts as absent, so finishMms can fill it from the addr children.
    if (message.address && message.address->empty())
        message.address.reset();
    // Parts rebuild the body from nothing, and an mms has no status.
    message.body.reset();
    message.date = number(m_tokenizer.value("date"));
    message.type = number(m_tokenizer.value("msg_box"));
    message.read = number(m_tokenizer.value("read"));
    message.status.reset();
    m_addrs.clear();
}

void XmlBackupReader::addPart(XmlMessage& message) {
    const std::string* type = m_tokenizer.value("ct");
    // A part without ct is treated as binary; SMIL layout parts add nothing to the body.
    const std::string contentType = isNull(type) ? std::string("application/octet-stream") : *type;
    if (contentType == "application/smil")
        return;
    // starts_with also accepts parameters, as in "text/plain;charset=utf-8".
    if (contentType.starts_with("text/plain")) {
        if (const auto partText = text(m_tokenizer.value("text")))
            addLine(message.body, *partText);
        return;
    }
    std::string line = "[attachment: " + contentType;
    // Only the first non-empty of name, fn and cl is used: ct image/png with fn "x.png" gives
    // "[attachment: image/png x.png]".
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

void XmlBackupReader::finishMms(XmlMessage& message) {
    // The mms's own address attribute wins, and the addr children are used only when it is absent.
    if (message.address || m_addrs.empty())
        return;
    message.address = joinParties(m_addrs);
}
