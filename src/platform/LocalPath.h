#pragma once

#include <QByteArray>
#include <QString>

// File names as the system holds them. On Linux a name is any bytes, and not
// every name is UTF-8: a name copied from an old disk may hold Latin-1 bytes.
// Qt turns such a byte into U+FFFD and cannot find the file again, so paths
// that must reach exactly that file (the command line's files, a conversion's
// source and destination) pass through these two instead. A byte that is not
// part of valid UTF-8 is held as the lone surrogate U+DC00 + byte, which no
// valid UTF-8 can produce, so the round trip is exact. On Windows names are
// UTF-16 already and these are UTF-8, what SQLite takes there too.
QString decodeLocalPath(const QByteArray& bytes);
QByteArray encodeLocalPath(const QString& path);

// What these look at and unlink() go through the UTF-16 calls on Windows:
// the 8-bit ones there take the ANSI code page, which cannot hold every name.
int unlinkLocalPath(const QString& path);

// 0 when `path` is a folder (or a link to one); else an errno value: why it
// cannot be looked at, or ENOTDIR when it is something else.
int notAFolderError(const QString& path);

// Whether the file's mode gives no one the right to write it. The mode, not
// an access check: root passes every check, and must still leave alone a
// file its owner protected.
bool isWriteProtected(const QString& path);

// What a name (encodeLocalPath()) is without following a link at its end:
// a regular file that lies where its name says, a link whose whole path must
// be resolved to know, or nothing Quillet reads. Windows, where Quillet
// follows no link by itself, always answers Resolve.
enum class NameLook { Missing, File, Resolve };
NameLook lookAtName(const QByteArray& path);

// The path in UTF-8 for a message, each undecodable byte shown as U+FFFD.
QString displayLocalPath(const QString& path);

#include <QIODevice>

class QFile;

// Why `path` is not a file Quillet can read, or empty when it is a regular
// file (or a link to one): "no file at this path", "permission denied", "a
// folder, not a file", "a named pipe (FIFO), not a file", ... Reading a pipe
// or a device would wait for ever or never end.
QString whyNotARegularFile(const QString& path);

// Makes the folder at `path` and those above it that are missing. Empty on
// success, else why not ("permission denied", ...).
QString makeFolders(const QString& path);

// Opens exactly the file at `path` for reading (`mode` holds ReadOnly and
// perhaps Unbuffered), and only when it is a regular file: a pipe put there meanwhile is neither waited for
// nor read. On failure `error` (when given) says why, as whyNotARegularFile() does.
bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error = nullptr);

// The same, and only when the file opened lies inside `folder`: a link on the
// way (the file's own or a folder's) may lead anywhere in it, never out. A
// source names files inside the folder the user gave, and a link there must
// not make Quillet read what lies elsewhere. The file opened is the one
// checked, so a link changed meanwhile leads nowhere either. `real`, when
// given, gets the file's path with every link resolved, for a reader that
// opens files by name (SQLite).
bool openRegularFileInside(QFile& file, const QString& path, const QString& folder, QIODevice::OpenMode mode,
                           QString* error = nullptr, QString* real = nullptr);
