#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
//
// The engine's own `like` reads damaged text its own way: it stops at a NUL,
// a stray byte 0x80-0xBF is the code point of that value, a lead byte takes
// every continuation byte after it, and a sequence it cannot use is U+FFFD.
// Whatever it finds is found here too: where the pattern or the text is not
// plain valid UTF-8, a text the folding comparison passes over is also
// compared by the engine's reading, unfolded, and matches if that matches.
class LikePattern {
public:
    // The value of a stray byte `b` among decoded characters: kStrayByte + b,
    // past every code point, so it never equals one.
    static constexpr char32_t kStrayByte = 0x110000;
    static constexpr std::nullopt_t kNoEscape = std::nullopt;

    // Compiles `pattern`; `escape` holds the bytes of the ESCAPE argument,
    // which must be one character as isOneCharacter() counts, or nothing for
    // the two-argument form.
    LikePattern(std::string_view pattern, std::optional<std::string_view> escape);

    bool matches(std::string_view text) const;
    // The ESCAPE argument the pattern was compiled with, as given.
    const std::optional<std::string>& escape() const { return m_escapeBytes; }

    // Whether `escape` is a single character as the engine counts them for
    // ESCAPE: up to a NUL, each byte from 0xC0 up with the continuation bytes
    // after it is one, and every other byte is one.
    static bool isOneCharacter(std::string_view escape);

    // The character at the start of `s` and its length in bytes; 0 for an
    // empty `s`.
    static int decode(std::string_view s, char32_t* character);

private:
    // One character of the pattern.
    struct Element {
        enum Kind : std::uint8_t { Letter, AnyOne, Stray };
        Kind kind = Letter;
        std::uint8_t count = 0;      // spellings (a stray byte has one)
        std::uint8_t length[4] = {}; // bytes of each spelling
        unsigned char bytes[4][4] = {};
        // A letter whose folded form is ASCII: that byte, and 0x20 when the
        // other case is its other ASCII spelling. `foreign` when it also has
        // spellings outside ASCII (the Kelvin sign for "k", the long s for "s").
        bool ascii = false;
        bool foreign = false;
        unsigned char asciiByte = 0;
        unsigned char asciiMask = 0;
    };
    // A few bytes, tested as `(b | mask) == value` for one of the pairs: two
    // bytes a bit apart ("a" and "A", or the last bytes of "п" and "П") take
    // one pair.
    struct ByteSet {
        std::uint8_t count = 0;
        unsigned char value[4] = {};
        unsigned char mask[4] = {};
        void add(unsigned char b);
        bool holds(unsigned char b) const {
            for (int i = 0; i < count; ++i) {
                if ((b | mask[i]) == value[i])
                    return true;
            }
            return false;
        }
    };
    // What a scan looks for before it tries a place: the byte `offset[i]`
    // after the start of an occurrence is in `sets[i]`. Two bytes apart rule
    // out nearly every place without a closer look; an empty second set
    // means one byte only.
    struct Filter {
        std::uint32_t offset[2] = {};
        ByteSet sets[2];
        // The pairs spread over 16 lanes each, for the vector scan: value
        // and mask of the first set, then of the second (an empty second set
        // passes every byte: b | 0xFF == 0xFF). Unused pairs repeat the first.
        int pairs = 0;
        alignas(16) unsigned char lanes[4][4][16] = {};
        void spread();
    };
    // A run of elements between two "%".
    struct Segment {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        // Every element is a letter whose folded form is ASCII, so on a text
        // without foreign spellings a byte compare with a mask decides.
        bool ascii = false;
        bool foreign = false;
        bool startsAnywhere = false; // the first element is "_"
        // The first element is a stray continuation byte, which may sit
        // inside a valid character of the text.
        bool checkBoundary = false;
        std::size_t minLength = 0; // the fewest bytes an occurrence takes
        Filter filter;             // for every spelling
        Filter asciiFilter;        // for the ASCII spellings alone
    };
    struct Spelling {
        std::uint8_t length = 0;
        unsigned char bytes[4] = {};
    };

    static constexpr std::size_t kNotFound = ~std::size_t(0);
    static constexpr char32_t kNoEscapeCharacter = 0xFFFFFFFF;

    // The first place `at` from `from` to `last` whose bytes pass `filter`,
    // or `last + 1`. Every byte the filter reads lies in the text for those.
    static std::size_t scan(const unsigned char* s, std::size_t from, std::size_t last, const Filter& filter);
    void finishSegment(Segment& segment) const;
    Filter filterFor(const Segment& segment, bool asciiOnly) const;
    // Whether `s` holds one of the foreign spellings of the pattern's letters.
    bool holdsForeign(const unsigned char* s, std::size_t n) const;
    // Where the segment ends when it matches at byte `at`, or kNotFound.
    // `ascii`: compare as bytes, the text holding no foreign spelling.
    std::size_t matchAt(const Segment& segment, const unsigned char* s, std::size_t at, std::size_t n,
                        bool ascii) const;
    // The leftmost occurrence at or after `from` (a character boundary), and
    // its end in `end`; kNotFound when there is none.
    std::size_t find(const Segment& segment, const unsigned char* s, std::size_t from, std::size_t n,
                     bool ascii, std::size_t* end) const;

    // The folding comparison alone.
    bool foldingMatches(std::string_view text) const;
    // The engine's reading: `text LIKE m_enginePattern ESCAPE m_engineEscape`.
    bool engineMatches(std::string_view text) const;

    std::optional<std::string> m_escapeBytes;
    char32_t m_escape;        // as decode() reads it, or kNoEscapeCharacter
    bool m_folding = true;    // false: the escape is not a character decode() reads
    bool m_plain = false;     // the pattern is valid UTF-8 without NUL, U+FFFE or U+FFFF
    bool m_covered = false;   // the folding comparison finds all the engine finds, on any text
    bool m_hasAnyOne = false; // an unescaped "_"
    std::string m_enginePattern;
    char32_t m_engineEscape = 0; // 0: none
    bool m_neverMatches = false; // the pattern ends in an escape character
    bool m_hasAny = false;       // a "%" anywhere
    bool m_leadingAny = false;   // a "%" before the first segment
    bool m_trailingAny = false;  // a "%" after the last segment
    std::vector<Element> m_elements;
    std::vector<Segment> m_segments;
    std::vector<Spelling> m_foreign;
};
