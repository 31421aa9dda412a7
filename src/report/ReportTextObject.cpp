/*
 * Gives a text object the height its text needs at its current width.
 */
#include "report/ReportTextObject.h"

#include "report/ReportTextLayout.h"

double ReportTextObject::calcHeight() const {
    return ReportTextLayout::neededHeight(text, style, geometry.width());
}
