#pragma once

#include "report/ReportTextStyle.h"

#include <QRectF>
#include <QString>

#include <functional>

struct ReportBand;

// A text object of a band. `geometry` is relative to the band's top-left
// corner, in units. The text is `text`, or the display text of the band's
// data field `dataField` when one is named.
struct ReportTextObject {
    // Runs after the object is filled for a row and before the band is
    // measured and placed; it may change the object and its band.
    using Event = std::function<void(ReportTextObject& self, ReportBand& band)>;

    QString name;
    QRectF geometry;
    ReportTextStyle style;
    QString text;
    QString dataField;
    int tag = 0;
    Event onAfterData;

    // The height the current text needs at the current width.
    double calcHeight() const;
};
