#pragma once

#include "formats/reading/SourceReader.h"

// The reader's entry (see SourceReader) for an iPhone: its message database
// (sms.db) at `source`, or a backup folder made by a computer, named by
// itself or its Manifest.db, whose message database and attachments are
// found through the manifest.
SourceCounts readIphone(const QString& source, BackupFile& out, const ReadProgress& progress,
                        const std::atomic<bool>& cancel);

class IphoneBackup;
// The same of a backup folder already open (an encrypted one, opened with its password).
SourceCounts readIphoneBackup(const IphoneBackup& backup, BackupFile& out, const ReadProgress& progress,
                              const std::atomic<bool>& cancel);
