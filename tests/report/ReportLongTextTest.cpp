#include "report/ReportTextLayout.h"
#include "report/ReportTextStyle.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr double kWidth = 300;

ReportTextStyle style() {
    ReportTextStyle s;
    s.fontFamily = QStringLiteral("Arial");
    s.fontSize = 9;
    return s;
}

// The most units of `unit` that one line holds.
int perLine(const QString& unit) {
    int n = 1;
    while (ReportTextLayout::lineCount(unit.repeated(n + 1), style(), kWidth) == 1)
        ++n;
    return n;
}

ReportTextLayout::Deadline past() {
    return std::chrono::steady_clock::now() - std::chrono::seconds(1);
}

QImage drawn(const QString& text, double textOffset) {
    QImage image(int(kWidth), 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    ReportTextLayout::draw(painter, QRectF(0, 0, kWidth, 120), text, style(), textOffset);
    return image;
}

// Paragraphs far longer than a piece: every line is counted once, none is
// lost or split where one piece ends and the next begins, whatever the
// paragraph is made of.
TEST(ReportLongText, LongParagraphsHaveTheLinesTheirUnitsFill) {
    struct Case {
        const char* name;
        QString unit;
        int units;
    };
    const Case cases[] = {
        {"no place to break but anywhere", QStringLiteral("x"), 30000},
        {"words", QStringLiteral("abcd "), 9000},
        {"right-to-left words", QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "), 9000},
        {"characters of two code units", QString::fromUtf8("\xF0\x9F\x98\x80"), 12001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fit = perLine(c.unit);
        ASSERT_GT(fit, 1);
        const int expected = (c.units + fit - 1) / fit;
        EXPECT_EQ(ReportTextLayout::lineCount(c.unit.repeated(c.units), style(), kWidth), expected);
    }
    // Many short paragraphs add up the same way, empty ones included.
    EXPECT_EQ(ReportTextLayout::lineCount(QStringLiteral("one\n\r\n").repeated(5000), style(), kWidth),
              10001);
}

TEST(ReportLongText, MeasuringStopsAtTheDeadlineAndGoesOnWhereItStopped) {
    const QString text = QStringLiteral("word ").repeated(20000);
    int calls = 1;
    while (!ReportTextLayout::measure(text, style(), kWidth, past()))
        ++calls;
    EXPECT_GT(calls, 5);
    const int fit = perLine(QStringLiteral("word "));
    EXPECT_EQ(ReportTextLayout::lineCount(text, style(), kWidth), (20000 + fit - 1) / fit);
    // Ordinary texts are left to be measured whole when asked.
    EXPECT_TRUE(ReportTextLayout::measure(QStringLiteral("word ").repeated(100), style(), kWidth, past()));
}

// A page in the middle of a long text is drawn from the piece nearest to its
// lines, once the text was measured; the lines are the ones a walk from the
// text's start finds (a copy with one more letter has not been measured).
TEST(ReportLongText, APageFromTheMiddleShowsTheLinesCountedFromTheStart) {
    QString text;
    for (int i = 0; i < 12000; ++i)
        text += QStringLiteral("w%1 ").arg(i * 7919 % 100000);
    const QString unmeasured = text + QLatin1Char('.');
    ASSERT_GT(ReportTextLayout::lineCount(text, style(), kWidth), 1000);
    const double pitch = style().linePitch();
    QImage blank = drawn(QString(), 0);
    EXPECT_NE(drawn(text, 640 * pitch), blank);
    for (int line : {0, 37, 640, 641, 1000}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(drawn(text, line * pitch), drawn(unmeasured, line * pitch));
    }
}

} // namespace
