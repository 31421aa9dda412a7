#pragma once

#include <QColor>
#include <QDataStream>
#include <QFont>
#include <QMarginsF>
#include <QString>

// How a text object looks: everything but its place and its text. Prepared
// pages keep one table of distinct styles and let each object point into it.
struct ReportTextStyle {
    QString fontFamily = QStringLiteral("Arial");
    double fontSize = 10; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    QColor color = QColor(0, 0, 0);
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;
    bool clipped = true;
    QMarginsF gaps{2, 1, 2, 1}; // inner gaps between the box and its text
    double lineSpacing = 2;     // extra space below every line

    // The character height in units: the font size at 96 dots per inch.
    double charHeight() const;
    // The distance from one line's top to the next one's.
    double linePitch() const { return charHeight() + lineSpacing; }

    // The font to lay the text out with. Families missing on this system are
    // replaced by metric-compatible ones (Liberation Sans for Arial), so text
    // breaks into the same lines everywhere.
    QFont font() const;

    bool operator==(const ReportTextStyle& other) const;
    bool operator!=(const ReportTextStyle& other) const { return !(*this == other); }
};

QDataStream& operator<<(QDataStream& out, const ReportTextStyle& style);
QDataStream& operator>>(QDataStream& in, ReportTextStyle& style);
