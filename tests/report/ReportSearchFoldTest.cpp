/*
 * Checks that a case-insensitive find in a report agrees, pair by pair, with the LIKE matching
 * used for the message search. It also checks that repeated findNext calls on one ReportSearch
 * step through the occurrences in order. fillReport rebuilds the report for each case as one page
 * holding one object with the given text.
 */
#include "report/PreparedPage.h"
#include "report/PreparedReport.h"
#include "report/ReportSearch.h"
#include "store/LikePattern.h"

#include <gtest/gtest.h>

namespace {

// One page with `text` in a single object.
void fillReport(PreparedReport& report, const QString& text) {
    // The report is reused across cases, so it is cleared first, and only this case's text is
    // searched.
    report.clear();
    PreparedPage page;
    page.size = QSizeF(800, 1100);
    page.objects.push_back(PreparedObject{QRectF(10, 10, 300, 40), 0, 0, text});
    report.appendPage(page);
}

// Find without the case box finds a word exactly where the message search
// finds it: the same folding, letter for letter.
TEST(ReportSearchFold, FindWithoutTheCaseBoxFoldsAsTheMessageSearch) {
    struct Case {
        const char* needle;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"ÇA VA", "Ça va? On se voit", true},
        {"σοφοσ", "ΣΟΦΟΣ", true},
        {"ΣΟΦΟΣ", "σοφος", true},
        {"привет", "ПРИВЕТ всем", true},
        {"բարեւ", "ԲԱՐԵՒ", true},
        {"ꭰꭱ", "ᎠᎡ", true},
        {"kelvin", "5 \u212AELVIN", true},
        {"\u212A", "ok", true},
        {"i", "İstanbul", false},
        {"ı", "I", false},
        {"straße", "STRASSE", false},
        {"🎉", "Party 🎉", true},
        {"cafe", "CAFÉ", false},
        {"ß", "\u1E9E", true},
    };
    PreparedReport report;
    for (const Case& c : cases) {
        const QString needle = QString::fromUtf8(c.needle);
        const QString text = QString::fromUtf8(c.text);
        fillReport(report, text);
        ReportSearch search;
        const auto match = search.findNext(report, needle, Qt::CaseInsensitive, true, 0);
        EXPECT_EQ(match.has_value(), c.found) << c.needle << " in " << c.text;
        // The % on each side lets the needle match anywhere, as the report search does.
        const LikePattern pattern("%" + std::string(c.needle) + "%", LikePattern::kNoEscape);
        EXPECT_EQ(pattern.matches(c.text), c.found) << c.needle << " in " << c.text << " (message search)";
    }
}

TEST(ReportSearchFold, OccurrencesFollowInOrderAndTheCaseBoxStillCounts) {
    PreparedReport report;
    fillReport(report, QStringLiteral("ΣΟΦΟΣ 🎉 σοφος 🎉 Σοφος"));
    ReportSearch search;
    QList<qsizetype> starts;
    // Starts count UTF-16 code units. "ΣΟΦΟΣ " takes 6 units and the emoji 2, so with the
    // following space the second word starts at 9 and the third at 18. The loop ends at the first
    // call that returns no match.
    while (const auto match = search.findNext(report, QStringLiteral("σοφος"), Qt::CaseInsensitive, false, 0))
        starts << match->start;
    EXPECT_EQ(starts, (QList<qsizetype>{0, 9, 18}));

    ReportSearch exact;
    // The case-sensitive search skips the first two forms and stops only at the third.
    const auto match = exact.findNext(report, QStringLiteral("Σοφος"), Qt::CaseSensitive, true, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start, 18);
}

} // namespace
