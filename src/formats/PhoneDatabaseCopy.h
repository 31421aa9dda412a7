#pragma once

#include <QStringList>

#include <cstdint>
#include <functional>

class BackupFile;
class SourceDatabase;

struct PhoneCopyCounts {
    std::int64_t messages = 0;
    std::int64_t conversations = 0;
};

// Copies table `sms` of the phone's own message database into `out` in one
// statement: thread_id as it is, date_text from date in the local time zone,
// read and status where the source has them, rows in date order (ties by the
// source's _id). `columns` are the source table's, as smsColumns() gives
// them. `progress` gets a fraction from 0 to 1. Throws ConversionError.
PhoneCopyCounts copyPhoneDatabase(const SourceDatabase& source, const QStringList& columns, BackupFile& out,
                                  const std::function<void(double)>& progress);
