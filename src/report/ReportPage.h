#pragma once

#include "report/ReportUnits.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The page of a report definition. Sizes and margins are in millimetres, as
// page settings are entered; the builder works in units.
struct ReportPage {
    QString name;
    QPageSize::PageSizeId paperSize = QPageSize::A4;
    QSizeF paperMm{210, 297}; // portrait width and height
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QMarginsF marginsMm{10, 10, 10, 10};

    QSizeF sizeUnits() const {
        const QSizeF mm = orientation == QPageLayout::Portrait ? paperMm : paperMm.transposed();
        return QSizeF(ReportUnits::fromMm(mm.width()), ReportUnits::fromMm(mm.height()));
    }
    QMarginsF marginsUnits() const {
        return QMarginsF(ReportUnits::fromMm(marginsMm.left()), ReportUnits::fromMm(marginsMm.top()),
                         ReportUnits::fromMm(marginsMm.right()), ReportUnits::fromMm(marginsMm.bottom()));
    }
    // The area inside the margins, in units from the paper's top-left corner.
    QRectF printableUnits() const {
        return QRectF(QPointF(0, 0), sizeUnits()).marginsRemoved(marginsUnits());
    }
};
