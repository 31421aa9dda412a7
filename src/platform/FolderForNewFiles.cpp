#include "platform/FolderForNewFiles.h"

#include "platform/LocalPath.h"
#include "platform/NewFileSystem.h"

#include <QDir>

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

const wchar_t* native(const QString& path) {
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

} // namespace

// An exclusive create and a move without replacing never follow a link that exists.
FolderForNewFiles::FolderForNewFiles(const QString& folder) : m_folder(QDir::toNativeSeparators(folder)) {
    const DWORD attributes = GetFileAttributesW(native(m_folder));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        m_openError = ENOENT;
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        m_openError = ENOTDIR;
}

FolderForNewFiles::~FolderForNewFiles() {
    closeAndRemove({});
}

int FolderForNewFiles::create(const QString& name) {
    const QString path = m_folder + QLatin1Char('\\') + name;
    m_file =
        _wopen(native(path), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    return m_file >= 0 ? 0 : errno;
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

int FolderForNewFiles::renameNoReplace(const QString& from, const QString& to) {
    const QString target = m_folder + QLatin1Char('\\') + to;
    const int error = NewFileSystem::renameNoReplace(m_folder + QLatin1Char('\\') + from, target);
    // What a folder of that name answers.
    if (error == EACCES && NewFileSystem::exists(target))
        return EEXIST;
    return error;
}

void FolderForNewFiles::closeAndRemove(const QString& name) {
    if (m_file >= 0) {
        _close(m_file);
        m_file = -1;
    }
    if (!name.isEmpty())
        _wunlink(native(m_folder + QLatin1Char('\\') + name));
}

#else

FolderForNewFiles::FolderForNewFiles(const QString& folder) : m_folder(folder) {
    // The folder itself may be reached through a link: the user named it.
    m_folderFd = ::open(encodeLocalPath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        m_openError = errno;
}

FolderForNewFiles::~FolderForNewFiles() {
    closeAndRemove({});
    if (m_folderFd >= 0) {
        // The new names are on the disk, not only the files' bytes.
        ::fsync(m_folderFd);
        ::close(m_folderFd);
    }
}

int FolderForNewFiles::create(const QString& name) {
    // O_EXCL makes a new file or fails; it never follows a link.
    m_file = ::openat(m_folderFd, name.toUtf8().constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return m_file >= 0 ? 0 : errno;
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

int FolderForNewFiles::renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = from.toUtf8();
    const QByteArray target = to.toUtf8();
    int rc = ::renameat2(m_folderFd, source.constData(), m_folderFd, target.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: a hard link fails on a taken name too.
        rc = ::linkat(m_folderFd, source.constData(), m_folderFd, target.constData(), 0);
        if (rc == 0)
            ::unlinkat(m_folderFd, source.constData(), 0);
    }
    return rc == 0 ? 0 : errno;
}

void FolderForNewFiles::closeAndRemove(const QString& name) {
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
    }
    if (!name.isEmpty())
        ::unlinkat(m_folderFd, name.toUtf8().constData(), 0);
}

#endif
