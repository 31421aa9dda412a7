#pragma once

#include "platform/FolderForNewFiles.h"

#include <QHash>
#include <QString>

#include <cstdint>

// Where the extension of a file name starts (at its dot), or the name's size
// when it has none: a dot at the start names a hidden file, and what follows
// the last dot is no extension when it holds a space or is longer than 16.
qsizetype extensionStart(const QString& name);

// Adds new files to one folder and never touches anything already there:
// each is made as FolderForNewFiles makes a new file, and when its name is
// taken, by a file, a folder or a link, " (2)", " (3)"... go before its
// extension instead. Errors are said for a person.
//
// Names given to it must be single names (see safeFileName()).
class NewFilesInFolder {
public:
    explicit NewFilesInFolder(const QString& folder);
    ~NewFilesInFolder(); // removes a file begun and not named, syncs the new names
    NewFilesInFolder(const NewFilesInFolder&) = delete;
    NewFilesInFolder& operator=(const NewFilesInFolder&) = delete;

    // Why the folder cannot take files, or why the last step failed ("the
    // disk is full"); empty when all is well.
    const QString& error() const { return m_error; }
    bool isOpen() const;

    // Starts a new file under a temporary name. False with error().
    bool begin();
    // Adds bytes to the file begun. False with error(); the file is then removed.
    bool write(const char* data, std::int64_t size);
    // Makes the file durable and gives it `name` or the first free "name (N)".
    // Returns the name it got, or empty with error() (the file is removed).
    QString finish(const QString& name);
    // Removes the file begun.
    void abandon();

private:
    bool fail(int error);

    FolderForNewFiles m_folder;
    QString m_error;
    QString m_temporary;        // the file begun, in the folder; empty when none
    QHash<QString, int> m_next; // by name: the number to try first
};
