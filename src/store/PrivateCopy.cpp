#include "store/PrivateCopy.h"

#include "text/LocalPath.h"

#include <QDir>
#include <QFile>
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

std::unique_ptr<QTemporaryDir> makeFolder() {
    const QStringList places = {QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                                QDir::tempPath()};
    for (const QString& place : places) {
        if (place.isEmpty() || !QDir().mkpath(place))
            continue;
        auto folder = std::make_unique<QTemporaryDir>(place + QStringLiteral("/source-XXXXXX"));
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

std::unique_ptr<PrivateCopy> PrivateCopy::make(const QString& path, QString* error) {
    std::unique_ptr<PrivateCopy> copy(new PrivateCopy);
    copy->m_folder = makeFolder();
    if (!copy->m_folder) {
        *error = QStringLiteral("no folder of Quillet's own could be made to read a copy in");
        return nullptr;
    }
    copy->m_path = copy->m_folder->filePath(QStringLiteral("copy.db"));
    QString reason;
    if (!copyFile(path, copy->m_path, &reason) || !copyFile(walPath(path), walPath(copy->m_path), &reason)) {
        *error = QStringLiteral("a copy could not be made to read it: ") + reason;
        return nullptr;
    }
    return copy;
}

PrivateCopy::~PrivateCopy() = default;
