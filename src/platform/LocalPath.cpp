/*
 * Converts file names between the bytes the system holds and QString without loss, and inspects
 * and opens paths so that only regular files are read. On Unix, decodeLocalPath() keeps runs of
 * valid UTF-8 and turns each other byte into a lone low surrogate, which encodeLocalPath() turns
 * back into that byte; on Windows both are plain UTF-8. whyNotARegularFile(), notAFolderError()
 * and isWriteProtected() share modeOf(), which stats the name in its encoded or wide form.
 * openRegularFile() and openRegularFileInside() both go through openChecked(), which on Unix opens
 * first and then checks the opened descriptor, so the file checked is the file read.
 */
#include "platform/LocalPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// An escape is kEscapeBase plus the byte. A byte below 0x80 is always valid UTF-8 on its own, so
// only 0xDC80 to 0xDCFF occur, the range isEscape() tests.
constexpr char16_t kEscapeBase = 0xDC00;

#ifndef Q_OS_WIN
// The length of the valid UTF-8 sequence at `i`, or 0.
int validSequence(const QByteArray& bytes, qsizetype i) {
    const auto at = [&bytes](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;
    int length = 0;
    // low and high bound only the second byte; any later continuation byte takes the whole 0x80 to
    // 0xBF. The narrower bounds for the leads 0xE0, 0xED, 0xF0 and 0xF4 reject overlong forms,
    // surrogates and values past U+10FFFF, as in the UTF-8 standard's table.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and 0xF5 upwards never start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the name is invalid: its lead byte is escaped, and the
    // bytes after it are then examined one at a time.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char c = at(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}
#endif

bool isEscape(char16_t c) {
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

} // namespace

#ifdef Q_OS_WIN

// Windows holds names in UTF-16, and SQLite takes them in UTF-8 on every
// system; the C library's 8-bit calls, which would take the ANSI code page,
// are made through statLocalPath() and unlinkLocalPath().
QString decodeLocalPath(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

QByteArray encodeLocalPath(const QString& path) {
    return path.toUtf8();
}

namespace {

// stat() of a path, its mode alone: 0, or -1 with errno.
int modeOf(const QString& path, unsigned& mode) {
    struct _stat64 wide {};
    // Qt paths use '/'; the wide call gets the native separators.
    if (::_wstat64(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), &wide) != 0)
        return -1;
    mode = wide.st_mode;
    return 0;
}

} // namespace

NameLook lookAtName(const QByteArray&) {
    return NameLook::Resolve;
}

int unlinkLocalPath(const QString& path) {
    return ::_wunlink(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
}

#else

namespace {

// stat() of a path, its mode alone: 0, or -1 with errno.
int modeOf(const QString& path, unsigned& mode) {
    struct stat info {};
    if (::stat(encodeLocalPath(path).constData(), &info) != 0)
        return -1;
    mode = info.st_mode;
    return 0;
}

} // namespace

NameLook lookAtName(const QByteArray& path) {
    // One lstat answers for most names: a regular file that is no link lies
    // where its name says; only a link needs the whole path resolved.
    struct stat info {};
    // lstat() does not follow a link at the end, so a link is seen as a link. A failing lstat(), a
    // folder, a pipe or a device all give Missing.
    if (::lstat(path.constData(), &info) != 0)
        return NameLook::Missing;
    if (S_ISREG(info.st_mode))
        return NameLook::File;
    return S_ISLNK(info.st_mode) ? NameLook::Resolve : NameLook::Missing;
}

int unlinkLocalPath(const QString& path) {
    return ::unlink(encodeLocalPath(path).constData());
}

QString decodeLocalPath(const QByteArray& bytes) {
    QString path;
    // Reserving one unit per byte is enough: each byte or sequence yields at most as many UTF-16
    // units as it has bytes.
    path.reserve(bytes.size());
    // Runs of valid UTF-8 are decoded at once; each byte between them becomes its escape.
    qsizetype i = 0;
    qsizetype run = 0;
    // For the bytes 'a', 0xE9, 'b': 'a' is valid and skipped; at 0xE9 the run "a" is decoded,
    // U+DCE9 is appended and run moves to 2; after the loop "b" is decoded, giving "a", U+DCE9,
    // "b".
    while (i < bytes.size()) {
        const int length = validSequence(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        path += QString::fromUtf8(bytes.constData() + run, i - run);
        path += QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[i])));
        run = ++i;
    }
    // The last run, which is the whole name when every byte was valid, is decoded after the loop.
    path += QString::fromUtf8(bytes.constData() + run, i - run);
    return path;
}

QByteArray encodeLocalPath(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype start = 0;
    // i runs one past the end, so that the text after the last escape is flushed too.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        // The low half of a surrogate pair is a character, not an escape.
        if (i < path.size() && (!isEscape(path[i].unicode()) || (i > 0 && path[i - 1].isHighSurrogate())))
            continue;
        // The text since the previous escape is encoded as UTF-8; an escape then adds its single
        // byte, so U+DCE9 gives back 0xE9.
        bytes += QStringView(path).mid(start, i - start).toUtf8();
        if (i < path.size())
            bytes += char(path[i].unicode() - kEscapeBase);
        start = i + 1;
    }
    return bytes;
}

#endif

QString displayLocalPath(const QString& path) {
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // This is the same test as in encodeLocalPath(): a unit in the escape range that follows a
        // high surrogate is the second half of a real character and is kept.
        if (isEscape(shown[i].unicode()) && (i == 0 || !shown[i - 1].isHighSurrogate()))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

namespace {

// ENOTDIR also counts as missing, because a file stands where a folder of the path should be.
// Other codes fall back to the C library's message, taken in the local 8-bit encoding.
QString reasonForErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("no file at this path");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENAMETOOLONG:
        return QStringLiteral("the path is too long");
    case ELOOP:
        return QStringLiteral("the path goes round in a loop of links");
    default:
        return QString::fromLocal8Bit(strerror(error));
    }
}

// Empty means a regular file, and every caller takes empty as success. On Windows only folders are
// named; any other mode that is not regular gets the generic text.
QString reasonForMode(unsigned mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("a folder, not a file");
#ifndef Q_OS_WIN
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe (FIFO), not a file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a file");
#endif
    return QStringLiteral("not a regular file");
}

} // namespace

QString whyNotARegularFile(const QString& path) {
    unsigned mode = 0;
    // errno is read right after modeOf() fails, before another call can change it.
    if (modeOf(path, mode) != 0)
        return reasonForErrno(errno);
    return reasonForMode(mode);
}

int notAFolderError(const QString& path) {
    unsigned mode = 0;
    if (modeOf(path, mode) != 0)
        return errno;
    // On Unix stat() follows links, so a link to a folder gives 0.
    return S_ISDIR(mode) ? 0 : ENOTDIR;
}

bool isWriteProtected(const QString& path) {
    unsigned mode = 0;
    // A failure to stat gives false, so a missing file is not write-protected. For example, mode
    // 0444 gives true and 0644 gives false.
    return modeOf(path, mode) == 0 && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

QString makeFolders(const QString& path) {
#ifdef Q_OS_WIN
    const std::filesystem::path native(path.toStdWString());
#else
    const QByteArray bytes = encodeLocalPath(path);
    // On Unix the path goes through encodeLocalPath(), so escaped bytes reach the system as they
    // were.
    const std::filesystem::path native(std::string(bytes.constData(), std::size_t(bytes.size())));
#endif
    std::error_code failure;
    // With an error_code, create_directories() reports a failure through `failure` instead of
    // throwing.
    std::filesystem::create_directories(native, failure);
    if (!failure)
        return {};
#ifdef Q_OS_WIN
    return QString::fromStdString(failure.message());
#else
    // ENOTDIR here means that a component of the path is a file, which gets its own message.
    if (failure.value() == ENOTDIR)
        return QStringLiteral("a file stands where a folder of the path should be");
    return reasonForErrno(failure.value());
#endif
}

namespace {

const char kLeadsOut[] = "a link leads from it out of its folder";

#ifdef Q_OS_WIN
bool isInside(const QString& real, const QString& folder) {
    QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    if (!canonical.endsWith(QLatin1Char('/')))
        canonical += QLatin1Char('/');
    return real.startsWith(canonical, Qt::CaseInsensitive);
}
#else
// The path of the file opened as `fd` with every link resolved, when the
// name `path` still leads to it; empty otherwise.
QByteArray realPathOf(int fd, const QByteArray& path) {
    // The device and inode of the open descriptor are compared with those of the resolved name. If
    // the name was switched to another file after open(), they differ and the result is empty,
    // which openChecked() reports as a change.
    struct stat opened {};
    struct stat named {};
    char* resolved = ::realpath(path.constData(), nullptr);
    QByteArray real;
    if (resolved && ::fstat(fd, &opened) == 0 && ::stat(resolved, &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        real = resolved;
    ::free(resolved);
    return real;
}

bool isInside(const QByteArray& real, const QString& folder) {
    // A folder that cannot be resolved holds nothing, so the answer is false.
    char* resolved = ::realpath(encodeLocalPath(folder).constData(), nullptr);
    if (!resolved)
        return false;
    QByteArray canonical(resolved);
    ::free(resolved);
    // The trailing slash keeps /a/bc from counting as inside /a/b, because /a/b/ is no prefix of
    // /a/bc.
    if (!canonical.endsWith('/'))
        canonical += '/';
    return real.startsWith(canonical);
}
#endif

// openRegularFile() and openRegularFileInside(), the latter with a folder.
bool openChecked(QFile& file, const QString& path, const QString* folder, QIODevice::OpenMode mode,
                 QString* error, QString* real) {
    QString reason;
#ifdef Q_OS_WIN
    // On Windows the file is checked by name, then opened by its canonical path. That path is the
    // one compared with the folder and given back in `real`.
    reason = whyNotARegularFile(path);
    QString name = path;
    if (reason.isEmpty() && folder) {
        name = QFileInfo(path).canonicalFilePath();
        if (!isInside(name, *folder))
            reason = QLatin1String(kLeadsOut);
    }
    if (reason.isEmpty()) {
        file.setFileName(name);
        if (!file.open(mode))
            reason = file.errorString();
        else if (real)
            *real = name;
    }
#else
    // O_NONBLOCK: opening a pipe with no writer would otherwise wait.
    const QByteArray bytes = encodeLocalPath(path);
    // The descriptor is always read-only; `mode` is applied only when the QFile takes it over.
    const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0) {
        reason = reasonForErrno(errno);
    } else if (::fstat(fd, &info) != 0) {
        reason = reasonForErrno(errno);
    } else {
        // fstat() on the descriptor, not stat() on the name, so the type checked belongs to the
        // file actually opened. A pipe found here is closed unread.
        reason = reasonForMode(info.st_mode);
    }
    QByteArray resolved;
    // Resolving is needed only for the folder check or for `real`; openRegularFile() skips it.
    if (reason.isEmpty() && (folder || real)) {
        resolved = realPathOf(fd, bytes);
        if (resolved.isEmpty())
            reason = QStringLiteral("the file changed while it was opened");
        else if (folder && !isInside(resolved, *folder))
            reason = QLatin1String(kLeadsOut);
    }
    // Non-blocking was needed only for open(): QFile's reads must block as usual. AutoCloseHandle
    // hands the descriptor to the QFile; when a check failed, it is closed below instead.
    if (reason.isEmpty()) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (!file.open(fd, mode, QFileDevice::AutoCloseHandle))
            reason = file.errorString();
        else if (real)
            *real = decodeLocalPath(resolved);
    } else if (fd >= 0) {
        ::close(fd);
    }
#endif
    // On success `error` is set to empty.
    if (error)
        *error = reason;
    return reason.isEmpty();
}

} // namespace

bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error) {
    return openChecked(file, path, nullptr, mode, error, nullptr);
}

bool openRegularFileInside(QFile& file, const QString& path, const QString& folder, QIODevice::OpenMode mode,
                           QString* error, QString* real) {
    return openChecked(file, path, &folder, mode, error, real);
}
