#pragma once

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <memory>

class FolderForNewFiles;

// A file an export writes: it appears under its name whole or not at all.
// With `replace`, a file of that name is replaced once the new one is
// complete; without, it is never replaced, not even when one appears while
// the export runs, and commit() fails instead (the file is made as
// FolderForNewFiles makes one). Nothing is left behind when the object goes
// without commit().
class ExportFile {
public:
    // Throws nothing; device() is not open when opening failed (see error()).
    ExportFile(const QString& path, bool replace);
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    bool isOpen() const;
    QString error() const { return m_error; }
    QIODevice& device();
    // Gives the file its name; false with `error` set when that failed.
    bool commit(QString* error);

private:
    QString m_path;
    QString m_error;
    std::unique_ptr<QSaveFile> m_replacing;
    std::unique_ptr<FolderForNewFiles> m_folder;
    QString m_temporary; // the new file in m_folder, until it has its name
    QFile m_new;         // writes to it
};
