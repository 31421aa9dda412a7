#pragma once

#include <QString>

#include <cstdint>

// A folder that new files are added to, one at a time, each made by an
// exclusive create and named by a rename that replaces nothing. On Linux the
// folder is held open and every name is relative to it, so a link put in its
// place meanwhile leads nowhere else; Windows has no calls relative to an
// open folder, and there a plain user cannot make links. Errors are errno
// values. Names are single names in the folder.
class FolderForNewFiles {
public:
    explicit FolderForNewFiles(const QString& folder);
    ~FolderForNewFiles(); // writes the folder's new names to the disk
    FolderForNewFiles(const FolderForNewFiles&) = delete;
    FolderForNewFiles& operator=(const FolderForNewFiles&) = delete;

    // 0 when the folder can take files, else why not.
    int openError() const { return m_openError; }

    // Makes the file `name`, which must not exist, and opens it for writing:
    // 0, EEXIST when the name is taken, or another error.
    int create(const QString& name);
    // Writes some of the bytes to the file open, at least one: 0 with
    // `written`, or an error.
    int writeSome(const char* data, std::int64_t size, std::int64_t* written);
    // Makes the open file's bytes durable and closes it: 0 or an error.
    int flushAndClose();
    // Gives the file `from` the name `to` unless something has that name: 0,
    // EEXIST when taken (by a file, a folder or a link), or another error.
    int renameNoReplace(const QString& from, const QString& to);
    // Closes the file open, if any, and removes `name` unless it is empty.
    void closeAndRemove(const QString& name);

private:
    QString m_folder;
    int m_openError = 0;
    int m_file = -1;
#ifndef _WIN32
    int m_folderFd = -1;
#endif
};
