#pragma once

#include <QDataStream>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

// A text object as placed on a prepared page. `rect` is the visible box in
// units from the paper's top-left corner; `textOffset` is how far the text
// starts above it (the continuation of a tall object on a later page).
// `style` indexes the report's style table.
//
// An object taller than a page keeps on each page it spans only the lines
// that page draws (`text` then starts at a line start of the full text, and
// `textOffset` is counted from that line), laid out exactly as the full
// layout puts them there. Each line belongs to one page only, the one its
// top edge falls on, and [shownStart, shownEnd) is this page's part of the
// text (-1: to its end), which the exports and Find read.
struct PreparedObject {
    QRectF rect;
    double textOffset = 0;
    quint16 style = 0;
    QString text;
    qsizetype shownStart = 0;
    qsizetype shownEnd = -1;

    bool showsPart() const { return shownStart != 0 || shownEnd != -1; }
    QString shownText() const {
        return showsPart() ? text.mid(shownStart, (shownEnd < 0 ? text.size() : shownEnd) - shownStart)
                           : text;
    }
};

// One finished page: its paper and the text objects on it, nothing else.
struct PreparedPage {
    QSizeF size;       // units
    QMarginsF margins; // units
    std::vector<PreparedObject> objects;
};

QDataStream& operator<<(QDataStream& out, const PreparedObject& object);
QDataStream& operator>>(QDataStream& in, PreparedObject& object);
QDataStream& operator<<(QDataStream& out, const PreparedPage& page);
QDataStream& operator>>(QDataStream& in, PreparedPage& page);
