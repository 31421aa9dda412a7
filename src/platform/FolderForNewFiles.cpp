#include "platform/FolderForNewFiles.h"

#include "platform/LocalPath.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString FolderForNewFiles::filePath(const QString& name) const {
    return m_folder + QLatin1Char('/') + name;
}

int FolderForNewFiles::createTemporary(QString* name) {
    return createUnderTemporaryName(false, name);
}

int FolderForNewFiles::createTemporaryFolder(QString* name) {
    return createUnderTemporaryName(true, name);
}

int FolderForNewFiles::createUnderTemporaryName(bool folder, QString* name) {
    if (m_openError != 0)
        return m_openError;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        *name = QStringLiteral(".quillet-%1")
                    .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        if (!folder)
            *name += QStringLiteral(".part");
        error = folder ? createFolder(*name) : create(*name);
    }
    if (error != 0)
        name->clear();
    return error;
}

void FolderForNewFiles::removeFolder(const QString& name) {
    if (!name.isEmpty())
        QDir(filePath(name)).removeRecursively();
}

#ifdef _WIN32

namespace {

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

// An exclusive create and a move without replacing never follow a link that exists.
FolderForNewFiles::FolderForNewFiles(const QString& folder) : m_folder(folder) {
    const DWORD attributes = GetFileAttributesW(native(m_folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        m_openError = ENOENT;
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        m_openError = ENOTDIR;
}

FolderForNewFiles::~FolderForNewFiles() {
    close();
}

int FolderForNewFiles::create(const QString& name) {
    close();
    m_file = _wopen(native(filePath(name)).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    return m_file >= 0 ? 0 : errno;
}

int FolderForNewFiles::createFolder(const QString& name) {
    return _wmkdir(native(filePath(name)).c_str()) == 0 ? 0 : errno;
}

int FolderForNewFiles::writeSome(const char* data, std::int64_t size, std::int64_t* written) {
    const int n = _write(m_file, data, unsigned(std::min<std::int64_t>(size, 1 << 30)));
    *written = n;
    return n > 0 ? 0 : n < 0 ? errno : ENOSPC;
}

int FolderForNewFiles::flushAndClose() {
    const int flushed = _commit(m_file) == 0 ? 0 : errno;
    const int closed = _close(m_file) == 0 ? 0 : errno;
    m_file = -1;
    return flushed ? flushed : closed;
}

void FolderForNewFiles::close() {
    if (m_file >= 0)
        _close(m_file);
    m_file = -1;
}

int FolderForNewFiles::renameNoReplace(const QString& from, const QString& to) {
    const std::wstring target = native(filePath(to));
    // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes it fail; with
    // MOVEFILE_WRITE_THROUGH the new name is durable once it returns.
    if (MoveFileExW(native(filePath(from)).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // What a folder of that name answers.
        return GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES ? EEXIST : EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return ENOENT;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

void FolderForNewFiles::closeAndRemove(const QString& name) {
    close();
    if (!name.isEmpty())
        _wunlink(native(filePath(name)).c_str());
}

// A rename is durable once MoveFileEx returns with MOVEFILE_WRITE_THROUGH; a
// folder has nothing of its own to flush.
void FolderForNewFiles::sync() {}

#else

FolderForNewFiles::FolderForNewFiles(const QString& folder) : m_folder(folder) {
    // The folder itself may be reached through a link: the user named it.
    // O_PATH, where there is one, asks for no right to read the folder,
    // which making files in it does not need either.
#ifdef O_PATH
    constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    m_folderFd = ::open(encodeLocalPath(folder).constData(), kFolderFlags);
    if (m_folderFd < 0)
        m_openError = errno;
}

FolderForNewFiles::~FolderForNewFiles() {
    close();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

int FolderForNewFiles::create(const QString& name) {
    close();
    if (m_openError != 0)
        return m_openError;
    // O_EXCL makes a new file or fails; it never follows a link. 0666: the
    // permissions the user's umask gives any new file.
    m_file = ::openat(m_folderFd, encodeLocalPath(name).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return m_file >= 0 ? 0 : errno;
}

int FolderForNewFiles::createFolder(const QString& name) {
    return ::mkdirat(m_folderFd, encodeLocalPath(name).constData(), 0700) == 0 ? 0 : errno;
}

int FolderForNewFiles::writeSome(const char* data, std::int64_t size, std::int64_t* written) {
    ssize_t n = 0;
    do {
        n = ::write(m_file, data, size_t(size));
    } while (n < 0 && errno == EINTR);
    *written = n;
    return n > 0 ? 0 : n < 0 ? errno : ENOSPC;
}

int FolderForNewFiles::flushAndClose() {
    const int flushed = ::fsync(m_file) == 0 ? 0 : errno;
    const int closed = ::close(m_file) == 0 || errno == EINTR ? 0 : errno;
    m_file = -1;
    return flushed ? flushed : closed;
}

void FolderForNewFiles::close() {
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
}

int FolderForNewFiles::renameNoReplace(const QString& from, const QString& to) {
    if (m_openError != 0)
        return m_openError;
    const QByteArray source = encodeLocalPath(from);
    const QByteArray target = encodeLocalPath(to);
    int rc = ::renameat2(m_folderFd, source.constData(), m_folderFd, target.constData(), RENAME_NOREPLACE);
    if (rc == 0 || (errno != EINVAL && errno != ENOSYS))
        return rc == 0 ? 0 : errno;
    // A file system without RENAME_NOREPLACE. A hard link fails on a taken
    // name too. A folder cannot be linked: it gets the name by taking it
    // first with a folder of its own, which a rename may replace, as it
    // may only an empty folder.
    struct stat info;
    if (::fstatat(m_folderFd, source.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        if (::mkdirat(m_folderFd, target.constData(), 0700) != 0)
            return errno;
        if (::renameat(m_folderFd, source.constData(), m_folderFd, target.constData()) == 0)
            return 0;
        const int error = errno;
        ::unlinkat(m_folderFd, target.constData(), AT_REMOVEDIR);
        return error;
    }
    rc = ::linkat(m_folderFd, source.constData(), m_folderFd, target.constData(), 0);
    if (rc == 0)
        ::unlinkat(m_folderFd, source.constData(), 0);
    return rc == 0 ? 0 : errno;
}

void FolderForNewFiles::closeAndRemove(const QString& name) {
    close();
    if (!name.isEmpty() && m_folderFd >= 0)
        ::unlinkat(m_folderFd, encodeLocalPath(name).constData(), 0);
}

void FolderForNewFiles::sync() {
    if (m_folderFd < 0)
        return;
    const int fd = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

#endif
