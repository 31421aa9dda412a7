#pragma once

#include <QStringList>

#include <cstdint>
#include <functional>

class BackupFile;
class SourceDatabase;

struct PhoneCopyCounts {
    std::int64_t messages = 0;
    std::int64_t conversations = 0; // distinct thread_id values as the backup stores them
    std::int64_t undated = 0;       // rows whose date is missing or cannot be read
    bool datesInSeconds = false;    // every date was below 10^11, so seconds: they were scaled
};

// Copies table `sms` of the phone's own message database into `out` in one
// statement: thread_id as it is, date_text from date in the local time zone,
// read and status where the source has them, rows in date order (ties by the
// source's _id). `date` may be milliseconds, seconds (told by every date being
// below 10^11), a number written as text or an ISO 8601 text; a date that
// cannot be read is left out, date_text with it, and counted. `columns` are the source table's, as
// smsColumns() gives them. `progress` gets a fraction from 0 to 1. Throws ConversionError.
PhoneCopyCounts copyPhoneDatabase(const SourceDatabase& source, const QStringList& columns, BackupFile& out,
                                  const std::function<void(double)>& progress);
