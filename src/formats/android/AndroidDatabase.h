#pragma once

#include "formats/reading/SourceReader.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

class BackupFile;
class SourceDatabase;

// What the copy counts beside what every reader does (SourceCounts: the
// messages, SMS and MMS; the conversations, distinct thread_id values as the
// backup stores them; dates missing, unreadable or in seconds; MMS texts cut
// to what `sms.body` may hold).
struct AndroidCopyCounts : SourceCounts {
    std::int64_t mms = 0;
};

// Copies table `sms` of the phone's own message database into `out` in one
// statement: thread_id as it is, date_text from date in the local time zone,
// read and status where the source has them, rows in date order (ties by the
// source's _id). `date` may be milliseconds, seconds (a date below 10^11, or
// every date of a file that keeps seconds), a number written as text or an ISO 8601 text; a date that
// cannot be read is left out, date_text with it, and counted. `columns` are the source table's, as
// smsColumns() gives them. `progress` gets a fraction from 0 to 1. Throws ConversionError.
//
// Each row's other fields go to message_info (source_table "sms", its _id,
// date_sent, seen, sub_id, service_center, subject, locked, error_code, and
// the rest as `extra`). The database's MMS (see AndroidMms) are merged into the
// same date order, after the SMS of the same millisecond; their part files
// are looked for beside `path`, the database file as the user named it.
// While `*cancel` is true the copy stops, inside a part's file too.
AndroidCopyCounts copyAndroidDatabase(const SourceDatabase& source, const QStringList& columns,
                                      BackupFile& out, const std::function<void(double)>& progress,
                                      const QString& path = {}, const std::atomic<bool>* cancel = nullptr);

// The reader's entry (see SourceReader): the phone's own message database at
// `source`, read through copyAndroidDatabase() with its MMS and part files.
SourceCounts readAndroidDatabase(const QString& source, BackupFile& out, const ReadProgress& progress,
                                 const std::atomic<bool>& cancel);
