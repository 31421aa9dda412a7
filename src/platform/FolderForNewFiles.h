#pragma once

#include <QString>

#include <cstdint>

// The one way Quillet makes a file or a folder that never replaces another
// (a backup, an export, saved attachments, a web page's folder): it is made
// in the folder it is for under a temporary name, by an exclusive create,
// written, made durable (flushAndClose()), and only then given its name by a
// rename that replaces nothing; sync() then makes the new name durable. A
// crash leaves either no name or a complete file behind it.
//
// On Linux the folder is held open and every name is relative to it, so a
// link put in its place meanwhile leads nowhere else; Windows has no calls
// relative to an open folder, and there a plain user cannot make links.
// Errors are errno values. Names are single names in the folder.
class FolderForNewFiles {
public:
    explicit FolderForNewFiles(const QString& folder);
    ~FolderForNewFiles(); // closes the file open, if any
    FolderForNewFiles(const FolderForNewFiles&) = delete;
    FolderForNewFiles& operator=(const FolderForNewFiles&) = delete;

    // 0 when the folder can take files, else why not.
    int openError() const { return m_openError; }
    // The path of `name` in the folder.
    QString filePath(const QString& name) const;

    // Makes a file under a temporary name nothing had (".quillet-….part")
    // and opens it for writing: 0 with `name`, or an error.
    int createTemporary(QString* name);
    // Makes an empty folder, for its owner only, under a temporary name
    // nothing had (".quillet-…"): 0 with `name`, or an error.
    int createTemporaryFolder(QString* name);
    // Makes the file `name`, which must not exist, and opens it for writing:
    // 0, EEXIST when the name is taken, or another error.
    int create(const QString& name);
    // The file open, as the C run-time's descriptor (QFile::open() takes
    // one); -1 when none.
    int handle() const { return m_file; }
    // Writes some of the bytes to the file open, at least one: 0 with
    // `written`, or an error.
    int writeSome(const char* data, std::int64_t size, std::int64_t* written);
    // Makes the open file's bytes durable and closes it: 0 or an error.
    int flushAndClose();
    // Closes the file open without making it durable: for a file written by
    // its path afterwards, whose writer syncs it.
    void close();
    // Gives the file or folder `from` the name `to` unless something has
    // that name: 0, EEXIST when taken (by a file, a folder or a link), or
    // another error.
    int renameNoReplace(const QString& from, const QString& to);
    // Closes the file open, if any, and removes `name` unless it is empty.
    void closeAndRemove(const QString& name);
    // Removes the folder `name` and all it holds.
    void removeFolder(const QString& name);
    // Makes the folder's entries, its new names, durable; a failure is not
    // reported, as the files are written and named already.
    void sync();

private:
    int createUnderTemporaryName(bool folder, QString* name);
    int createFolder(const QString& name);

    QString m_folder;
    int m_openError = 0;
    int m_file = -1;
#ifndef _WIN32
    int m_folderFd = -1;
#endif
};
