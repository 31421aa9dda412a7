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
    // Set when the event leaves the band at least as tall as the object's
    // top plus the height its text needs, less a unit of rounding, as a
    // rule that grows the band to its text does. While a long text of such
    // an object is still being measured, the builder can then tell that its
    // block will not fit the space left on the page, and finishes that page
    // at once instead of after the whole text.
    bool bandHoldsText = false;

    // The height the current text needs at the current width.
    double calcHeight() const;
};
