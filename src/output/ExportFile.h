#pragma once

#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// A file an export writes: it appears under its name whole or not at all.
// With `replace`, a file of that name is replaced once the new one is
// complete; without, it is never replaced, not even when one appears while
// the export runs, and commit() fails instead. Nothing is left behind when
// the object goes without commit().
class ExportFile {
public:
    // Throws nothing; device() is not open when opening failed (see error()).
    ExportFile(const QString& path, bool replace);

    bool isOpen() const;
    QString error() const { return m_error; }
    QIODevice& device();
    // Gives the file its name; false with `error` set when that failed.
    bool commit(QString* error);

private:
    QString m_path;
    QString m_error;
    std::unique_ptr<QSaveFile> m_replacing;
    std::unique_ptr<QTemporaryFile> m_new;
};
