#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// A pattern of the engine's `like` ("%" any run of characters, "_" one
// character, an optional escape character) compiled once and then matched
// against many texts, with letters compared under CaseFold's rule.
//
// Pattern and texts are UTF-8 as the file holds them, valid or not. A
// character is a whole code point; a byte that does not start a valid
// sequence is a character of its own that matches only the same stray byte,
// so damaged text compares byte for byte. Texts are never converted: each
// letter of the pattern is compiled into the UTF-8 bytes of every spelling
// that folds like it, and the text's bytes are compared with those.
// Matching allocates nothing.
class LikePattern {
public:
    // The value of a stray byte `b` among decoded characters: kStrayByte + b,
    // past every code point, so it never equals one.
    static constexpr char32_t kStrayByte = 0x110000;
    static constexpr char32_t kNoEscape = 0xFFFFFFFF;

    // Compiles `pattern`; `escape` is a character as decode() gives it, or
    // kNoEscape for the two-argument form.
    LikePattern(std::string_view pattern, char32_t escape);

    bool matches(std::string_view text) const;
    char32_t escape() const { return m_escape; }

    // The character at the start of `s` and its length in bytes; 0 for an
    // empty `s`.
    static int decode(std::string_view s, char32_t* character);

private:
    struct Element {
        enum Kind : std::uint8_t { Letter, AnyOne, Stray };
        Kind kind = Letter;
        std::uint8_t count = 0;      // spellings of a letter
        std::uint8_t length[4] = {}; // bytes of each spelling
        unsigned char bytes[4][4] = {};
        // For a segment of ASCII letters only: the folded byte, and 0x20
        // when the letter's other spelling is its ASCII other case.
        unsigned char asciiFolded = 0;
        unsigned char asciiMask = 0;
    };
    // A run of elements between two "%".
    struct Segment {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        // Every element is an ASCII character whose only other spelling, if
        // any, is its ASCII other case: compared with a mask, no lookup.
        bool ascii = true;
        // The first element is "_": an occurrence can begin anywhere.
        bool startsAnywhere = false;
        // The first element is a stray continuation byte, which may sit
        // inside a valid character of the text.
        bool checkBoundary = false;
        // Bytes an occurrence can begin with.
        std::uint64_t starts[4] = {};
    };

    static constexpr std::size_t kNotFound = ~std::size_t(0);

    // Where the segment ends when it matches at byte `at`, or kNotFound.
    std::size_t matchAt(const Segment& segment, const unsigned char* s, std::size_t at, std::size_t n) const;
    // The leftmost occurrence at or after `from` (a character boundary), and
    // its end in `end`; kNotFound when there is none.
    std::size_t find(const Segment& segment, const unsigned char* s, std::size_t from, std::size_t n,
                     std::size_t* end) const;

    char32_t m_escape;
    bool m_neverMatches = false; // the pattern ends in an escape character
    bool m_hasAny = false;       // a "%" anywhere
    bool m_leadingAny = false;   // a "%" before the first segment
    bool m_trailingAny = false;  // a "%" after the last segment
    std::vector<Element> m_elements;
    std::vector<Segment> m_segments;
};
