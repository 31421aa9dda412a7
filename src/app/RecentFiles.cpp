/*
 * Keeps the recent-files list under one settings key, opening a fresh settings object for each
 * read and write. files() cleans what it reads; add and remove start from that cleaned list and
 * write it back through store.
 */
#include "app/RecentFiles.h"

#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {

const QString kKey = QStringLiteral("RecentFiles/files");

} // namespace

std::unique_ptr<QSettings> openQuilletSettings(const QString& settingsFile) {
    if (settingsFile.isEmpty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("Quillet"), QStringLiteral("Quillet"));
    return std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
}

RecentFiles::RecentFiles(QString settingsFile) : m_settingsFile(std::move(settingsFile)) {}

QStringList RecentFiles::files() const {
    // A stored list may hold empty or repeated entries, so they are dropped here and the result is
    // capped at kMaxFiles.
    QStringList files = openQuilletSettings(m_settingsFile)->value(kKey).toStringList();
    files.removeAll(QString());
    files.removeDuplicates();
    return files.mid(0, kMaxFiles);
}

void RecentFiles::add(const QString& path) {
    // Stored as an absolute path, so one file reached by two relative paths takes a single place.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList list = files();
    list.removeAll(absolute);
    list.prepend(absolute);
    store(list.mid(0, kMaxFiles));
}

void RecentFiles::remove(const QString& path) {
    QStringList list = files();
    // Only entries equal to `path` as given go; it is not made absolute first.
    list.removeAll(path);
    store(list);
}

void RecentFiles::store(const QStringList& files) const {
    auto settings = openQuilletSettings(m_settingsFile);
    settings->setValue(kKey, files);
    // Written out at once.
    settings->sync();
}
