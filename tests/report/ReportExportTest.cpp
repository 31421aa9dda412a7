/*
 * Tests exporting a prepared report to CSV and plain text, choosing pages from the export
 * settings, and encoding output in the OEM or system code page. The exported helper resolves the
 * settings' page range against the report's page count, writes those pages into an in-memory
 * buffer and returns the bytes, so each test compares whole outputs. The messages fixture has two
 * pages: the text export puts a form feed after each page and shows two.
 */
#include "support/ReportFixture.h"

#include "report/CodePage.h"
#include "report/ReportExportSettings.h"
#include "report/ReportExportWriter.h"

#include <QBuffer>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

// currentPage is a zero-based page index and is read only when the range is CurrentPage. A
// selection that fails to parse fails the test but still writes an empty page list, so the
// writer's result is checked as well.
QByteArray exported(const PreparedReport& report, const ReportExportSettings& settings, int currentPage = 0) {
    const auto pages = settings.selectedPages(report.pageCount(), currentPage);
    EXPECT_TRUE(pages.has_value());
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(ReportExportWriter::write(report, pages.value_or(std::vector<int>{}), settings, buffer));
    return buffer.data();
}

TEST(ReportExport, CsvMakesRowsByTopAndCellsByLeftWithQuotingOnlyWhereNeeded) {
    const auto report = ReportFixture::messages();
    // With the default ';' separator, a cell is quoted only when it holds the separator or a
    // quote, and inner quotes are doubled. A line whose text has nothing at the left starts with
    // an empty cell.
    EXPECT_EQ(exported(*report, ReportExportSettings::csvDefaults()),
              QByteArray("From:;+4401234\n"
                         ";2024-01-02 10:00\n"
                         "Body:;Hello world\n"
                         "To:;\"a;b\"\n"
                         ";\"say \"\"hi\"\"nowthen\"\n"));

    // Once ',' is the separator, "a;b" no longer needs quotes, but the cell with quotes still
    // does. Current page 1 is the second page, so only its two rows come out.
    ReportExportSettings comma = ReportExportSettings::csvDefaults();
    comma.separator = QStringLiteral(",");
    comma.range = ReportExportSettings::Range::CurrentPage;
    EXPECT_EQ(exported(*report, comma, 1), QByteArray("To:,a;b\n"
                                                      ",\"say \"\"hi\"\"nowthen\"\n"));
}

TEST(ReportExport, TextPlacesTextsByColumnWithAFormFeedAfterEachPage) {
    const auto report = ReportFixture::messages();
    // Each text starts at a column set by its left position, each of its lines on a line of its
    // own, and every page ends with a form feed.
    EXPECT_EQ(exported(*report, ReportExportSettings::textDefaults()),
              QByteArray(" From:     +4401234\n"
                         "           2024-01-02 10:00\n"
                         " Body:     Hello world\n"
                         "\f"
                         " To:       a;b\n"
                         "           say \"hi\"\n"
                         "           now then\n"
                         "\f"));
    ReportExportSettings noBreaks = ReportExportSettings::textDefaults();
    noBreaks.pageBreaks = false;
    EXPECT_FALSE(exported(*report, noBreaks).contains('\f'));
}

TEST(ReportExport, TextLeavesEmptyLinesOutUnlessAskedFor) {
    const auto report = ReportFixture::report(
        {{{37.8, 44.6, QStringLiteral("top\n\nafter a blank")}, {37.8, 200, QStringLiteral("far below")}}});
    ReportExportSettings settings = ReportExportSettings::textDefaults();
    // By default a blank line inside a text and the vertical gap between objects give no output
    // lines.
    EXPECT_EQ(exported(*report, settings), QByteArray("top\nafter a blank\nfar below\n\f"));
    settings.emptyLines = true;
    // 200 - (44.6 + 18.9) units of gap hold eight 17-unit lines.
    EXPECT_EQ(exported(*report, settings),
              QByteArray("top\n\nafter a blank\n" + QByteArray(8, '\n') + "far below\n\f"));
}

// Page text is one-based: "2" selects index 1. Lists and ranges are merged into ascending order
// without repeats, and a range past the last page is clipped ("5-99" gives {4}). A page past the
// end yields an empty list, while reversed ranges, zero, ';', empty text and a number beyond int
// fail with nullopt.
TEST(ReportExport, PageRanges) {
    const struct {
        ReportExportSettings::Range range;
        const char* pages;
        int current;
        std::optional<std::vector<int>> expected;
    } cases[] = {
        {ReportExportSettings::Range::All, "", 0, std::vector<int>{0, 1, 2, 3, 4}},
        {ReportExportSettings::Range::CurrentPage, "", 3, std::vector<int>{3}},
        {ReportExportSettings::Range::Pages, "2", 0, std::vector<int>{1}},
        {ReportExportSettings::Range::Pages, "4-5, 1,2-3", 0, std::vector<int>{0, 1, 2, 3, 4}},
        {ReportExportSettings::Range::Pages, "5-99", 0, std::vector<int>{4}},
        {ReportExportSettings::Range::Pages, "7", 0, std::vector<int>{}},
        {ReportExportSettings::Range::Pages, "3-1", 0, std::nullopt},
        {ReportExportSettings::Range::Pages, "0", 0, std::nullopt},
        {ReportExportSettings::Range::Pages, "1;2", 0, std::nullopt},
        {ReportExportSettings::Range::Pages, "", 0, std::nullopt},
        {ReportExportSettings::Range::Pages, "99999999999", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        ReportExportSettings s;
        s.range = c.range;
        s.pages = QString::fromUtf8(c.pages);
        EXPECT_EQ(s.selectedPages(5, c.current), c.expected) << c.pages;
    }
}

// Characters the OEM page cannot hold come out as '?', here the euro sign and the emoji.
TEST(ReportExport, OemCodePageReplacesWhatIbm437CannotHold) {
    EXPECT_EQ(CodePage::encode(QString::fromUtf8("Ça coûte 5€ ½ ░ ñ 😀 ß"), CodePage::Kind::Oem),
              QByteArray("\x80"
                         "a co\x96te 5? \xab \xb0 \xa4 ? \xe1"));
    // The System kind gives the same bytes as Qt's system encoder.
    EXPECT_EQ(
        CodePage::encode(QString::fromUtf8("Grüße €"), CodePage::Kind::System),
        QStringEncoder(QStringEncoder::System).encode(QString::fromUtf8("Grüße €")).operator QByteArray());

    // The oemCodePage flag also applies to CSV export.
    ReportExportSettings oem = ReportExportSettings::csvDefaults();
    oem.oemCodePage = true;
    const auto report = ReportFixture::report({{{37.8, 44.6, QString::fromUtf8("Müller")}}});
    EXPECT_EQ(exported(*report, oem), QByteArray("M\x81ller\n"));
}

} // namespace
