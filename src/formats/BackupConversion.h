#pragma once

#include "formats/SourceKind.h"
#include "formats/iphone/BackupKeys.h"
#include "formats/reading/SourceReader.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class BackupFile;
class IphoneBackup;

// A conversion's outcome: what the reader counted, and how it ended.
struct ConversionResult : SourceCounts {
    enum class Status {
        Done,      // the new backup is complete and has its name
        Truncated, // the source ends early; the messages before that are written (see below)
        Cancelled, // cancel() was called; nothing is left behind
        Failed,    // `error` says why; nothing is left behind
    };
    Status status = Status::Failed;
    SourceKind source = SourceKind::Unsupported;
    // Failed: the reason. Truncated: where the file ends and how many
    // messages were read, as one sentence.
    QString error;

    // What went wrong with the contact files given (ContactFiles), as notes.
    QStringList contactNotes;

    // The above as short sentences for the person at the screen ("3 messages
    // have no readable date"), in a fixed order; empty when all is well.
    QStringList notes() const;
};

// "the file ends early at line L, column C; N messages were read before it"
QString endsEarly(const SourceCounts& counts);

// Makes a Quillet backup from the phone's own message database, an XML
// backup, an iPhone's message database or an iPhone backup folder.
//
// run() does all the work on the calling thread and blocks until it is done;
// it touches no QObject and needs no event loop, so the window runs it on a
// worker thread (QtConcurrent::run, std::thread) and keeps the object alive
// until it returns. The progress callback is called on that same thread, at
// most about a thousand times, with the fraction done from 0 to 1; forward it
// to the window with a queued call. cancel() may be called from any thread at
// any time; the work stops within a few milliseconds and run() returns
// Cancelled after removing what it wrote.
//
// The destination must not exist: it is never replaced. The backup is
// written under a temporary name in the destination's folder and gets its
// name at the end; the source is opened read-only and never changed.
class BackupConversion {
public:
    enum class OnTruncation {
        Keep, // give the messages read before the end their file at once (the command line)
        Hold, // keep them under the temporary name until keepHeld() or discardHeld() (the window asks first)
    };

    BackupConversion(QString source, QString destination);
    ~BackupConversion(); // discards a held backup that was not kept
    BackupConversion(const BackupConversion&) = delete;
    BackupConversion& operator=(const BackupConversion&) = delete;

    void setProgressCallback(std::function<void(double)> callback) { m_progress = std::move(callback); }
    void setOnTruncation(OnTruncation policy) { m_onTruncation = policy; }
    // The backup is a merge's step (BackupFile::setStaging()): left in the
    // order read, and not synced.
    void setStaging() { m_staging = true; }
    // vCard files and the phone's contacts2.db to take people's names and
    // pictures from. Unless set, a phone database's conversion reads the
    // contacts2.db beside it (contactFilesBeside()), saying so in a note.
    void setContactFiles(QStringList files) {
        m_contactFiles = std::move(files);
        m_contactFilesSet = true;
    }

    // The password (UTF-8) of an encrypted iPhone backup (SourceInfo::encrypted).
    // It is wiped once the backup is open, and with this object.
    void setPassword(QByteArrayView utf8) {
        m_password = iphone::SecretBytes(utf8.data(), std::size_t(utf8.size()));
    }

    // An encrypted iPhone backup folder already opened with its password
    // (the window asks for it, and makes the key, before the conversion):
    // read in place of opening the source again. Its clear files go with
    // this object.
    void setOpenedBackup(std::unique_ptr<IphoneBackup> backup);

    ConversionResult run();
    void cancel() { m_cancel.store(true, std::memory_order_relaxed); }

    // After a Truncated result under OnTruncation::Hold: keepHeld() gives the
    // backup its name (false with `error` set when that fails, and nothing is
    // left behind); discardHeld() removes it.
    bool keepHeld(QString* error = nullptr);
    void discardHeld();

private:
    void report(double fraction);
    // The file a source's messages are read from (an iPhone backup's sms.db), hashed and recorded;
    // `name`, for a file inside a folder, gets the folder's name and its path there.
    // An iPhone backup folder is opened here, once, and kept in `backup`
    // for the reading: its clear files go when it does.
    QString messageFile(SourceKind kind, QString& name, std::unique_ptr<IphoneBackup>& backup);
    QStringList addContacts(BackupFile& out, SourceKind kind);

    QString m_source;
    QString m_destination;
    std::function<void(double)> m_progress;
    OnTruncation m_onTruncation = OnTruncation::Keep;
    QStringList m_contactFiles;
    bool m_contactFilesSet = false;
    bool m_staging = false;
    std::atomic<bool> m_cancel{false};
    iphone::SecretBytes m_password;
    std::unique_ptr<IphoneBackup> m_opened;
    std::unique_ptr<BackupFile> m_held;
    double m_reported = -1;
    double m_finishFrom = 0.99; // the share of the progress done when the final sort begins
};
