#include "report/ReportTextLayout.h"
#include "report/ReportTextStyle.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage drawn(const QString& text, const ReportTextStyle& style, double textOffset = 0) {
    QImage image(300, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    ReportTextLayout::draw(painter, QRectF(0, 0, 300, 60), text, style, textOffset);
    return image;
}

// Every hard line break starts a paragraph with its own direction: the
// English line under an Arabic one is drawn exactly as it is drawn alone.
TEST(ReportTextLayout, EachLineKeepsItsOwnDirection) {
    ReportTextStyle style;
    const QString english = QStringLiteral("See you there :)");
    const QString arabic = QString::fromUtf8("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7");
    for (const QString& lineBreak : {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")}) {
        EXPECT_EQ(ReportTextLayout::lineCount(arabic + lineBreak + english, style, 300), 2);
        const QImage both = drawn(arabic + lineBreak + english, style);
        // Drawn alone, moved up by one line: the same pixels as the second line.
        const QImage alone = drawn(QStringLiteral("x\n") + english, style);
        // The band of the second line below the reach of the first one's descenders.
        const QRect secondLine(0, int(style.gaps.top() + style.linePitch()) + 5, 300,
                               int(style.linePitch()) - 5);
        EXPECT_EQ(both.copy(secondLine), alone.copy(secondLine)) << lineBreak.size();
    }
    EXPECT_EQ(ReportTextLayout::lineCount(QString(), style, 300), 0);
    EXPECT_EQ(ReportTextLayout::lineCount(QStringLiteral("a\n\nb"), style, 300), 3);
}

} // namespace
