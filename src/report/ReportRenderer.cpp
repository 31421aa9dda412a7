/*
 * Draws each object of a prepared page as text in its style. When the painter has a non-empty
 * clip, it skips objects lying wholly outside that clip.
 */
#include "report/ReportRenderer.h"

#include "report/PreparedReport.h"
#include "report/ReportTextLayout.h"

#include <QPainter>

void ReportRenderer::paintPage(const PreparedReport& report, const PreparedPage& page, QPainter& painter) {
    const QRectF visible = painter.clipBoundingRect();
    const bool culling = painter.hasClipping() && !visible.isEmpty();
    for (const PreparedObject& o : page.objects) {
        if (culling && !visible.intersects(o.rect))
            continue;
        ReportTextLayout::draw(painter, o.rect, o.text, report.style(o.style), o.textOffset);
    }
}
