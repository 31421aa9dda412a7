#pragma once

#include "output/ExportPeriod.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

class BackgroundFileHash;
class ConversationReader;

// What an export says of itself before the conversation, so that whoever
// receives the file can tell what it is and where it came from.
struct ExportRecord {
    QString conversation; // names, as the heading has them
    QString numbers;      // a group's joined with ", "
    QString period;       // the first and last day shown
    int messages = 0;
    int attachments = 0;
    QString timeZone; // the zone of every time shown
    QString backupName;
    QString backupSha256; // lower-case hex; empty when the file could not be read
    struct Source {
        QString kind, name, sha256;
    };
    std::vector<Source> sources;
    QString version;    // Quillet's
    QString exportedAt; // local time with its offset from UTC, ISO 8601

    // The record as labelled lines, in the order a page shows them.
    std::vector<std::pair<QString, QString>> lines() const;
};

// The record of exporting `reader`'s conversation (reloaded) for `period`
// from the backup file at `backupPath`, but for the backup's SHA-256.
ExportRecord exportRecordBeforeHash(ConversationReader& reader, const ExportPeriod& period,
                                    const QString& backupPath);

// The same with the SHA-256 that `backupHash` works out (started early, so
// that it reads the file while the conversation is read). Nothing when
// `cancel` stopped the hashing.
std::optional<ExportRecord> makeExportRecord(ConversationReader& reader, const ExportPeriod& period,
                                             const QString& backupPath, BackgroundFileHash& backupHash,
                                             const std::atomic<bool>* cancel);
