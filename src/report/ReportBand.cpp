/*
 * Returns the band's first object with that name, else null.
 */
#include "report/ReportBand.h"

ReportTextObject* ReportBand::object(const QString& objectName) {
    for (ReportTextObject& o : objects) {
        if (o.name == objectName)
            return &o;
    }
    return nullptr;
}
