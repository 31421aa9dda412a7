#pragma once

#include <QString>
#include <QStringList>

// What writing a new file by its path needs besides FolderForNewFiles, which
// makes and names it (SQLite writes a backup by its path).
namespace NewFileSystem {

// Whether anything has that name (a symbolic link counts, whether or not it
// points anywhere).
bool exists(const QString& path);

// Writes what the system holds of the file to the disk; a failure is not
// reported, as the data is already written.
void syncFile(const QString& path);
// The same for several files, at once where the system can: on Linux one
// sync of the file system they are on (they are on one), on Windows each.
void syncFiles(const QStringList& paths);
// Starts writing to the disk what the system holds of the file, without
// waiting for it: the syncFile() at the end of a large file then has little
// left to wait for. Where the system has no such call, nothing.
void startWriting(const QString& path);
// The same for a file open for writing, by its descriptor.
void startWriting(int descriptor);

} // namespace NewFileSystem
