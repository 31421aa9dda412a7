#include "support/ReportTestDb.h"

#include "report/PreparedReport.h"
#include "report/ReportBuilder.h"
#include "report/ReportTextLayout.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A body of 200,000 characters on one line: measuring it takes many pieces
// and it fills dozens of pages. Each `variant` is a text of its own, which
// no earlier build has measured.
QString longBody(int variant = 0) {
    return QStringLiteral("Running %1 min late, sorry. Bring: bread, milk; ")
        .arg(10 + variant)
        .repeated(4000)
        .left(200000);
}

// The run's pages as comparable values: every object's place, offset,
// style and text.
QStringList pagesOf(const PreparedReport& report) {
    QStringList pages;
    for (int p = 0; p < report.pageCount(); ++p) {
        QString page;
        for (const PreparedObject& o : report.page(p)->objects) {
            page += QStringLiteral("%1,%2,%3,%4 +%5 s%6 %7|")
                        .arg(o.rect.left())
                        .arg(o.rect.top())
                        .arg(o.rect.width())
                        .arg(o.rect.height())
                        .arg(o.textOffset)
                        .arg(o.style)
                        .arg(o.text.size() > 40 ? QString::number(qHash(o.text)) : o.text);
        }
        pages << page;
    }
    return pages;
}

const ReportTextObject& bodyObject(ReportTestDb& fixture) {
    return *fixture.report.definition().masterData.object(QStringLiteral("frxDBDataset1body"));
}

// The preview steps the builder in slices of its timer: a step returns when
// its time is up even in the middle of measuring one long body. The page
// above that body goes out as soon as the lines measured show that the block
// cannot join it, long before the body is measured to its end; Cancel
// pressed then ends the run at the next step with that page and no other.
TEST(MessageReportLongBody, ThePageAboveALongBodyIsOutBeforeTheBodyIsMeasuredAndCancelEndsTheRun) {
    ReportTestDb fixture({{1, QStringLiteral("+1"), QStringLiteral("short")},
                          {2, QStringLiteral("+2"), longBody()},
                          {1, QStringLiteral("+3"), QStringLiteral("after")}});
    const ReportTextObject& body = bodyObject(fixture);
    ReportBuilder builder(fixture.report.definition(), fixture.report.preparedReport());
    builder.start();
    builder.step(std::chrono::nanoseconds(0));
    ASSERT_EQ(builder.blocksMade(), 1); // the short message
    EXPECT_EQ(fixture.report.preparedReport().pageCount(), 0);
    builder.step(std::chrono::nanoseconds(0));
    builder.step(std::chrono::nanoseconds(0));
    EXPECT_TRUE(builder.isRunning());
    EXPECT_EQ(builder.blocksMade(), 1);
    ASSERT_EQ(fixture.report.preparedReport().pageCount(), 1);
    EXPECT_TRUE(pagesOf(fixture.report.preparedReport()).first().contains(QStringLiteral("short")));
    const int measured = ReportTextLayout::linesMeasured(longBody(), body.style, body.geometry.width());

    builder.cancel();
    builder.step(std::chrono::nanoseconds(0));
    EXPECT_TRUE(builder.isFinished());
    EXPECT_TRUE(builder.wasCancelled());
    EXPECT_TRUE(builder.errors().isEmpty());
    ASSERT_EQ(fixture.report.preparedReport().pageCount(), 1);
    EXPECT_TRUE(pagesOf(fixture.report.preparedReport()).first().contains(QStringLiteral("short")));
    EXPECT_GT(measured, 0);
    EXPECT_LT(measured * 10, ReportTextLayout::lineCount(longBody(), body.style, body.geometry.width()));
}

// Made a piece and a page per step, the report is the report made at once,
// whether the long body is the first block, follows a short one, or is long
// but not taller than a page and fits below a short one or goes below a
// nearly full page; the first page is out while the long block's other
// pages are still to come, and a cancel keeps the pages made without an
// empty one.
TEST(MessageReportLongBody, BuiltInSlicesTheReportIsTheOneBuiltAtOnce) {
    // 9,000 narrow characters: a long text of about 50 lines.
    const auto narrow = [](char16_t c) { return QString(9000, QChar(c)); };
    std::vector<ReportMessage> nearlyFull(8, {1, QStringLiteral("+1"), QStringLiteral("short")});
    nearlyFull.push_back({2, QStringLiteral("+2"), narrow(u',')});
    nearlyFull.push_back({1, QStringLiteral("+3"), QStringLiteral("after")});
    struct Case {
        const char* name;
        std::vector<ReportMessage> messages;
        int minPages;
    };
    const Case cases[] = {
        {"after a short one",
         {{1, QStringLiteral("+1"), QStringLiteral("short")},
          {2, QStringLiteral("+2"), longBody(1)},
          {1, QStringLiteral("+3"), linesOfText(7)},
          {1, QStringLiteral("+4"), QStringLiteral("after")}},
         20},
        {"first",
         {{2, QStringLiteral("+2"), longBody(2)}, {1, QStringLiteral("+3"), QStringLiteral("after")}},
         20},
        {"long, not tall, below a short one",
         {{1, QStringLiteral("+1"), QStringLiteral("short")},
          {2, QStringLiteral("+2"), narrow(u'.')},
          {1, QStringLiteral("+3"), QStringLiteral("after")}},
         1},
        {"long, not tall, below a nearly full page", nearlyFull, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportTestDb fixture(c.messages);
        // In slices first, while no long text is measured yet.
        ReportBuilder builder(fixture.report.definition(), fixture.report.preparedReport());
        builder.start();
        int steps = 0;
        int mostPagesInAStep = 0;
        while (builder.isRunning()) {
            const int before = fixture.report.preparedReport().pageCount();
            builder.step(std::chrono::nanoseconds(0));
            mostPagesInAStep =
                std::max(mostPagesInAStep, fixture.report.preparedReport().pageCount() - before);
            ++steps;
        }
        EXPECT_TRUE(builder.errors().isEmpty());
        const QStringList inSlices = pagesOf(fixture.report.preparedReport());

        ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
        const QStringList atOnce = pagesOf(fixture.report.preparedReport());
        ASSERT_GE(atOnce.size(), c.minPages);
        EXPECT_EQ(inSlices, atOnce);
        EXPECT_LE(mostPagesInAStep, 2); // a page of the long block, and the one it follows
        EXPECT_GT(steps, atOnce.size());

        if (atOnce.size() < 2)
            continue;
        builder.start();
        while (fixture.report.preparedReport().pageCount() < std::min(3, int(atOnce.size()) - 1))
            builder.step(std::chrono::nanoseconds(0));
        const int made = fixture.report.preparedReport().pageCount();
        builder.cancel();
        builder.step(std::chrono::nanoseconds(0));
        const QStringList kept = pagesOf(fixture.report.preparedReport());
        EXPECT_EQ(kept.mid(0, made), atOnce.mid(0, made));
        EXPECT_FALSE(kept.last().isEmpty());
    }
}

} // namespace
