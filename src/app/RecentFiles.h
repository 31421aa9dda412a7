#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

// Quillet's own settings of the user, or the INI file `settingsFile` when
// one is named (tests keep theirs apart so).
std::unique_ptr<QSettings> openQuilletSettings(const QString& settingsFile);

// The backups opened last, newest first, kept in Quillet's own settings so
// that File > Recent offers them in the next session too.
class RecentFiles {
public:
    static constexpr int kMaxFiles = 8;

    // `settingsFile` names an INI file to keep the list in; empty means
    // Quillet's own settings of the user.
    explicit RecentFiles(QString settingsFile = {});

    QStringList files() const;
    // Puts `path` first, once, and drops the oldest beyond kMaxFiles.
    void add(const QString& path);
    void remove(const QString& path);

private:
    void store(const QStringList& files) const;

    QString m_settingsFile;
};
