#pragma once

#include <QString>

// The file operations that writing a new file (a backup, an export) needs and
// that each system does its own way. Errors are errno values.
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
// name: 0, or EEXIST, or another error.
int renameNoReplace(const QString& from, const QString& to);

// Gives the file at `path` (a name as Qt gives it, QFile::encodeName()) the
// permissions the user's umask gives any new file, where a temporary file
// was made for its owner only. Windows has no such modes: nothing.
void giveUsualPermissions(const QString& path);

} // namespace NewFileSystem
