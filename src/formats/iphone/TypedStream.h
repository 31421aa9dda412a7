#pragma once

#include <atomic>
#include <string>
#include <string_view>

// Reads the text out of an attributed string kept in the typed-stream archive
// format (the bytes start "\x04\x0bstreamtyped"), as the iPhone keeps a
// message's text in `attributedBody`.
//
// The archive is a series of typed values: a type string ("@", "iI", "+")
// followed by values of those types; objects name their class (and its
// superclasses) and end with an end-of-object mark; type strings and class
// names are shared, and objects and classes may be referred to again by
// number. The text is the first string object inside the attributed string,
// its bytes in UTF-8.
//
// Any bytes at all are safe to hand in: every length, number and reference is
// checked against what the archive holds, nesting is bounded, the work done
// is bounded by the archive's size, and nothing is read outside `archive`.
namespace typedstream {

struct Text {
    bool ok = false;
    bool stopped = false; // `stop` was set before it was read
    std::string text;     // UTF-8, when ok
    std::string error;    // why not, in words for the person at the screen, when not ok
};

// Gives up, stopped, soon after `stop` (when given) is set.
Text readAttributedString(std::string_view archive, const std::atomic<bool>* stop = nullptr);

} // namespace typedstream
