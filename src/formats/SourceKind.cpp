#include "formats/SourceKind.h"

#include "formats/ConversionError.h"
#include "formats/SourceDatabase.h"
#include "formats/XmlBackupReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The columns the message query selects.
const char* const kBackupColumns[] = {"_id", "address", "date_text", "body", "type", "thread_id"};
// The columns of the phone's own table that a conversion reads.
const char* const kPhoneColumns[] = {"_id", "thread_id", "address", "body", "date", "type"};

SourceInfo unsupported(const QString& reason) {
    return {SourceKind::Unsupported, reason};
}

bool startsLikeXml(const QByteArray& head) {
    qsizetype i = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\n' || head[i] == '\r' || head[i] == '\t'))
        ++i;
    return i < head.size() && head[i] == '<';
}

SourceInfo identifyDatabase(const QString& path) {
    QStringList columns;
    try {
        const SourceDatabase database(path);
        columns = database.smsColumns();
    } catch (const ConversionError& error) {
        return unsupported(QString::fromStdString(error.what()));
    }
    if (columns.isEmpty())
        return unsupported(QStringLiteral("no table sms"));
    auto firstMissing = [&columns](const auto& wanted) -> QString {
        for (const char* column : wanted) {
            if (!columns.contains(QLatin1String(column)))
                return QLatin1String(column);
        }
        return {};
    };
    const QString missing = firstMissing(kBackupColumns);
    if (missing.isEmpty())
        return {SourceKind::QuilletBackup, {}};
    if (!columns.contains(QLatin1String("date_text")) && firstMissing(kPhoneColumns).isEmpty())
        return {SourceKind::PhoneDatabase, {}};
    return unsupported(QStringLiteral("the table sms has no column ") + missing);
}

SourceInfo identifyXml(const QString& path) {
    try {
        const std::string root = XmlBackupReader::rootElement(path);
        if (root == "smses")
            return {SourceKind::XmlBackup, {}};
        return unsupported(QStringLiteral("an XML file, but not an SMS backup: its root is <%1>, not <smses>")
                               .arg(QString::fromStdString(root)));
    } catch (const XmlError& error) {
        if (error.kind() == XmlError::Kind::Entities || error.kind() == XmlError::Kind::Io)
            return unsupported(QString::fromStdString(error.what()));
        const TextPosition at = positionInFile(path, error.offset());
        return unsupported(QStringLiteral("an XML file that cannot be read: %1 at line %2, column %3")
                               .arg(QString::fromStdString(error.what()))
                               .arg(at.line)
                               .arg(at.column));
    }
}

} // namespace

SourceInfo identifySource(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return unsupported(QStringLiteral("no file at this path"));
    if (info.isDir())
        return unsupported(QStringLiteral("a folder, not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unsupported(QStringLiteral("the file cannot be read: ") + file.errorString());
    const QByteArray head = file.read(512);
    file.close();
    if (head.isEmpty())
        return unsupported(QStringLiteral("the file is empty"));
    if (head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return identifyDatabase(path);
    if (startsLikeXml(head))
        return identifyXml(path);
    return unsupported(QStringLiteral("file is not a database"));
}

QString describeSourceKind(SourceKind kind) {
    switch (kind) {
    case SourceKind::QuilletBackup:
        return QStringLiteral("a Quillet backup");
    case SourceKind::PhoneDatabase:
        return QStringLiteral("the phone's own message database");
    case SourceKind::XmlBackup:
        return QStringLiteral("an XML backup of messages");
    case SourceKind::Unsupported:
        break;
    }
    return QStringLiteral("a file Quillet cannot read");
}

QString defaultBackupPath(const QString& source) {
    const QFileInfo info(source);
    return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral(".quillet.db"));
}
