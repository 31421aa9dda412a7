#pragma once

#include <QString>

#include <memory>

class QLockFile;
class QTemporaryDir;

// A database in WAL mode keeps its newest committed rows in the -wal file
// beside it until they are copied back, and reading them needs a -shm file
// that SQLite makes in the same folder. Where that folder must not be
// written (a file handed to us for conversion) or cannot be (a read-only
// medium), the database and its -wal are copied into a folder of Quillet's
// own and read there; the copy goes when it does.

// Bytes 18 and 19 of the header are 2 for a database in WAL mode.
bool isWalDatabase(const QString& path);
// The -wal file beside `path` holds more than its header: rows may be there.
bool hasWalFrames(const QString& path);

class PrivateCopy {
public:
    // Copies `path` and its -wal file into a new folder in Quillet's cache
    // folder (the system's temporary folder when that cannot be written).
    // Returns null and says why in `error` when no copy can be made.
    static std::unique_ptr<PrivateCopy> make(const QString& path, QString* error);
    // An empty folder of the same kind, for files of Quillet's own making
    // that are read there (the clear copy of an encrypted source): only the
    // user may enter it, and it goes as a copy's does, also when a killed
    // Quillet left it.
    static std::unique_ptr<PrivateCopy> makeFolder(QString* error);
    ~PrivateCopy(); // removes the folder and everything in it
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    // The copy of the database; its -wal is beside it.
    const QString& path() const { return m_path; }
    // A file `name` in the folder.
    QString filePath(const QString& name) const;

private:
    PrivateCopy() = default;

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
};

// Removes the folders of private copies that a Quillet killed while reading
// them left behind: those whose lock no running process holds, and those
// without a lock that have not changed for `unlockedForSeconds`. Returns how
// many went. Run once at start.
int removeAbandonedPrivateCopies(qint64 unlockedForSeconds = 600);
