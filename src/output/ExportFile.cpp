#include "output/ExportFile.h"

#include "platform/FolderForNewFiles.h"
#include "platform/NewFileSystem.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

const QString kTaken = QStringLiteral("a file with this name exists already");

// The system's words, as Qt's own file classes give them.
QString systemError(int error) {
    return error == EEXIST ? kTaken : QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ExportFile::ExportFile(const QString& path, bool replace) : m_path(path) {
    if (replace) {
        m_replacing = std::make_unique<QSaveFile>(path);
        if (!m_replacing->open(QIODevice::WriteOnly))
            m_error = m_replacing->errorString();
        return;
    }
    if (NewFileSystem::exists(path)) {
        m_error = kTaken;
        return;
    }
    m_folder = std::make_unique<FolderForNewFiles>(QFileInfo(path).absolutePath());
    if (const int error = m_folder->createTemporary(&m_temporary); error != 0)
        m_error = QString::fromLocal8Bit(std::strerror(error));
    else if (!m_new.open(m_folder->handle(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        m_error = m_new.errorString();
}

ExportFile::~ExportFile() {
    m_new.close();
    if (m_folder)
        m_folder->closeAndRemove(m_temporary);
}

bool ExportFile::isOpen() const {
    return m_error.isEmpty();
}

QIODevice& ExportFile::device() {
    if (m_replacing)
        return *m_replacing;
    return m_new;
}

bool ExportFile::commit(QString* error) {
    if (m_replacing) {
        if (m_replacing->commit())
            return true;
        *error = m_replacing->errorString();
        return false;
    }
    if (!m_new.flush() || m_new.error() != QFileDevice::NoError) {
        *error = m_new.errorString();
        return false;
    }
    m_new.close();
    // Durable before it has its name, as a backup is: a crash never leaves
    // an export whose name is there and whose bytes are not. Some file
    // systems report a full disk only here.
    if (const int failed = m_folder->flushAndClose(); failed != 0) {
        *error = QString::fromLocal8Bit(std::strerror(failed));
        return false;
    }
    if (const int failed = m_folder->renameNoReplace(m_temporary, QFileInfo(m_path).fileName());
        failed != 0) {
        *error = systemError(failed);
        return false;
    }
    m_temporary.clear();
    m_folder->sync();
    return true;
}
