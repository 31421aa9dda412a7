#include "support/ReportTestDb.h"

#include "report/PreparedReport.h"
#include "report/ReportBuilder.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A body of 200,000 characters on one line: measuring it takes many pieces
// and it fills dozens of pages.
QString longBody() {
    return QStringLiteral("Running 10 min late, sorry. Bring: bread, milk; ").repeated(4000).left(200000);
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

// The preview steps the builder in slices of its timer: a step returns when
// its time is up even in the middle of measuring one long body, and Cancel
// pressed then ends the run at the next step with the pages made so far.
TEST(MessageReportLongBody, AStepReturnsInTheMiddleOfALongBodyAndCancelEndsTheRun) {
    ReportTestDb fixture({{1, QStringLiteral("+1"), QStringLiteral("short")},
                          {2, QStringLiteral("+2"), longBody()},
                          {1, QStringLiteral("+3"), QStringLiteral("after")}});
    ReportBuilder builder(fixture.report.definition(), fixture.report.preparedReport());
    builder.start();
    builder.step(std::chrono::nanoseconds(0));
    ASSERT_EQ(builder.blocksMade(), 1); // the short message
    builder.step(std::chrono::nanoseconds(0));
    builder.step(std::chrono::nanoseconds(0));
    EXPECT_TRUE(builder.isRunning());
    EXPECT_EQ(builder.blocksMade(), 1);
    EXPECT_EQ(fixture.report.preparedReport().pageCount(), 0);

    builder.cancel();
    builder.step(std::chrono::nanoseconds(0));
    EXPECT_TRUE(builder.isFinished());
    EXPECT_TRUE(builder.wasCancelled());
    EXPECT_TRUE(builder.errors().isEmpty());
    ASSERT_EQ(fixture.report.preparedReport().pageCount(), 1);
    EXPECT_TRUE(pagesOf(fixture.report.preparedReport()).first().contains(QStringLiteral("short")));
}

// Made a piece and a page per step, the report is the report made at once;
// its first page is out while the long block's other pages are still to come,
// and a cancel between them keeps the pages made without an empty one.
TEST(MessageReportLongBody, BuiltInSlicesTheReportIsTheOneBuiltAtOnce) {
    ReportTestDb fixture({{1, QStringLiteral("+1"), QStringLiteral("short")},
                          {2, QStringLiteral("+2"), longBody()},
                          {1, QStringLiteral("+3"), linesOfText(7)},
                          {1, QStringLiteral("+4"), QStringLiteral("after")}});
    ASSERT_TRUE(fixture.report.PrepareReport().isEmpty());
    const QStringList atOnce = pagesOf(fixture.report.preparedReport());
    ASSERT_GT(atOnce.size(), 20);

    ReportBuilder builder(fixture.report.definition(), fixture.report.preparedReport());
    builder.start();
    int steps = 0;
    int mostPagesInAStep = 0;
    while (builder.isRunning()) {
        const int before = fixture.report.preparedReport().pageCount();
        builder.step(std::chrono::nanoseconds(0));
        mostPagesInAStep = std::max(mostPagesInAStep, fixture.report.preparedReport().pageCount() - before);
        ++steps;
    }
    EXPECT_TRUE(builder.errors().isEmpty());
    EXPECT_LE(mostPagesInAStep, 2); // a page of the long block, and the one it follows
    EXPECT_GT(steps, atOnce.size());
    EXPECT_EQ(pagesOf(fixture.report.preparedReport()), atOnce);

    builder.start();
    while (fixture.report.preparedReport().pageCount() < 3)
        builder.step(std::chrono::nanoseconds(0));
    builder.cancel();
    builder.step(std::chrono::nanoseconds(0));
    EXPECT_EQ(pagesOf(fixture.report.preparedReport()), atOnce.mid(0, 3));
}

} // namespace
