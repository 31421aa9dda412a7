#include "output/NewFilesInFolder.h"

#include "text/LocalPath.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

namespace {

// How many numbered names are tried for one file before giving up.
constexpr int kMaxNumber = 10000;

QString temporaryName() {
    return QStringLiteral(".quillet-%1.part")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// "name (2).jpg" for `number` 2; the first is the name itself.
QString numbered(const QString& name, int number) {
    if (number == 1)
        return name;
    const qsizetype at = extensionStart(name);
    return name.left(at) + QStringLiteral(" (%1)").arg(number) + name.mid(at);
}

QString writingError(int error) {
    switch (error) {
    case ENOSPC:
        return QStringLiteral("the disk is full");
#ifdef EDQUOT
    case EDQUOT:
        return QStringLiteral("the disk quota is used up");
#endif
    case EFBIG:
        return QStringLiteral("the file is larger than the system allows");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENOENT:
        return QStringLiteral("the folder is not there");
    case ENOTDIR:
        return QStringLiteral("not a folder");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace

qsizetype extensionStart(const QString& name) {
    constexpr qsizetype kMaxExtensionLength = 16;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1 || name.size() - dot > kMaxExtensionLength + 1 ||
        name.indexOf(QLatin1Char(' '), dot) >= 0)
        return name.size();
    return dot;
}

NewFilesInFolder::~NewFilesInFolder() {
    abandon();
#ifndef _WIN32
    if (m_folderFd >= 0) {
        // The new names are on the disk, not only the files' bytes.
        ::fsync(m_folderFd);
        ::close(m_folderFd);
    }
#endif
}

bool NewFilesInFolder::fail(int error) {
    m_error = writingError(error);
    abandon();
    return false;
}

bool NewFilesInFolder::begin() {
    abandon();
    if (!isOpen())
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = temporaryName();
        const int error = openTemporary(name);
        if (error == 0) {
            m_temporary = name;
            return true;
        }
        if (error != EEXIST)
            return fail(error);
    }
    return fail(EEXIST);
}

bool NewFilesInFolder::write(const char* data, std::int64_t size) {
    while (size > 0) {
        std::int64_t written = 0;
        if (const int error = writeSome(data, size, &written); error != 0)
            return fail(error);
        data += written;
        size -= written;
    }
    return true;
}

QString NewFilesInFolder::finish(const QString& name) {
    // Some file systems report a full disk only here.
    if (const int error = flushAndClose(); error != 0) {
        fail(error);
        return {};
    }
    // Numbering goes on from the number the name last got: many files of
    // one name are named in one pass, not by trying every taken number again.
    int& next = m_next[name];
    for (int tries = 0, number = std::max(next, 1); tries < kMaxNumber; ++tries, ++number) {
        const QString candidate = numbered(name, number);
        const int error = renameNoReplace(candidate);
        if (error == 0) {
            m_temporary.clear();
            next = number + 1;
            return candidate;
        }
        if (error != EEXIST) {
            fail(error);
            return {};
        }
    }
    fail(EEXIST);
    return {};
}

void NewFilesInFolder::abandon() {
    closeAndRemove();
    m_temporary.clear();
}

#ifdef _WIN32

namespace {

const wchar_t* native(const QString& path) {
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

} // namespace

// Windows has no calls relative to an open folder; a plain user cannot make
// links there, and an exclusive create and a move without replacing never
// follow one that exists.
NewFilesInFolder::NewFilesInFolder(const QString& folder) : m_folder(QDir::toNativeSeparators(folder)) {
    const DWORD attributes = GetFileAttributesW(native(m_folder));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        m_error = writingError(ENOENT);
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        m_error = writingError(ENOTDIR);
    else
        m_folderOk = true;
}

bool NewFilesInFolder::isOpen() const {
    return m_folderOk;
}

int NewFilesInFolder::openTemporary(const QString& name) {
    const QString path = m_folder + QLatin1Char('\\') + name;
    m_file =
        _wopen(native(path), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    return m_file >= 0 ? 0 : errno;
}

int NewFilesInFolder::writeSome(const char* data, std::int64_t size, std::int64_t* written) {
    const int n = _write(m_file, data, unsigned(std::min<std::int64_t>(size, 1 << 30)));
    *written = n;
    return n > 0 ? 0 : n < 0 ? errno : ENOSPC;
}

int NewFilesInFolder::flushAndClose() {
    const int flushed = _commit(m_file) == 0 ? 0 : errno;
    const int closed = _close(m_file) == 0 ? 0 : errno;
    m_file = -1;
    return flushed ? flushed : closed;
}

int NewFilesInFolder::renameNoReplace(const QString& to) {
    const QString target = m_folder + QLatin1Char('\\') + to;
    if (MoveFileExW(native(m_folder + QLatin1Char('\\') + m_temporary), native(target),
                    MOVEFILE_WRITE_THROUGH))
        return 0;
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
        // What a folder of that name answers.
        return GetFileAttributesW(native(target)) != INVALID_FILE_ATTRIBUTES ? EEXIST : EACCES;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

void NewFilesInFolder::closeAndRemove() {
    if (m_file >= 0) {
        _close(m_file);
        m_file = -1;
    }
    if (!m_temporary.isEmpty())
        _wunlink(native(m_folder + QLatin1Char('\\') + m_temporary));
}

#else

NewFilesInFolder::NewFilesInFolder(const QString& folder) : m_folder(folder) {
    // The folder itself may be reached through a link: the user named it.
    m_folderFd = ::open(encodeLocalPath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        m_error = writingError(errno);
}

bool NewFilesInFolder::isOpen() const {
    return m_folderFd >= 0;
}

int NewFilesInFolder::openTemporary(const QString& name) {
    // O_EXCL makes a new file or fails; it never follows a link.
    m_file = ::openat(m_folderFd, name.toUtf8().constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return m_file >= 0 ? 0 : errno;
}

int NewFilesInFolder::writeSome(const char* data, std::int64_t size, std::int64_t* written) {
    ssize_t n = 0;
    do {
        n = ::write(m_file, data, size_t(size));
    } while (n < 0 && errno == EINTR);
    *written = n;
    return n > 0 ? 0 : n < 0 ? errno : ENOSPC;
}

int NewFilesInFolder::flushAndClose() {
    const int flushed = ::fsync(m_file) == 0 ? 0 : errno;
    const int closed = ::close(m_file) == 0 || errno == EINTR ? 0 : errno;
    m_file = -1;
    return flushed ? flushed : closed;
}

int NewFilesInFolder::renameNoReplace(const QString& to) {
    const QByteArray source = m_temporary.toUtf8();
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

void NewFilesInFolder::closeAndRemove() {
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
    }
    if (!m_temporary.isEmpty())
        ::unlinkat(m_folderFd, m_temporary.toUtf8().constData(), 0);
}

#endif
