#pragma once

#include <QString>

// A new file that is written by its path (SQLite writes a backup so): the
// steps of FolderForNewFiles, each for a path, and what writing by path
// needs besides. Errors are errno values.
namespace NewFileSystem {

// Whether anything has that name (a symbolic link counts, whether or not it
// points anywhere).
bool exists(const QString& path);

// Creates an empty file that did not exist, with the permissions any new
// file of the user gets. 0, or EEXIST when the name is taken, or another error.
int createExclusive(const QString& path);

// Writes what the system holds of the file, or of the folder's entries, to
// the disk; a failure is not reported, as the data is already written.
void syncFile(const QString& path);
void syncFolder(const QString& path);
// Starts writing to the disk what the system holds of the file, without
// waiting for it: the syncFile() at the end of a large file then has little
// left to wait for. Where the system has no such call, nothing.
void startWriting(const QString& path);

// Gives the file `from` the name `to` unless something already has that
// name: 0, or EEXIST, or another error. Both are in one folder, as a
// temporary file is beside its destination; else EXDEV.
int renameNoReplace(const QString& from, const QString& to);

} // namespace NewFileSystem
