/*
 * Moves a prepared page onto new paper and margins without rebuilding it.
 */
#include "report/PreparedPageLayout.h"

#include "report/PreparedPage.h"
#include "report/ReportPage.h"

PreparedPage PreparedPageLayout::reshaped(const PreparedPage& page, const ReportPage& settings) {
    PreparedPage result = page;
    result.size = settings.sizeUnits();
    result.margins = settings.marginsUnits();
    // Objects move by the change in the left and top margins, so margins 10→15 move them 5 right;
    // right and bottom margins move nothing.
    const QPointF shift(result.margins.left() - page.margins.left(),
                        result.margins.top() - page.margins.top());
    for (PreparedObject& o : result.objects)
        o.rect.translate(shift);
    return result;
}
