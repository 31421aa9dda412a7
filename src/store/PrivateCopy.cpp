#include "store/PrivateCopy.h"

#include "platform/LocalPath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// A WAL file starts with a 32-byte header; each frame adds a page after it.
constexpr qint64 kWalHeaderBytes = 32;

QString walPath(const QString& path) {
    return path + QStringLiteral("-wal");
}

// Copies the regular file `from` to the new file `to`. False with `error` set
// on failure.
bool copyFile(const QString& from, const QString& to, QString* error) {
    QFile in;
    if (!openRegularFile(in, from, QIODevice::ReadOnly, error))
        return false;
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = out.errorString();
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0) {
            *error = in.errorString();
            return false;
        }
        if (read == 0)
            break;
        if (out.write(buffer.constData(), read) != read) {
            *error = out.errorString();
            return false;
        }
    }
    if (!out.flush()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

// The places a private copy's folder is made in, the first that works.
QStringList places() {
    return {QStandardPaths::writableLocation(QStandardPaths::CacheLocation), QDir::tempPath()};
}

const QString kFolderPrefix = QStringLiteral("source-");
const QString kLockName = QStringLiteral("in-use.lock");

std::unique_ptr<QTemporaryDir> newFolder() {
    for (const QString& place : places()) {
        if (place.isEmpty() || !QDir().mkpath(place))
            continue;
        auto folder = std::make_unique<QTemporaryDir>(place + QLatin1Char('/') + kFolderPrefix +
                                                      QStringLiteral("XXXXXX"));
        if (folder->isValid())
            return folder;
    }
    return nullptr;
}

} // namespace

bool isWalDatabase(const QString& path) {
    QFile file;
    if (!openRegularFile(file, path, QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

bool hasWalFrames(const QString& path) {
    QFile file;
    return openRegularFile(file, walPath(path), QIODevice::ReadOnly) && file.size() > kWalHeaderBytes;
}

std::unique_ptr<PrivateCopy> PrivateCopy::makeFolder(QString* error) {
    std::unique_ptr<PrivateCopy> copy(new PrivateCopy);
    copy->m_folder = newFolder();
    if (!copy->m_folder) {
        *error = QStringLiteral("no folder of Quillet's own could be made to read a copy in");
        return nullptr;
    }
    // Held while the copy is read: a folder whose lock no living Quillet holds
    // was left by one that was killed, and the next start removes it.
    copy->m_lock = std::make_unique<QLockFile>(copy->m_folder->filePath(kLockName));
    copy->m_lock->setStaleLockTime(0);
    if (!copy->m_lock->tryLock(0)) {
        *error = QStringLiteral("no folder of Quillet's own could be made to read a copy in");
        return nullptr;
    }
    return copy;
}

QString PrivateCopy::filePath(const QString& name) const {
    return m_folder->filePath(name);
}

std::unique_ptr<PrivateCopy> PrivateCopy::make(const QString& path, QString* error) {
    std::unique_ptr<PrivateCopy> copy = makeFolder(error);
    if (!copy)
        return nullptr;
    copy->m_path = copy->filePath(QStringLiteral("copy.db"));
    QString reason;
    if (!copyFile(path, copy->m_path, &reason) || !copyFile(walPath(path), walPath(copy->m_path), &reason)) {
        *error = QStringLiteral("a copy could not be made to read it: ") + reason;
        return nullptr;
    }
    return copy;
}

PrivateCopy::~PrivateCopy() {
    // Unlocked before the folder goes, so that nothing is left in it.
    if (m_lock)
        m_lock->unlock();
}

int removeAbandonedPrivateCopies(qint64 unlockedForSeconds) {
    int removed = 0;
    for (const QString& place : places()) {
        if (place.isEmpty())
            continue;
        const QFileInfoList folders = QDir(place).entryInfoList(
            {kFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& folder : folders) {
            if (folder.isSymLink())
                continue;
            const QString lockPath = QDir(folder.absoluteFilePath()).filePath(kLockName);
            // A folder with no lock yet may be one another Quillet is making
            // right now; it is left until it is old enough to be sure.
            if (!QFileInfo::exists(lockPath) &&
                folder.lastModified().secsTo(QDateTime::currentDateTime()) < unlockedForSeconds)
                continue;
            // A lock whose process has ended is stale and taken over; one held
            // by a living Quillet is not.
            QLockFile lock(lockPath);
            lock.setStaleLockTime(0);
            if (!lock.tryLock(0))
                continue;
            lock.unlock();
            if (QDir(folder.absoluteFilePath()).removeRecursively())
                ++removed;
        }
    }
    return removed;
}
