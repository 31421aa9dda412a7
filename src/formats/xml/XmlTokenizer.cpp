/*
 * Splits the UTF-8 text that XmlTextDecoder makes of a file into start tags, end tags and the end
 * of the file, for a reader that wants elements and attributes but never text. next() drives it:
 * it skips text, comments, processing instructions, CDATA and a DOCTYPE, checks each end tag
 * against the stack of open names, and for a start tag reads the attributes into a reused array.
 * Each attribute value is decoded, streamed to the sink in pieces, or skipped, as m_streamed and
 * m_filter choose. All input comes through fill(), which swaps in the next decoded buffer,
 * advances m_base, and raises cancellation and read failures as XmlError.
 */
#include "formats/xml/XmlTokenizer.h"

#include "platform/LocalPath.h"
#include "text/Utf8.h"

#include <QFile>
#include <QIODevice>

#include <cstring>

namespace {

// Also how often the cancel flag is looked at.
constexpr std::size_t kBufferBytes = 256 * 1024;
// Far beyond any real DOCTYPE; a longer one is not a message backup.
constexpr std::size_t kMaxDoctypeBytes = 1 << 20;
// Far beyond any real element or attribute name; without a limit a name
// would be held whole in memory, however long.
constexpr std::size_t kMaxNameBytes = 4096;
constexpr std::size_t kMaxReferenceBytes = 32;
constexpr std::uint32_t kReplacement = 0xFFFD;

bool isSpace(int c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Any byte up to space, controls included, or a tag's punctuation ends a name; bytes from 0x80 up
// stay in it, so UTF-8 names pass whole.
bool endsName(int c) {
    return c <= ' ' || c == '=' || c == '>' || c == '/' || c == '<' || c == '"' || c == '\'';
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    char bytes[4];
    out.append(bytes, putUtf8(bytes, cp));
}

bool isHighSurrogate(std::uint32_t cp) {
    return cp >= 0xD800 && cp <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t cp) {
    return cp >= 0xDC00 && cp <= 0xDFFF;
}

} // namespace

XmlTokenizer::XmlTokenizer(QIODevice& device, AttributeFilter filter)
    : m_device(device), m_decoder(device), m_filter(filter), m_buffer(kBufferBytes), m_pos(m_buffer.data()),
      m_end(m_buffer.data()) {}

// Called only once the buffer is spent, it drops it whole; end of input is remembered, so later
// calls return false without reading.
bool XmlTokenizer::fill() {
    if (m_atEnd)
        return false;
    // Every path through the document comes here once a buffer, however the
    // buffer is spent: a stop answers inside the longest value.
    if (m_cancel && m_cancel->load(std::memory_order_relaxed))
        throw XmlError(XmlError::Kind::Cancelled, offset(), "cancelled");
    // m_base grows by the dropped buffer's full length, so offsets count decoded UTF-8 bytes,
    // which positionInFile counts the same way.
    m_base += m_end - m_buffer.data();
    m_pos = m_end = m_buffer.data();
    const std::int64_t read = m_decoder.read(m_buffer.data(), m_buffer.size());
    if (read < 0)
        throw XmlError(XmlError::Kind::Io, offset(),
                       "the file cannot be read: " + m_device.errorString().toStdString());
    if (read == 0) {
        m_atEnd = true;
        return false;
    }
    m_end = m_buffer.data() + read;
    return true;
}

void XmlTokenizer::truncated() const {
    throw XmlError(XmlError::Kind::Truncated, offset(), "the file ends early");
}

void XmlTokenizer::malformed(const std::string& message) const {
    throw XmlError(XmlError::Kind::Malformed, offset(), message);
}

// Searches only the current tag's decoded attributes, and the first match wins; streamed and
// skipped ones, and anything after an end tag, give nullptr.
const std::string* XmlTokenizer::value(std::string_view name) const {
    for (std::size_t i = 0; i < m_attributeCount; ++i) {
        if (m_attributes[i].decoded && m_attributes[i].name == name)
            return &m_attributes[i].value;
    }
    return nullptr;
}

void XmlTokenizer::skipWhitespace() {
    while (isSpace(peek()))
        ++m_pos;
}

// A name may span buffers; it is empty when the first byte already ends it, which callers reject.
void XmlTokenizer::readName(std::string& out) {
    out.clear();
    const std::int64_t start = offset();
    for (;;) {
        if (m_pos == m_end && !fill())
            truncated();
        const char* p = m_pos;
        while (p < m_end && !endsName(static_cast<unsigned char>(*p)))
            ++p;
        out.append(m_pos, p);
        m_pos = p;
        // Checked after each stretch is appended, so the error quotes the name read so far and
        // points at its start.
        if (out.size() > kMaxNameBytes)
            throw XmlError(XmlError::Kind::Malformed, start,
                           "a name longer than " + std::to_string(kMaxNameBytes) +
                               " bytes: " + quoteFromFile(out));
        if (p < m_end)
            return;
    }
}

void XmlTokenizer::expect(char wanted, const char* what) {
    const int c = get();
    if (c < 0)
        truncated();
    if (c != static_cast<unsigned char>(wanted))
        malformed(std::string("expected ") + what);
}

void XmlTokenizer::skipPast(std::string_view terminator) {
    // The terminators are at most three bytes; compare the last ones read.
    char window[3] = {0, 0, 0};
    const std::size_t length = terminator.size();
    for (;;) {
        const int c = get();
        if (c < 0)
            truncated();
        window[0] = window[1];
        window[1] = window[2];
        window[2] = static_cast<char>(c);
        // The starting zeros never match. Example: after "<!--", the text "a--->" ends only at
        // '>', when the last three bytes are "-->".
        if (std::string_view(window + 3 - length, length) == terminator)
            return;
    }
}

XmlTokenizer::Token XmlTokenizer::next() {
    for (;;) {
        // Text between elements carries nothing in a message backup.
        for (;;) {
            if (m_pos == m_end && !fill()) {
                // At end of input an element still open means the file was cut short; no element
                // at all means it held no XML.
                if (!m_open.empty())
                    truncated();
                if (!m_seenRoot)
                    malformed("the file holds no XML element");
                return Token::EndOfFile;
            }
            const auto* lt = static_cast<const char*>(std::memchr(m_pos, '<', m_end - m_pos));
            if (lt) {
                m_pos = lt + 1;
                break;
            }
            m_pos = m_end;
        }
        const int c = peek();
        if (c < 0)
            truncated();
        if (c == '/') {
            ++m_pos;
            readName(m_name);
            skipWhitespace();
            expect('>', "'>' to close an end tag");
            // Example: in <a><b></a> the stack is a, b, so </a> is refused with </b> named as
            // expected.
            if (m_open.empty())
                malformed("</" + quoteFromFile(m_name) + "> closes no element");
            if (m_open.back() != m_name)
                malformed("</" + quoteFromFile(m_name) + "> where </" + quoteFromFile(m_open.back()) +
                          "> was expected");
            m_open.pop_back();
            // After the pop the depth equals the one the element had at its start tag.
            m_depth = m_open.size();
            // Clearing the count keeps value() from returning the start tag's attributes at its
            // end tag.
            m_attributeCount = 0;
            return Token::EndElement;
        }
        if (c == '?') {
            skipPast("?>");
            continue;
        }
        if (c == '!') {
            ++m_pos;
            skipMarkup();
            continue;
        }
        readName(m_name);
        if (m_name.empty())
            malformed("'<' that starts no tag");
        m_seenRoot = true;
        readAttributes();
        // Depth is taken before the push: the count of enclosing elements, 0 for the root. A
        // self-closed element is not pushed, so no end tag is awaited for it.
        m_depth = m_open.size();
        if (!m_emptyElement)
            m_open.push_back(m_name);
        return Token::StartElement;
    }
}

void XmlTokenizer::skipMarkup() {
    const int c = get();
    if (c < 0)
        truncated();
    // Comments and CDATA are skipped whole; their content is ignored like any text.
    if (c == '-') {
        expect('-', "'<!--' to start a comment");
        skipPast("-->");
        return;
    }
    if (c == '[') {
        for (const char wanted : std::string_view("CDATA["))
            expect(wanted, "'<![CDATA['");
        skipPast("]]>");
        return;
    }
    std::string word(1, static_cast<char>(c));
    std::string rest;
    readName(rest);
    word += rest;
    if (word != "DOCTYPE")
        malformed("unknown markup <!" + quoteFromFile(word));
    skipDoctype();
}

void XmlTokenizer::skipDoctype() {
    std::string text;
    char quote = 0;
    int brackets = 0;
    // Quotes and brackets are tracked so a '>' inside a literal or the internal subset does not
    // end it: in <!DOCTYPE s [<!ENTITY x "y">]> the '>' after "y" comes with brackets at 1.
    for (;;) {
        const int c = get();
        if (c < 0)
            truncated();
        if (text.size() >= kMaxDoctypeBytes)
            malformed("the DOCTYPE is too long");
        text += static_cast<char>(c);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = static_cast<char>(c);
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            break;
        }
    }
    // Entities are how a document makes a reader fetch other files or blow up
    // in memory; a message backup never needs them.
    if (text.find("<!ENTITY") != std::string::npos)
        throw XmlError(
            XmlError::Kind::Entities, offset(),
            "the document declares entities (a DOCTYPE with ENTITY), which Quillet refuses to read");
}

void XmlTokenizer::readAttributes() {
    m_attributeCount = 0;
    m_emptyElement = false;
    for (;;) {
        skipWhitespace();
        const int c = peek();
        if (c < 0)
            truncated();
        if (c == '>') {
            ++m_pos;
            return;
        }
        if (c == '/') {
            ++m_pos;
            expect('>', "'>' after '/' in a tag");
            m_emptyElement = true;
            return;
        }
        // The array only grows; entries beyond m_attributeCount are reused by later tags with
        // their strings' capacity.
        if (m_attributeCount == m_attributes.size())
            m_attributes.emplace_back();
        XmlAttribute& attribute = m_attributes[m_attributeCount++];
        readName(attribute.name);
        if (attribute.name.empty())
            malformed(std::string("unexpected '") + static_cast<char>(c) + "' in the tag <" +
                      quoteFromFile(m_name) + ">");
        skipWhitespace();
        expect('=', "'=' after an attribute name");
        skipWhitespace();
        const int quote = get();
        if (quote < 0)
            truncated();
        if (quote != '"' && quote != '\'')
            malformed("an attribute value without quotes");
        attribute.value.clear();
        // Streaming needs a sink and m_streamed choosing this attribute, and wins over decoding; a
        // streamed value is never kept, so value() cannot find it.
        attribute.streamed = m_sink && m_streamed && m_streamed(m_name, attribute.name);
        // With no filter every attribute not streamed is decoded; one the filter refuses is
        // skipped, its references unchecked.
        attribute.decoded = !attribute.streamed && (!m_filter || m_filter(m_name, attribute.name));
        if (attribute.streamed) {
            m_sink->beginValue(m_name, attribute.name);
            readValue(static_cast<char>(quote), m_piece, m_sink);
            m_sink->endValue();
        } else if (attribute.decoded)
            readValue(static_cast<char>(quote), attribute.value);
        else
            skipValue(static_cast<char>(quote));
    }
}

// Reads after the opening quote; runs of plain text are copied whole and references become UTF-8.
// Without a sink, out holds the whole value.
void XmlTokenizer::readValue(char quote, std::string& out, XmlValueSink* sink) {
    // A streamed value goes out once a buffer, so `out` holds at most one.
    auto handOver = [&] {
        if (sink && !out.empty()) {
            sink->appendValue(out.data(), out.size());
            out.clear();
        }
    };
    out.clear();
    // A high surrogate waits here for the next reference and survives buffer changes:
    // "&#xD83D;&#xDE00;" gives U+1F600, while "&#xD83D;x" gives U+FFFD then 'x'.
    std::uint32_t pendingHigh = 0;
    auto flushPending = [&] {
        if (pendingHigh) {
            appendUtf8(out, kReplacement);
            pendingHigh = 0;
        }
    };
    for (;;) {
        if (m_pos == m_end && !fill())
            truncated();
        // Where the value ends is looked for once a buffer, not once a
        // reference: in a value made of references that would be a scan of
        // the rest of the buffer every few bytes.
        const std::int64_t base = m_base;
        const auto* found = static_cast<const char*>(std::memchr(m_pos, quote, m_end - m_pos));
        const char* const stop = found ? found : m_end;
        // readReference may call fill(), which replaces the buffer that found and stop point into;
        // the loop then ends and the outer loop searches the new buffer.
        while (m_base == base) {
            const auto* amp = static_cast<const char*>(std::memchr(m_pos, '&', stop - m_pos));
            const char* const runEnd = amp ? amp : stop;
            if (runEnd != m_pos) {
                flushPending();
                out.append(m_pos, runEnd);
                m_pos = runEnd;
            }
            if (!amp)
                break;
            ++m_pos;
            bool numeric = false;
            const std::uint32_t cp = readReference(numeric); // may read on into the next buffer
            if (numeric && isHighSurrogate(cp)) {
                flushPending();
                pendingHigh = cp;
            } else if (numeric && isLowSurrogate(cp)) {
                if (pendingHigh) {
                    appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00));
                    pendingHigh = 0;
                } else {
                    appendUtf8(out, kReplacement);
                }
            } else {
                flushPending();
                // Zero and anything above 0x10FFFF, including readReference's 0x110000 for
                // overflow, become U+FFFD.
                appendUtf8(out, cp == 0 || cp > 0x10FFFF ? kReplacement : cp);
            }
        }
        // The quote ends the value only if found in the buffer still current; a trailing high
        // surrogate is replaced before the last hand-over.
        if (m_base == base && found) {
            m_pos = found + 1;
            flushPending();
            handOver();
            return;
        }
        handOver();
    }
}

// Finds the closing quote buffer by buffer without decoding, so a bad reference in a skipped value
// raises nothing.
void XmlTokenizer::skipValue(char quote) {
    for (;;) {
        if (m_pos == m_end && !fill())
            truncated();
        const auto* stop = static_cast<const char*>(std::memchr(m_pos, quote, m_end - m_pos));
        if (stop) {
            m_pos = stop + 1;
            return;
        }
        m_pos = m_end;
    }
}

std::uint32_t XmlTokenizer::readReference(bool& numeric) {
    char text[kMaxReferenceBytes];
    std::size_t length = 0;
    for (;;) {
        const int c = get();
        if (c < 0)
            truncated();
        if (c == ';')
            break;
        // Checked before storing, so a 33rd byte is an error and text never overruns; a quote,
        // '<', '&' or space also means no reference.
        if (length == kMaxReferenceBytes || c == '"' || c == '\'' || c == '<' || c == '&' || isSpace(c))
            malformed("a '&' that starts no reference");
        text[length++] = static_cast<char>(c);
    }
    const std::string_view ref(text, length);
    numeric = !ref.empty() && ref[0] == '#';
    if (!numeric) {
        if (ref == "amp")
            return '&';
        if (ref == "lt")
            return '<';
        if (ref == "gt")
            return '>';
        if (ref == "quot")
            return '"';
        if (ref == "apos")
            return '\'';
        malformed("unknown entity &" + std::string(ref) + ";");
    }
    // Example: "#x1F600" is hex, read from its third byte; "#65" is decimal, read from its second
    // and giving 65.
    const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
    const std::size_t first = hex ? 2 : 1;
    if (first >= ref.size())
        malformed("an empty character reference");
    std::uint64_t value = 0;
    for (std::size_t i = first; i < ref.size(); ++i) {
        const char c = ref[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            malformed("a bad character reference &" + std::string(ref) + ";");
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Clamping keeps value from overflowing however long the digits run; readValue turns
        // 0x110000 into U+FFFD.
        if (value > 0x10FFFF)
            value = 0x110000; // out of range; stays so however many digits follow
    }
    return static_cast<std::uint32_t>(value);
}

// Decodes the file from the start just as the tokenizer did, so an offset in decoded bytes lands
// on the same character; newlines count lines, character starts count columns.
TextPosition positionInFile(const QString& path, std::int64_t offset) {
    TextPosition position;
    QFile file;
    if (!openRegularFile(file, path, QIODevice::ReadOnly))
        return position;
    XmlTextDecoder decoder(file);
    std::vector<char> buffer(kBufferBytes);
    std::int64_t left = offset;
    try {
        while (left > 0) {
            const std::int64_t read = decoder.read(buffer.data(), buffer.size());
            if (read <= 0)
                break;
            // The buffer holding the offset is read whole but counted only up to it.
            const std::int64_t counted = std::min(left, read);
            for (std::int64_t i = 0; i < counted; ++i) {
                const auto c = static_cast<unsigned char>(buffer[i]);
                if (c == '\n') {
                    ++position.line;
                    position.column = 1;
                } else if ((c & 0xC0) != 0x80) {
                    ++position.column; // a character starts here; continuation bytes belong to it
                }
            }
            left -= read;
        }
    } catch (const XmlError&) {
        // An encoding it cannot read stops at the start.
    }
    return position;
}
