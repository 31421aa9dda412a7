#pragma once

#include <QString>

// What a file handed to Quillet holds, told by its content, never its name.
enum class SourceKind {
    QuilletBackup,   // table sms with the columns the message query reads: opens as it is
    AndroidDatabase, // the phone's own message database: sms with date in ms, no date_text
    XmlBackup,       // an XML backup with root <smses>
    IphoneDatabase,  // an iPhone's message database (sms.db): table message with handle or msg_pieces
    IphoneBackup,    // an iPhone backup folder made by a computer, named by itself or its Manifest.db
    Unsupported,     // anything else; SourceInfo::reason says why
};

struct SourceInfo {
    SourceKind kind = SourceKind::Unsupported;
    // Why the file cannot be opened, for the details of the "Connecttion
    // failed" box: "file is not a database", "no table sms", "the table sms has
    // no column date_text", "the file is locked by another program", ...
    QString reason;
    // An iPhone backup made with a password: it is read only with that
    // password (BackupConversion::setPassword), and `reason` says so.
    bool encrypted = false;
};

// Looks into the file (or the folder) at `path` without changing it. Safe on
// any thread.
SourceInfo identifySource(const QString& path);

// "the phone's own message database", "an XML backup", ... for a sentence
// that offers to convert the file.
QString describeSourceKind(SourceKind kind);

// Where a backup made from `source` goes unless the user says otherwise:
// the same folder and name, ending in ".quillet.db"; for an iPhone backup
// folder (or its Manifest.db), beside the folder.
QString defaultBackupPath(const QString& source);
