#pragma once

#include "report/ReportTextObject.h"

#include <QString>

#include <vector>

class ReportDataSource;

// A master data band: one instance (a block) per row of its data source.
// Objects are filled, and their events run, in the order they are listed.
struct ReportBand {
    QString name;
    double width = 0;
    double height = 0;
    ReportDataSource* dataSource = nullptr;
    std::vector<ReportTextObject> objects;

    ReportTextObject* object(const QString& objectName);
};
