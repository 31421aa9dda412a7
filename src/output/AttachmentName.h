#pragma once

#include <QHash>
#include <QSet>
#include <QString>

struct MessagePartInfo;

// A name an attachment can be saved under on any system: what the source
// called it made safe as safeFileName() does, and short enough for a folder
// of them. A name with nothing left of it (or only _) becomes `fallback`
// with the extension the content type usually has ("image/jpeg" gives ".jpg").
QString safeAttachmentName(const QString& name, const QString& contentType, const QString& fallback);

// `name` as the bytes of `part` are saved under: those that are the text its
// source held instead of its data end in ".txt", so that nothing opens that
// text as the picture (or other kind) the name promises.
QString savedPartName(const QString& name, const MessagePartInfo& part);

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
