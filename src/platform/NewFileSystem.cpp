/*
 * Gives the file operations needed around writing new files by path: whether a name exists,
 * flushing files to disk, and starting write-back early. Windows uses wide Win32 calls on native
 * separators; elsewhere names go through encodeLocalPath(), so undecodable bytes reach the right
 * file. Calling startWriting() during writing and syncFile() or syncFiles() at the end leaves the
 * final flush less to wait for.
 */
#include "platform/NewFileSystem.h"

#include "platform/FolderForNewFiles.h"
#include "platform/LocalPath.h"

#include <QFileInfo>

#include <cerrno>

#ifdef _WIN32

#include <QDir>

#include <windows.h>

namespace {

const wchar_t* native(const QString& path) {
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

} // namespace

bool NewFileSystem::exists(const QString& path) {
    return GetFileAttributesW(native(QDir::toNativeSeparators(path))) != INVALID_FILE_ATTRIBUTES;
}

void NewFileSystem::syncFile(const QString& path) {
    // FlushFileBuffers() needs a handle opened for writing. Sharing read and write lets the open
    // succeed while others hold the file open.
    const HANDLE file = CreateFileW(native(QDir::toNativeSeparators(path)), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(file);
    CloseHandle(file);
}

void NewFileSystem::syncFiles(const QStringList& paths) {
    for (const QString& path : paths)
        syncFile(path);
}

// Windows writes behind on its own; FlushFileBuffers() waits for the rest.
void NewFileSystem::startWriting(const QString&) {}
void NewFileSystem::startWriting(int) {}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool NewFileSystem::exists(const QString& path) {
    struct stat info;
    // lstat() does not follow the link, so a dangling link still counts as existing.
    return ::lstat(encodeLocalPath(path).constData(), &info) == 0;
}

void NewFileSystem::syncFile(const QString& path) {
    // A failure to open or to sync is not reported, as the header allows.
    const int fd = ::open(encodeLocalPath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void NewFileSystem::syncFiles(const QStringList& paths) {
#ifdef __linux__
    // One sync of the file system costs one journal commit; a sync of each
    // file would cost one each.
    if (paths.isEmpty())
        return;
    // Only the first path is opened: syncfs() flushes its whole file system, which holds all of
    // them.
    const int fd = ::open(encodeLocalPath(paths.front()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
#else
    for (const QString& path : paths)
        syncFile(path);
#endif
}

void NewFileSystem::startWriting(const QString& path) {
    const int fd = ::open(encodeLocalPath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    startWriting(fd);
    ::close(fd);
}

void NewFileSystem::startWriting(int descriptor) {
#ifdef __linux__
    ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(descriptor);
#endif
}

#endif
