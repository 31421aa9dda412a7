#pragma once

#include "report/ReportBand.h"
#include "report/ReportPage.h"

#include <QString>

// A report as designed: one page holding one master data band. Building
// never changes it; each run works on its own copy of the band.
struct ReportDefinition {
    QString name;
    ReportPage page;
    ReportBand masterData;
};
