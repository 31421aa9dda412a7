/*
 * Turns the bytes of an XML file into UTF-8, one buffer at a time. The first read() runs detect()
 * to pick the encoding from the opening bytes. Each read then passes the raw buffer to the decoder
 * for that encoding, which consumes only whole characters from m_pos and stops when fewer than
 * four bytes of output room remain. refill() runs only after a pass wrote nothing, when the raw
 * buffer holds at most the start of a cut character.
 */
#include "formats/xml/XmlTextDecoder.h"

#include "formats/xml/XmlError.h"
#include "text/Utf8.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kRawBytes = 256 * 1024;
// The XML declaration must end within this many bytes to be read.
constexpr std::size_t kMaxDeclarationBytes = 4096;
constexpr std::size_t kQuotedCharacters = 80;

// The characters of windows-1252 bytes 0x80 to 0x9F; 0 where the code page
// has none.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char* putReplacement(char* out) {
    return putUtf8(out, 0xFFFD);
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The value of `encoding` in an XML declaration at the start of `head`, or
// empty when there is none.
std::string_view declaredEncoding(std::string_view head) {
    // Requires whitespace after "<?xml", so an instruction such as "<?xml-stylesheet" is not taken
    // for the declaration.
    if (!head.starts_with("<?xml") || head.size() < 6 || !isSpace(head[5]))
        return {};
    // A declaration whose "?>" is not within the first 4096 bytes of what has been read counts as
    // absent.
    const std::size_t close = head.substr(0, kMaxDeclarationBytes).find("?>");
    if (close == std::string_view::npos)
        return {};
    const std::string_view declaration = head.substr(0, close);
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return {};
    // Example: in `<?xml version="1.0" encoding = 'cp1252'?>` the search skips the 8 letters of
    // "encoding", the spaces and '=', then returns cp1252 from between the single quotes.
    at += 8;
    while (at < declaration.size() && isSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return {};
    ++at;
    while (at < declaration.size() && isSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return {};
    // The value ends at the next copy of the quote it opened with; none before "?>" means no
    // encoding.
    const std::size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos)
        return {};
    return declaration.substr(at + 1, end - at - 1);
}

} // namespace

XmlTextDecoder::XmlTextDecoder(QIODevice& device) : m_device(device), m_raw(kRawBytes) {}

// Fails at end of file or on a device error; both flags stick, so later calls return false without
// reading.
bool XmlTextDecoder::refill() {
    if (m_eof || m_failed)
        return false;
    // Only the start of a character that the last read cut in two is left.
    std::memmove(m_raw.data(), m_raw.data() + m_pos, m_end - m_pos);
    m_end -= m_pos;
    m_pos = 0;
    const qint64 read = m_device.read(m_raw.data() + m_end, static_cast<qint64>(m_raw.size() - m_end));
    if (read < 0) {
        m_failed = true;
        return false;
    }
    if (read == 0) {
        m_eof = true;
        return false;
    }
    m_end += static_cast<std::size_t>(read);
    return true;
}

void XmlTextDecoder::detect() {
    m_detected = true;
    // Four bytes tell every mark and UTF-16 pattern below; a shorter file is judged on what it
    // has.
    while (m_end - m_pos < 4 && refill()) {
    }
    const std::string_view head(m_raw.data() + m_pos, m_end - m_pos);
    std::size_t mark = 0;
    // The UTF-32 little-endian mark begins with the UTF-16 one, so it is ruled out first;
    // otherwise such a file would be read as UTF-16.
    if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
        head.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        throw XmlError(XmlError::Kind::Encoding, 0, "a UTF-32 text file, which Quillet cannot read");
    if (head.starts_with("\xEF\xBB\xBF")) {
        m_encoding = Encoding::Utf8;
        mark = 3;
    } else if (head.starts_with("\xFF\xFE")) {
        m_encoding = Encoding::Utf16LE;
        mark = 2;
    } else if (head.starts_with("\xFE\xFF")) {
        m_encoding = Encoding::Utf16BE;
        mark = 2;
    } else if (head.starts_with(std::string_view("<\0?\0", 4))) {
        m_encoding = Encoding::Utf16LE;
    } else if (head.starts_with(std::string_view("\0<\0?", 4))) {
        m_encoding = Encoding::Utf16BE;
    } else if (const std::string_view declared = declaredEncoding(head); !declared.empty()) {
        const std::string name = lowered(declared);
        if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
            name == "latin-1" || name == "l1" || name == "iso-ir-100" || name == "cp819" ||
            name == "ibm819" || name == "csisolatin1" || name == "iso_8859-1:1987")
            m_encoding = Encoding::Latin1;
        else if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252")
            m_encoding = Encoding::Windows1252;
        // A declaration of UTF-16 that is itself one byte a character was
        // written by a program that named its own text in memory: the bytes
        // are UTF-8. ASCII is a part of UTF-8.
        else if (name != "utf-8" && name != "utf8" && name != "us-ascii" && name != "ascii" &&
                 !name.starts_with("utf-16") && name != "ucs-2")
            throw XmlError(XmlError::Kind::Encoding, 0,
                           "an XML file in the encoding " + quoteFromFile(declared) +
                               ", which Quillet cannot read (it reads UTF-8, UTF-16, ISO-8859-1 and "
                               "windows-1252)");
    }
    // The mark is skipped but counted, so bytesRead() stays a count of the file's own bytes.
    m_pos += mark;
    m_consumed += static_cast<std::int64_t>(mark);
}

std::int64_t XmlTextDecoder::read(char* out, std::size_t capacity) {
    if (!m_detected)
        detect();
    char* const outEnd = out + capacity;
    for (;;) {
        const std::size_t before = m_pos;
        char* written = out;
        switch (m_encoding) {
        case Encoding::Utf8:
            written = decodeUtf8(out, outEnd);
            break;
        case Encoding::Utf16LE:
        case Encoding::Utf16BE:
            written = decodeUtf16(out, outEnd, m_encoding == Encoding::Utf16BE);
            break;
        case Encoding::Latin1:
        case Encoding::Windows1252:
            written = decodeSingleByte(out, outEnd, m_encoding == Encoding::Windows1252);
            break;
        }
        m_consumed += static_cast<std::int64_t>(m_pos - before);
        // A pass that wrote nothing leaves at most a cut character, so more is read; 0 or -1 come
        // back only once nothing is left or the device failed.
        if (written != out)
            return written - out;
        // At the end of the file a character cut short is decoded now, as U+FFFD.
        if (!refill() && (m_failed || m_pos == m_end))
            return m_failed ? -1 : 0;
    }
}

char* XmlTextDecoder::decodeUtf8(char* out, char* outEnd) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_raw.data() + m_pos);
    const auto* const end = reinterpret_cast<const unsigned char*>(m_raw.data() + m_end);
    // Four bytes of room are kept so the longest UTF-8 character always fits.
    while (p < end && outEnd - out >= 4) {
        if (*p < 0x80) {
            // Most of a backup is ASCII: copy it eight bytes at a time.
            const auto* const limit = p + std::min<std::ptrdiff_t>(end - p, outEnd - out);
            std::uint64_t word;
            while (limit - p >= 8) {
                std::memcpy(&word, p, 8);
                // A byte with its top bit set anywhere in the eight ends the fast copy; the loop
                // below copies the ASCII before it.
                if (word & 0x8080808080808080ULL)
                    break;
                std::memcpy(out, p, 8);
                p += 8;
                out += 8;
            }
            while (p < limit && *p < 0x80)
                *out++ = static_cast<char>(*p++);
            continue;
        }
        const Utf8Tail tail = utf8Tail(*p);
        // tail.count is how many continuation bytes the lead calls for; zero means the byte starts
        // no character and is replaced alone.
        if (tail.count == 0) {
            out = putReplacement(out);
            ++p;
            continue;
        }
        int good = 0; // continuation bytes that fit
        bool cut = false;
        while (good < tail.count) {
            if (p + 1 + good >= end) {
                cut = true;
                break;
            }
            const unsigned byte = p[1 + good];
            // The first continuation byte must lie in the lead's own range, later ones in 0x80 to
            // 0xBF; the first out of range ends the sequence.
            if (byte < (good == 0 ? tail.low : 0x80) || byte > (good == 0 ? tail.high : 0xBF))
                break;
            ++good;
        }
        if (good == tail.count) {
            std::memcpy(out, p, static_cast<std::size_t>(good + 1));
            out += good + 1;
            p += good + 1;
        } else if (cut && !m_eof) {
            break; // the rest of the character is in the next read
        } else {
            out = putReplacement(out);
            // Only the lead and the bytes that fitted are replaced, so the byte that broke the
            // sequence is decoded next: a lead followed by '(' gives U+FFFD then '('.
            p += 1 + good;
        }
    }
    m_pos = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - m_raw.data());
    return out;
}

char* XmlTextDecoder::decodeUtf16(char* out, char* outEnd, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_raw.data() + m_pos);
    const auto* const end = reinterpret_cast<const unsigned char*>(m_raw.data() + m_end);
    auto unit = [bigEndian](const unsigned char* at) -> std::uint32_t {
        return bigEndian ? (at[0] << 8 | at[1]) : (at[1] << 8 | at[0]);
    };
    while (outEnd - out >= 4) {
        // An odd last byte waits for the next read unless the file has ended.
        if (end - p < 2) {
            if (p < end && m_eof) { // an odd byte at the end
                out = putReplacement(out);
                ++p;
            }
            break;
        }
        const std::uint32_t first = unit(p);
        if (first >= 0xD800 && first <= 0xDBFF) {
            // A high surrogate whose partner may be in the next read waits; at end of file second
            // is 0 and it is replaced.
            if (end - p < 4 && !m_eof)
                break;
            const std::uint32_t second = end - p >= 4 ? unit(p + 2) : 0;
            if (second >= 0xDC00 && second <= 0xDFFF) {
                // Example: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                out = putUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                p += 4;
            } else {
                // Only the high surrogate is passed over, so the unit after it is decoded on its
                // own.
                out = putReplacement(out);
                p += 2;
            }
        } else if (first >= 0xDC00 && first <= 0xDFFF) {
            out = putReplacement(out);
            p += 2;
        } else {
            out = putUtf8(out, first);
            p += 2;
        }
    }
    m_pos = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - m_raw.data());
    return out;
}

char16_t windows1252Character(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : byte;
}

char* XmlTextDecoder::decodeSingleByte(char* out, char* outEnd, bool windows1252) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_raw.data() + m_pos);
    const auto* const end = reinterpret_cast<const unsigned char*>(m_raw.data() + m_end);
    for (; p < end && outEnd - out >= 4; ++p) {
        std::uint32_t cp = *p;
        if (windows1252 && cp >= 0x80 && cp <= 0x9F) {
            cp = windows1252Character(*p);
            if (!cp)
                cp = 0xFFFD;
        }
        out = putUtf8(out, cp);
    }
    m_pos = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - m_raw.data());
    return out;
}

std::string quoteFromFile(std::string_view text) {
    std::string quote;
    std::size_t characters = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Characters are counted at their first byte; at the 81st start the 80 before it are
        // returned with "…", so 100 ASCII letters give 80 and the ellipsis.
        if ((byte & 0xC0) != 0x80 && characters++ == kQuotedCharacters)
            return quote + "\u2026";
        // A control character would end the line of the message or, on a
        // terminal, act on it.
        if (byte < 0x20 || byte == 0x7F)
            quote += "\uFFFD";
        else
            quote += c;
    }
    return quote;
}
