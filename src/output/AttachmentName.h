#pragma once

#include <QSet>
#include <QString>

// A name an attachment can be saved under on any system: the last part of
// what the source called it, without the characters Windows or a shell
// would take for something else (/ \ : * ? " < > | and controls), without
// leading dots (a hidden file, "..") and trailing dots or spaces, not a name
// Windows keeps for a device (CON, NUL, COM1, ...), and short enough for
// every file system. An empty result becomes `fallback` with the extension
// the content type usually has ("image/jpeg" gives ".jpg").
QString safeAttachmentName(const QString& name, const QString& contentType, const QString& fallback);

// Hands out names that are unique within one folder, comparing without
// regard to letter case as Windows and macOS do: the second "a.jpg" becomes
// "a (2).jpg".
class UniqueNames {
public:
    QString take(const QString& name);

private:
    QSet<QString> m_taken;
};
