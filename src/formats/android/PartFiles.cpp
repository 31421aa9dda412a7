#include "formats/android/PartFiles.h"

#include "platform/LocalPath.h"

#include <QDir>
#include <QFileInfo>

PartFiles::PartFiles(const QString& databasePath) {
    const QFileInfo database(databasePath);
    QDir folder = database.absoluteDir();
    QStringList candidates{folder.filePath(QStringLiteral("app_parts"))};
    if (folder.cdUp())
        candidates << folder.filePath(QStringLiteral("app_parts"));
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        const QString canonical = info.canonicalFilePath();
        if (info.isDir() && !canonical.isEmpty() && !m_folders.contains(canonical + QLatin1Char('/'))) {
            m_folders << canonical + QLatin1Char('/');
            m_folderBytes << encodeLocalPath(m_folders.back());
        }
    }
}

PartFiles::Look PartFiles::look(const QByteArray& path) {
    return lookAtName(path);
}

// The canonical form of `path` when it is a regular file inside one of the
// folders (links followed), or empty.
QString PartFiles::inside(const QString& path) const {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return {};
    for (const QString& folder : m_folders) {
        if (canonical.startsWith(folder))
            return canonical;
    }
    return {};
}

QString PartFiles::find(std::string_view data) const {
    if (m_folders.isEmpty() || data.empty() || data.find('\0') != std::string_view::npos)
        return {};
    const QByteArray bytes(data.data(), qsizetype(data.size()));
    const QString written = decodeLocalPath(bytes);
    if (QDir::isAbsolutePath(written) && look(bytes) != Look::Missing) {
        if (const QString found = inside(written); !found.isEmpty())
            return found;
    }
    // The phone writes '/'; a '\' is taken as one too, so that no name reaches
    // beyond its folder on Windows.
    const std::size_t cut = data.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? data : data.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos)
        return {};
    const QByteArray nameBytes(name.data(), qsizetype(name.size()));
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        // The folder is canonical and the name holds no separator: a regular
        // file there is inside it.
        switch (look(m_folderBytes[i] + nameBytes)) {
        case Look::Missing:
            continue;
        case Look::File:
            return m_folders[i] + decodeLocalPath(nameBytes);
        case Look::Resolve:
            break;
        }
        if (const QString found = inside(m_folders[i] + decodeLocalPath(nameBytes)); !found.isEmpty())
            return found;
    }
    return {};
}
