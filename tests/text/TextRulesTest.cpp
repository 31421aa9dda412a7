#include "text/TextRules.h"

#include <gtest/gtest.h>

namespace {

// Where a long text is cut for a grid cell or a part of the pane: never
// inside what a reader sees as one character.
TEST(CharacterBoundary, CutsBeforeACharacterItWouldSplit) {
    const QString gb =
        QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7"); // a flag: two regional indicators
    const QString family =
        QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                          "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6"); // joined by ZWJs
    const QString flags = QStringLiteral("x") + gb.repeated(20);
    const struct {
        const char* name;
        QString text;
        qsizetype at;
        qsizetype expected;
    } cases[] = {
        {"plain text", QStringLiteral("abcdef"), 3, 3},
        {"at the start", QStringLiteral("abc"), 0, 0},
        {"past the end", QStringLiteral("abc"), 9, 3},
        {"inside a pair of code units", QStringLiteral("x") + QString::fromUtf8("\xF0\x9F\x98\x80"), 2, 1},
        {"inside a flag's first indicator", QStringLiteral("ab") + gb, 3, 2},
        {"between a flag's indicators", QStringLiteral("ab") + gb, 4, 2},
        {"after a flag", QStringLiteral("ab") + gb + QStringLiteral("c"), 6, 6},
        // The look back starts inside the run; the pairs still count from
        // its first indicator.
        {"between the indicators of the last of 20 flags", flags, 1 + 4 * 19 + 2, 1 + 4 * 19},
        {"after the 19th of 20 flags", flags, 1 + 4 * 19, 1 + 4 * 19},
        {"inside a family", QStringLiteral("x") + family, 6, 1},
        {"before an accent", QStringLiteral("xe\u0301"), 2, 1},
        // Dozens of accents on one letter: no real character, cut anyway.
        {"among 100 accents", QStringLiteral("a") + QStringLiteral("\u0301").repeated(100), 50, 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextRules::characterBoundary(c.text, c.at), c.expected) << c.name;
}

} // namespace
