#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes base64 handed over in pieces of any size, a piece at a time, in
// constant memory. Spaces and line breaks between the characters are passed
// over; '=' padding may end the text, and a text without it is read as if it
// were there. Anything else (a character outside the alphabet, padding in
// the middle, one character left over at the end) makes the text invalid:
// decoding stops there, and what was decoded before it stays valid.
class Base64Decoder {
public:
    // Decodes `size` characters, appending the bytes to `out`. False once
    // the text is invalid.
    bool decode(const char* text, std::size_t size, std::string& out);
    // Ends the text; false when it is invalid.
    bool finish(std::string& out);

    bool valid() const { return m_valid; }
    // The characters taken so far, spaces too: where an invalid text went wrong.
    std::int64_t consumed() const { return m_consumed; }
    // The characters taken but not yet turned into bytes (a quartet begun,
    // its padding), as they were written but for spaces.
    std::string pending() const;

private:
    std::uint32_t m_bits = 0;
    int m_count = 0;   // characters in m_bits
    int m_padding = 0; // '=' seen
    bool m_valid = true;
    std::int64_t m_consumed = 0;
};
