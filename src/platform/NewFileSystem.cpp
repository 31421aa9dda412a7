#include "platform/NewFileSystem.h"

#include "platform/LocalPath.h"

#include <QFile>

#include <cerrno>

#ifdef _WIN32

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

const wchar_t* native(const QString& path) {
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

} // namespace

bool NewFileSystem::exists(const QString& path) {
    return GetFileAttributesW(native(QDir::toNativeSeparators(path))) != INVALID_FILE_ATTRIBUTES;
}

int NewFileSystem::createExclusive(const QString& path) {
    const int fd = _wopen(native(QDir::toNativeSeparators(path)), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return errno;
    _close(fd);
    return 0;
}

void NewFileSystem::syncFile(const QString& path) {
    const HANDLE file = CreateFileW(native(QDir::toNativeSeparators(path)), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(file);
    CloseHandle(file);
}

// Windows writes behind on its own; FlushFileBuffers() waits for the rest.
void NewFileSystem::startWriting(const QString&) {}

void NewFileSystem::giveUsualPermissions(const QString&) {}

// A rename on Windows is durable once MoveFileEx returns with
// MOVEFILE_WRITE_THROUGH; a folder has nothing of its own to flush.
void NewFileSystem::syncFolder(const QString&) {}

int NewFileSystem::renameNoReplace(const QString& from, const QString& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes it fail.
    if (MoveFileExW(native(QDir::toNativeSeparators(from)), native(QDir::toNativeSeparators(to)),
                    MOVEFILE_WRITE_THROUGH))
        return 0;
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return ENOENT;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

#else

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void syncPath(const QString& path, int flags) {
    const int fd = ::open(encodeLocalPath(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool NewFileSystem::exists(const QString& path) {
    struct stat info;
    return ::lstat(encodeLocalPath(path).constData(), &info) == 0;
}

int NewFileSystem::createExclusive(const QString& path) {
    // open() rather than QTemporaryFile, so that the file gets the
    // permissions the user's umask gives any new file, not 0600.
    const int fd = ::open(encodeLocalPath(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

void NewFileSystem::syncFile(const QString& path) {
    syncPath(path, O_RDONLY);
}

void NewFileSystem::startWriting(const QString& path) {
#ifdef __linux__
    const int fd = ::open(encodeLocalPath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
#else
    Q_UNUSED(path);
#endif
}

void NewFileSystem::syncFolder(const QString& path) {
    syncPath(path, O_RDONLY | O_DIRECTORY);
}

void NewFileSystem::giveUsualPermissions(const QString& path) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(path).constData(), 0666 & ~mask);
}

int NewFileSystem::renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = encodeLocalPath(from);
    const QByteArray target = encodeLocalPath(to);
    // RENAME_NOREPLACE fails, rather than replacing, a file that appeared at
    // the destination since the start; where the file system cannot do it, a
    // hard link does the same.
    int rc = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = ::link(source.constData(), target.constData());
        if (rc == 0)
            ::unlink(source.constData());
    }
    return rc == 0 ? 0 : errno;
}

#endif
