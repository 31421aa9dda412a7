#include "output/ExportFile.h"

#include "platform/NewFileSystem.h"

#include <QDir>
#include <QFileInfo>

ExportFile::ExportFile(const QString& path, bool replace) : m_path(path) {
    if (replace) {
        m_replacing = std::make_unique<QSaveFile>(path);
        if (!m_replacing->open(QIODevice::WriteOnly))
            m_error = m_replacing->errorString();
        return;
    }
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        m_error = QStringLiteral("a file with this name exists already");
        return;
    }
    const QFileInfo info(path);
    m_new = std::make_unique<QTemporaryFile>(
        info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".XXXXXX")));
    if (!m_new->open())
        m_error = m_new->errorString();
}

bool ExportFile::isOpen() const {
    return m_error.isEmpty();
}

QIODevice& ExportFile::device() {
    if (m_replacing)
        return *m_replacing;
    return *m_new;
}

bool ExportFile::commit(QString* error) {
    if (m_replacing) {
        if (m_replacing->commit())
            return true;
        *error = m_replacing->errorString();
        return false;
    }
    if (!m_new->flush() || m_new->error() != QFileDevice::NoError) {
        *error = m_new->errorString();
        return false;
    }
    // Durable before it has its name, as a backup is: a crash never leaves
    // an export whose name is there and whose bytes are not.
    NewFileSystem::syncFile(m_new->fileName());
    // Renaming never replaces a file (Qt renames without replacing, or links
    // and unlinks, on every system).
    if (!m_new->rename(m_path)) {
        *error = QFileInfo::exists(m_path) ? QStringLiteral("a file with this name exists already")
                                           : m_new->errorString();
        return false;
    }
    m_new->setAutoRemove(false);
    // A temporary file is for its owner only; the export gets the
    // permissions any new file of the user gets.
    NewFileSystem::giveUsualPermissions(m_path);
    NewFileSystem::syncFolder(QFileInfo(m_path).absolutePath());
    return true;
}
