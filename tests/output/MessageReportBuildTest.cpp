/*
 * Builds the message report from a test database through ReportTestDb and checks the prepared
 * pages: where each block lands, where pages break, which rows are skipped and where the query is
 * left. Each block's position is read back from its "Date:" label and measured against the
 * printable area of its page. The heights used here follow the rules tests: a body of n lines
 * needs 14n + 2 units and its block 14n + 44, while a short body keeps the designed block of
 * 90.70872. Each test runs PrepareReport and expects an empty error list before it reads
 * preparedReport.
 */
#include "support/ReportTestDb.h"

#include "report/PreparedReport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPrintableTop = 37.7952755906; // the 10 mm margin
// The page height of 1122.519685, checked below, less a 37.795 margin at the top and at the
// bottom: 1122.519685 - 75.590551 = 1046.929134.
constexpr double kPrintableHeight = 1046.9291338583;

// Where the "Date:" label of every block sits: one per block, in order.
struct BlockTop {
    int page;
    double top;
};

// Subtracts the label's 24.57483 offset inside its block and the top margin, so a block that
// starts at the top of the printable area reads 0 on any page.
std::vector<BlockTop> blockTops(const PreparedReport& report) {
    std::vector<BlockTop> tops;
    for (int p = 0; p < report.pageCount(); ++p) {
        for (const PreparedObject& o : report.page(p)->objects) {
            if (o.text == QLatin1String("Date:"))
                tops.push_back({p, o.rect.top() - 24.57483 - kPrintableTop});
        }
    }
    return tops;
}

QStringList texts(const PreparedPage& page) {
    QStringList result;
    for (const PreparedObject& o : page.objects)
        result << o.text;
    return result;
}

// Message i gets type 1, number "+100i" and body "hello i", so each number on a page names the row
// it came from; the deletion test relies on row i having database id i + 1.
std::vector<ReportMessage> shortMessages(int count) {
    std::vector<ReportMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back({1, QStringLiteral("+100%1").arg(i), QStringLiteral("hello %1").arg(i)});
    return messages;
}

TEST(MessageReportBuild, ElevenShortBlocksFillPageOneAndTheTwelfthStartsPageTwo) {
    ReportTestDb fixture(shortMessages(12));
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    const PreparedReport& prepared = fixture.report.preparedReport();
    ASSERT_EQ(prepared.pageCount(), 2);
    const auto tops = blockTops(prepared);
    ASSERT_EQ(tops.size(), 12u);
    // Eleven short blocks of 90.70872 take 997.79592 units, within the 1046.93 printable height; a
    // twelfth would end at 1088.5, so it opens page 1 at its top.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(tops[size_t(i)].page, 0);
        EXPECT_NEAR(tops[size_t(i)].top, i * 90.70872, 1e-9);
    }
    EXPECT_EQ(tops[11].page, 1);
    EXPECT_NEAR(tops[11].top, 0, 1e-9);
    // A4 in the same units as the margin, 96 per inch: 210 mm is 793.70 and 297 mm is 1122.52.
    EXPECT_NEAR(prepared.pageSize(0).width(), 793.7007874, 1e-6);
    EXPECT_NEAR(prepared.pageSize(0).height(), 1122.519685, 1e-6);
}

// Messages another program deleted after the import make no block, also
// where they straddle the first batch of rows read ahead, and are counted.
TEST(MessageReportBuild, RowsDeletedByAnotherProgramMakeNoBlock) {
    ReportTestDb fixture(shortMessages(40));
    // Removes seven rows under the fixture: the first, the last and a run of five. leftOut must
    // count exactly these seven.
    testdb::exec(fixture.path, QStringLiteral("delete from sms where _id in (1,31,32,33,34,35,40)"));
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    EXPECT_EQ(fixture.report.leftOut(), 7);
    QStringList numbers;
    const PreparedReport& prepared = fixture.report.preparedReport();
    for (int p = 0; p < prepared.pageCount(); ++p) {
        for (const PreparedObject& o : prepared.page(p)->objects) {
            if (o.text.startsWith(QLatin1String("+100")))
                numbers << o.text;
        }
    }
    QStringList expected;
    // Numbers are "+100" followed by id - 1, so the surviving ids 2-30 and 36-39 give the suffixes
    // 1 to 29 and then 35 to 38, in order.
    for (int id = 2; id <= 39; ++id) {
        if (id < 31 || id > 35)
            expected << QStringLiteral("+100%1").arg(id - 1);
    }
    EXPECT_EQ(numbers, expected);

    // Another run counts afresh.
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    // Seven again rather than fourteen, so the count starts over at each PrepareReport.
    EXPECT_EQ(fixture.report.leftOut(), 7);
}

TEST(MessageReportBuild, EachBlockTakesItsOwnHeight) {
    ReportTestDb fixture({{1, QStringLiteral("+1"), linesOfText(7)},
                          {2, QStringLiteral("+2"), QStringLiteral("short")},
                          {2, QStringLiteral("+3"), linesOfText(4)},
                          {2, QStringLiteral("+4"), QStringLiteral("short")}});
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    const auto tops = blockTops(fixture.report.preparedReport());
    ASSERT_EQ(tops.size(), 4u);
    // Each gap is the height of the earlier block: 142 for seven lines (14 × 7 + 44), the designed
    // 90.70872 for a short body, and 100 for four lines.
    EXPECT_NEAR(tops[1].top - tops[0].top, 142, 1e-9);
    EXPECT_NEAR(tops[2].top - tops[1].top, 90.70872, 1e-9);
    EXPECT_NEAR(tops[3].top - tops[2].top, 100, 1e-9);

    // The objects of the grown block, in band order, as placed.
    const auto page = fixture.report.preparedReport().page(0);
    std::vector<double> grown;
    // The first block's six objects in band order, stretched to its 142 height; they match the
    // seven-line case in the rules tests.
    for (size_t i = 0; i < 6; ++i)
        grown.push_back(page->objects[i].rect.height());
    EXPECT_EQ(grown, (std::vector<double>{136, 118, 100, 135, 118, 101}));
    // Objects 6 to 11 belong to the second block, so index 11 is its short body, stretched as in
    // the rules tests, and index 6 is its first label at its designed height.
    EXPECT_NEAR(page->objects[11].rect.height(), 48.756, 0.0005); // the short body after it
    EXPECT_DOUBLE_EQ(page->objects[6].rect.height(), 18.89765);
}

TEST(MessageReportBuild, LabelsFollowTheType) {
    // Types 1 and 2 give "From:" and "To:"; any other value, and no value at all, fall back to
    // "Number:".
    const std::pair<std::optional<int>, QString> cases[] = {
        {1, QStringLiteral("From:")},   {2, QStringLiteral("To:")},
        {3, QStringLiteral("Number:")}, {6, QStringLiteral("Number:")},
        {7, QStringLiteral("Number:")}, {std::nullopt, QStringLiteral("Number:")},
    };
    std::vector<ReportMessage> messages;
    for (const auto& c : cases)
        messages.push_back({c.first, QStringLiteral("+1"), QStringLiteral("x")});
    ReportTestDb fixture(messages);
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    const QStringList onPage = texts(*fixture.report.preparedReport().page(0));
    QStringList labels;
    // Keeps only the type labels by dropping the two fixed labels that also end in a colon.
    for (const QString& t : onPage) {
        if (t.endsWith(QLatin1Char(':')) && t != QLatin1String("Date:") && t != QLatin1String("Content:"))
            labels << t;
    }
    QStringList expected;
    for (const auto& c : cases)
        expected << c.second;
    EXPECT_EQ(labels, expected);
    // A block's objects come out as label, "Date:", "Content:", number, date value and body, the
    // same band order used elsewhere to read heights by index.
    EXPECT_EQ(onPage.mid(0, 6),
              (QStringList{QStringLiteral("From:"), QStringLiteral("Date:"), QStringLiteral("Content:"),
                           QStringLiteral("+1"), QStringLiteral("2024-05-01 10:00"), QStringLiteral("x")}));
}

// A body of `lines` lines makes a block of 14 * lines + 44 units.
int linesForHeight(double height) {
    // Inverts 14 × lines + 44, truncating and then adding one so the block is strictly taller than
    // height. For 2.5 printable pages, 2617.32: (2617.32 - 44) / 14 = 183.8, which gives 184 lines
    // and a block of 2620 units.
    return int((height - 44) / 14) + 1;
}

TEST(MessageReportBuild, BodyTallerThanAPageStartsAFreshPageAndRunsOver) {
    const int lines = linesForHeight(2.5 * kPrintableHeight);
    const QString tall = linesOfText(lines);
    for (bool first : {true, false}) {
        std::vector<ReportMessage> messages;
        if (!first)
            messages.push_back({1, QStringLiteral("+1"), QStringLiteral("before")});
        messages.push_back({1, QStringLiteral("+2"), tall});
        messages.push_back({1, QStringLiteral("+3"), QStringLiteral("after")});
        ReportTestDb fixture(messages);
        ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
        const PreparedReport& prepared = fixture.report.preparedReport();
        const int tallPage = first ? 0 : 1;
        // When a "before" block comes first, it keeps page 0 and the tall block begins on page 1,
        // so there are four pages instead of three.
        ASSERT_EQ(prepared.pageCount(), tallPage + 3) << first;

        // The body's parts cover it once, and every continuation starts at
        // the top of a line, so no line is cut by a page edge.
        double covered = 0;
        for (int p = tallPage; p < tallPage + 3; ++p) {
            for (const PreparedObject& o : prepared.page(p)->objects) {
                // The body keeps on each page the lines drawn there.
                if (!o.text.startsWith(QLatin1String("line ")))
                    continue;
                EXPECT_TRUE(tall.contains(o.text)) << p;
                EXPECT_GE(o.rect.top(), kPrintableTop - 1e-9);
                EXPECT_LE(o.rect.bottom(), kPrintableTop + kPrintableHeight + 1e-9);
                EXPECT_EQ(o.textOffset > 0, p > tallPage);
                if (o.textOffset > 0) {
                    // A continuation's offset is 1 plus a whole number of 14-unit lines, so each
                    // page starts drawing at the top of a line.
                    EXPECT_NEAR(std::fmod(o.textOffset - 1, 14), 0, 1e-6) << p;
                }
                covered += o.rect.height();
            }
        }
        // The parts add up to the whole body, 14 × 184 + 2 = 2578, within rounding.
        EXPECT_NEAR(covered, 14 * lines + 2, 0.1);
        // The label of the tall block is on its first page only; the next
        // block follows it on its last page.
        EXPECT_TRUE(texts(*prepared.page(tallPage)).contains(QStringLiteral("+2")));
        // The middle page holds only body text and no block labels.
        EXPECT_FALSE(texts(*prepared.page(tallPage + 1)).contains(QStringLiteral("Date:")));
        EXPECT_TRUE(texts(*prepared.page(tallPage + 2)).contains(QStringLiteral("after")));
        if (!first) {
            EXPECT_TRUE(texts(*prepared.page(0)).contains(QStringLiteral("before")));
        }
    }
}

TEST(MessageReportBuild, EmptyResultGivesOneBlankPage) {
    ReportTestDb fixture({});
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    // An empty result still yields one page, with no objects on it.
    ASSERT_EQ(fixture.report.preparedReport().pageCount(), 1);
    EXPECT_TRUE(fixture.report.preparedReport().page(0)->objects.empty());
}

TEST(MessageReportBuild, WalksTheResultSetAndLeavesTheLastRowCurrent) {
    ReportTestDb fixture(shortMessages(700));
    int moves = 0;
    QObject::connect(&fixture.query, &MessageQuery::afterScroll, [&] { ++moves; });
    // Moves the query away from its start so the build has to scroll back to the first row by
    // itself.
    fixture.query.moveTo(5);
    moves = 0;
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    EXPECT_EQ(fixture.query.currentRow(), 699);
    EXPECT_TRUE(fixture.query.isOpen());
    // The build scrolls to the first row and onward, but far fewer times than there are rows.
    EXPECT_GE(moves, 2);   // to the first row, then on
    EXPECT_LT(moves, 100); // but not once per row
    EXPECT_EQ(blockTops(fixture.report.preparedReport()).size(), 700u);

    // A second run starts from the design again and gives the same pages.
    const int pages = fixture.report.preparedReport().pageCount();
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    EXPECT_EQ(fixture.report.preparedReport().pageCount(), pages);
}

} // namespace
