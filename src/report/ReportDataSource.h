#pragma once

#include <QString>

// The rows a master data band walks: a cursor with named fields. Errors are
// thrown as exceptions derived from std::exception.
class ReportDataSource {
public:
    virtual ~ReportDataSource() = default;

    virtual QString name() const = 0;
    // -1 for a field the source does not have.
    virtual int fieldIndex(const QString& field) const = 0;

    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    // The field of the current row as it is shown.
    virtual QString displayText(int field) const = 0;

    // Called between slices of work and when the run stops, so a source
    // that reads ahead can bring its visible cursor up to date then rather
    // than on every row.
    virtual void publishPosition() {}
};
