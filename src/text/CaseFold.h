#pragma once

#include <QStringView>

// The one rule by which Quillet compares letters without regard to case,
// shared by the message search and the preview's Find so that both find the
// same words: Unicode simple case folding, one code point to one code point,
// with no locale tailoring. "Ç" and "ç" fold alike, so do "Σ", "σ" and "ς",
// and the Kelvin sign folds to "k"; "İ" and "ı" fold only to themselves, and
// "ß" stays "ß" (full folding would turn it into "ss").
namespace CaseFold {

// The most code points that fold to one and the same code point, that one
// included (the largest such group in Unicode is "θ", "Θ", "ϑ", "ϴ").
inline constexpr int kMaxVariants = 4;

// The folded form of one code point. Anything that is not a code point (a
// lone surrogate, a value past U+10FFFF) comes back unchanged.
char32_t fold(char32_t c);

// Every code point that folds to the same as `c`, its folded form first and
// then the others in ascending order. Returns how many were written to `out`.
int variants(char32_t c, char32_t (&out)[kMaxVariants]);

// The first place at or after `from` where `text` holds `needle` with the
// letters of both folded, or -1. Both are UTF-16; a surrogate pair is one
// character and a lone surrogate matches only itself. `matchedLength` gets
// the length of the occurrence in `text`, which may differ from the length
// of `needle` ("K" against "k").
qsizetype indexOf(QStringView text, QStringView needle, qsizetype from, qsizetype* matchedLength);

} // namespace CaseFold
