#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// A name an attachment can be saved under on any system: what the source
// called it made safe as safeFileName() does, and short enough for a folder
// of them. A name with nothing left of it (or only _) becomes `fallback`
// with the extension the content type usually has ("image/jpeg" gives ".jpg").
QString safeAttachmentName(const QString& name, const QString& contentType, const QString& fallback);

// Hands out names that are unique within one folder, comparing without
// regard to letter case as Windows and macOS do: the second "a.jpg" becomes
// "a (2).jpg".
class UniqueNames {
public:
    QString take(const QString& name);

private:
    QSet<QString> m_taken;
    QHash<QString, int> m_next; // by name: the number to try first
};
