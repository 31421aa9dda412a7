/*
 * Finds attachment files that a phone database names, only inside an "app_parts" folder beside the
 * database or one level up. The constructor records the canonical paths of the folders that exist,
 * each ending in "/", so that a prefix test cannot match a sibling such as "app_parts2". find
 * first tries the stored path as written, then its bare file name in each folder.
 */
#include "formats/PartFiles.h"

#include "text/LocalPath.h"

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
        // Skips a folder already listed, as when both candidates resolve to the same place.
        if (info.isDir() && !canonical.isEmpty() && !m_folders.contains(canonical + QLatin1Char('/')))
            m_folders << canonical + QLatin1Char('/');
    }
}

// The canonical form of `path` when it is a regular file inside one of the
// folders (links followed), or empty.
QString PartFiles::inside(const QString& path) const {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty for a missing file, and the isFile test rules out folders.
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
    const QString written = decodeLocalPath(QByteArray(data.data(), qsizetype(data.size())));
    // An absolute path counts only when it resolves inside a folder. Otherwise its last name is
    // tried below.
    if (QDir::isAbsolutePath(written)) {
        if (const QString found = inside(written); !found.isEmpty())
            return found;
    }
    // The phone writes '/'; a '\' is taken as one too, so that no name reaches
    // beyond its folder on Windows.
    const std::size_t cut = data.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? data : data.substr(cut + 1);
    // Empty, ".", ".." and names containing ':' are refused, so that no name reaches beyond its
    // folder.
    if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos)
        return {};
    const QString fileName = decodeLocalPath(QByteArray(name.data(), qsizetype(name.size())));
    for (const QString& folder : m_folders) {
        if (const QString found = inside(folder + fileName); !found.isEmpty())
            return found;
    }
    return {};
}
