#include "samplegen/IphoneSamples.h"

#include "samplegen/Random.h"

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace samplegen {

namespace {

// A whole number as the typed stream writes it: one byte when it fits in a
// signed byte clear of the marks (0x81 to 0x91), else 0x81 and two bytes, or
// 0x82 and four, little-endian.
void putInteger(std::string& out, std::int64_t value) {
    if (value >= -110 && value <= 127) {
        out += static_cast<char>(static_cast<signed char>(value));
    } else if (value >= -32768 && value <= 32767) {
        out += '\x81';
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    } else {
        out += '\x82';
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void putNewString(std::string& out, std::string_view text) {
    out += '\x84';
    putInteger(out, static_cast<std::int64_t>(text.size()));
    out += text;
}

std::int64_t utf16Length(std::string_view text) {
    std::int64_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

std::string attributedBodyArchive(std::string_view text) {
    std::string out;
    out += "\x04\x0bstreamtyped"; // version 4, the signature with its length
    putInteger(out, 1000);        // the writer's system version
    // Shared strings are numbered from 0x92 in the order they first appear,
    // objects and classes likewise in a table of their own.
    putNewString(out, "@");                         // string 0x92
    out += "\x84\x84";                              // object 0x92, its class 0x93
    putNewString(out, "NSMutableAttributedString"); // string 0x93
    out += '\0';
    out += '\x84';                           // class 0x94
    putNewString(out, "NSAttributedString"); // string 0x94
    out += '\0';
    out += '\x84';                 // class 0x95
    putNewString(out, "NSObject"); // string 0x95
    out += '\0';
    out += '\x85';                        // the end of the superclasses
    out += '\x92';                        // type "@": the string
    out += "\x84\x84";                    // object 0x96, its class 0x97
    putNewString(out, "NSMutableString"); // string 0x96
    out += '\x01';
    out += '\x84';                 // class 0x98
    putNewString(out, "NSString"); // string 0x97
    out += '\x01';
    out += '\x95';          // superclass NSObject
    putNewString(out, "+"); // string 0x98
    putInteger(out, static_cast<std::int64_t>(text.size()));
    out += text;
    out += '\x86';
    // One run of attributes over the whole text: dictionary 1, its length.
    putNewString(out, "iI"); // string 0x99
    putInteger(out, 1);
    putInteger(out, utf16Length(text));
    out += '\x92';                     // type "@": the dictionary
    out += "\x84\x84";                 // object 0x99, its class 0x9A
    putNewString(out, "NSDictionary"); // string 0x9A
    out += '\0';
    out += '\x95';
    putNewString(out, "i"); // string 0x9B
    putInteger(out, 1);
    out += '\x92';
    out += "\x84\x98\x98"; // a string object of class NSString, type "+"
    putInteger(out, 29);
    out += "__kIMMessagePartAttributeName";
    out += '\x86';
    out += '\x92';
    out += "\x84\x84";             // object 0x9C, its class 0x9D
    putNewString(out, "NSNumber"); // string 0x9C
    out += '\0';
    out += '\x84';                // class 0x9E
    putNewString(out, "NSValue"); // string 0x9D
    out += '\0';
    out += '\x95';
    putNewString(out, "*"); // string 0x9E
    out += "\x84\x9B";      // the C string "i"
    out += "\x9B";          // type "i"
    putInteger(out, 0);
    out += "\x86\x86\x86";
    return out;
}

} // namespace samplegen
