#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

// The character of a byte in windows-1252, or 0 for the five bytes that code
// page leaves without one.
char16_t windows1252Character(unsigned char byte);

// The text of an XML file as UTF-8, whatever the file was written in.
//
// The encoding is told the way XML tells it: a byte-order mark first (UTF-8,
// UTF-16 little or big endian), then the pattern of "<?" in UTF-16 without
// one, then the `encoding` of the XML declaration; with none of them the file
// is UTF-8. Besides UTF-8 and UTF-16 it reads ISO-8859-1 and windows-1252
// (and their usual other names); a file in any other encoding is refused
// with XmlError::Kind::Encoding, which names it.
//
// What comes out is always valid UTF-8: a byte sequence that is not one of
// the declared encoding (a stray byte in UTF-8, a lone surrogate in UTF-16, a
// windows-1252 byte with no character) becomes U+FFFD, one for each maximal
// piece that could have started a character. A byte-order mark at the start
// is dropped.
class XmlTextDecoder {
public:
    enum class Encoding { Utf8, Utf16LE, Utf16BE, Latin1, Windows1252 };

    explicit XmlTextDecoder(QIODevice& device);

    // Decodes the next stretch of the file into `out`, which has room for
    // `capacity` bytes (at least 16). Returns the number of bytes written,
    // 0 at the end of the file and -1 when the device fails (its
    // errorString() says why). Throws XmlError on an encoding it cannot read.
    std::int64_t read(char* out, std::size_t capacity);

    // Bytes of the file decoded so far.
    std::int64_t bytesRead() const { return m_consumed; }

private:
    bool refill();
    void detect();
    char* decodeUtf8(char* out, char* outEnd);
    char* decodeUtf16(char* out, char* outEnd, bool bigEndian);
    char* decodeSingleByte(char* out, char* outEnd, bool windows1252);

    QIODevice& m_device;
    std::vector<char> m_raw;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::int64_t m_consumed = 0;
    bool m_eof = false;
    bool m_failed = false;
    bool m_detected = false;
    Encoding m_encoding = Encoding::Utf8;
};

// At most about 80 characters of `text` taken from a file, with "…" where
// it was cut, for an error message: a name or a value in a file can be of
// any length. Control characters become U+FFFD. `text` must be valid UTF-8.
std::string quoteFromFile(std::string_view text);
