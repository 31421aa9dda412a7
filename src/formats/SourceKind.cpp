#include "formats/SourceKind.h"

#include "backup/ConversionError.h"
#include "formats/iphone/IphoneBackup.h"
#include "formats/reading/SourceDatabase.h"
#include "formats/xml/XmlBackupReader.h"
#include "platform/LocalPath.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// The columns the message query selects.
const char* const kBackupColumns[] = {"_id", "address", "date_text", "body", "type", "thread_id"};
// The columns of the phone's own table that a conversion reads.
const char* const kPhoneColumns[] = {"_id", "thread_id", "address", "body", "date", "type"};

SourceInfo unsupported(const QString& reason) {
    return {SourceKind::Unsupported, reason};
}

QStringList missingFrom(const QStringList& columns, const auto& wanted) {
    QStringList missing;
    for (const char* column : wanted) {
        if (!columns.contains(QLatin1String(column)))
            missing << QLatin1String(column);
    }
    return missing;
}

// "no column body", "no columns body, type"
QString noColumns(const QStringList& missing) {
    return (missing.size() == 1 ? QStringLiteral("no column ") : QStringLiteral("no columns ")) +
           missing.join(QStringLiteral(", "));
}

// A table with date_text is meant as a backup of ours; one with date and
// without date_text is the phone's own. The reason names what the table
// lacks for the kind it comes nearest to.
SourceInfo identifyColumns(const QStringList& columns) {
    if (columns.isEmpty())
        return unsupported(QStringLiteral("no table sms"));
    const QStringList backupMissing = missingFrom(columns, kBackupColumns);
    if (backupMissing.isEmpty())
        return {SourceKind::QuilletBackup, {}};
    if (columns.contains(QLatin1String("date_text")))
        return unsupported(QStringLiteral("the table sms has ") + noColumns(backupMissing));
    const QStringList phoneMissing = missingFrom(columns, kPhoneColumns);
    if (phoneMissing.isEmpty())
        return {SourceKind::AndroidDatabase, {}};
    if (columns.contains(QLatin1String("date")))
        return unsupported(QStringLiteral("the table sms has ") + noColumns(phoneMissing));
    QStringList others = phoneMissing;
    others.removeAll(QStringLiteral("date"));
    return unsupported(QStringLiteral("the table sms has neither a column date_text nor a column date") +
                       (others.isEmpty() ? QString() : QStringLiteral(", and ") + noColumns(others)));
}

SourceInfo identifyBackupFolder(const QString& folder);

// The iPhone keeps its messages in table message, beside handle (since iOS 8)
// or msg_pieces (before); the backup's Manifest.db lists its files in Files.
SourceInfo identifyTables(const SourceDatabase& database, const QString& path) {
    const QStringList tables = database.tables();
    if (tables.contains(QLatin1String("files")) && !tables.contains(QLatin1String("sms")) &&
        missingFrom(database.columns("files"), std::array{"fileid", "domain", "relativepath"}).isEmpty())
        return identifyBackupFolder(QFileInfo(path).absolutePath());
    if (!tables.contains(QLatin1String("sms")) && tables.contains(QLatin1String("message")) &&
        (tables.contains(QLatin1String("handle")) || tables.contains(QLatin1String("msg_pieces")))) {
        const QStringList missing = missingFrom(database.columns("message"), std::array{"text", "date"});
        if (missing.isEmpty())
            return {SourceKind::IphoneDatabase, {}};
        return unsupported(QStringLiteral("an iPhone's message database whose table message has ") +
                           noColumns(missing));
    }
    // An iPhone's tables made into views (by a tool that copied them) have no
    // ROWID to read the messages and their links by.
    if (!tables.contains(QLatin1String("sms"))) {
        const QStringList views = database.views();
        const auto either = [&](const char* name) {
            return tables.contains(QLatin1String(name)) || views.contains(QLatin1String(name));
        };
        if (either("message") && (either("handle") || either("msg_pieces"))) {
            for (const char* name : {"message", "handle", "msg_pieces"}) {
                if (views.contains(QLatin1String(name)))
                    return unsupported(
                        QStringLiteral("an iPhone's message database whose %1 is a view, not a "
                                       "table; Quillet reads the tables the phone writes")
                            .arg(QLatin1String(name)));
            }
        }
    }
    // The phone's newer messaging app keeps a database of its own, which a
    // copy of the phone's folders may hold under the old name.
    if (!tables.contains(QLatin1String("sms")) &&
        std::ranges::all_of(std::array{"messages", "parts", "participants", "conversations"},
                            [&tables](const char* table) { return tables.contains(QLatin1String(table)); }))
        return unsupported(QStringLiteral(
            "the database of the phone's newer messaging app (tables messages, parts, participants and "
            "conversations), not the phone's own message database with its table sms; Quillet cannot "
            "read it"));
    return identifyColumns(database.smsColumns());
}

SourceInfo identifyDatabase(const QString& path) {
    try {
        SourceInfo info;
        bool missesWalRows = false;
        {
            const SourceDatabase schema(path, SourceDatabase::Reading::Schema);
            info = identifyTables(schema, path);
            missesWalRows = schema.missesWalRows();
        }
        // The tables may have been made or changed after the file itself was
        // last written: then only the -wal file knows them.
        if (info.kind == SourceKind::Unsupported && missesWalRows)
            info = identifyTables(SourceDatabase(path), path);
        return info;
    } catch (const ConversionError& error) {
        return unsupported(QString::fromStdString(error.what()));
    }
}

SourceInfo identifyBackupFolder(const QString& folder) {
    if (iphoneBackupFolder(folder).isEmpty())
        return unsupported(
            QStringLiteral("a folder, not a file, and not an iPhone backup: it holds no Manifest.db"));
    // What it holds is seen only with the password.
    if (iphoneBackupIsEncrypted(folder))
        return {SourceKind::IphoneBackup, QString::fromLatin1(IphoneBackup::noPassword()), true};
    try {
        const IphoneBackup backup(folder);
        const SourceInfo messages = identifyDatabase(backup.messageDatabase());
        if (messages.kind != SourceKind::IphoneDatabase)
            return unsupported(QStringLiteral("an iPhone backup whose message database cannot be read: ") +
                               (messages.reason.isEmpty() ? QStringLiteral("it is no iPhone message database")
                                                          : messages.reason));
        return {SourceKind::IphoneBackup, {}};
    } catch (const ConversionError& error) {
        return unsupported(QString::fromStdString(error.what()));
    }
}

SourceInfo identifyXml(const QString& path) {
    try {
        const std::string root = XmlBackupReader::rootElement(path);
        if (root == "smses")
            return {SourceKind::XmlBackup, {}};
        return unsupported(QStringLiteral("an XML file, but not an SMS backup: its root is <%1>, not <smses>")
                               .arg(QString::fromStdString(quoteFromFile(root))));
    } catch (const XmlError& error) {
        if (error.kind() == XmlError::Kind::Entities || error.kind() == XmlError::Kind::Io ||
            error.kind() == XmlError::Kind::Encoding)
            return unsupported(QString::fromStdString(error.what()));
        const TextPosition at = positionInFile(path, error.offset());
        return unsupported(QStringLiteral("an XML file that cannot be read: %1 at line %2, column %3")
                               .arg(QString::fromStdString(error.what()))
                               .arg(at.line)
                               .arg(at.column));
    }
}

// Control characters other than tabs and line breaks are not found in text.
bool looksLikeText(const QByteArray& head) {
    return std::none_of(head.begin(), head.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f';
    });
}

// A file that is text, in any encoding XML backups are written in: XML is
// looked into further, other text is said to be text. Nothing for a file that
// is not text.
std::optional<SourceInfo> identifyText(const QString& path, const QByteArray& head) {
    QByteArray bytes = head;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    XmlTextDecoder decoder(device);
    std::string text;
    try {
        char chunk[1024];
        for (std::int64_t read; (read = decoder.read(chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(read));
    } catch (const XmlError& error) {
        return unsupported(QString::fromStdString(error.what()));
    }
    const bool marked =
        head.startsWith("\xEF\xBB\xBF") || head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF");
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        if (marked)
            return unsupported(QStringLiteral("an empty text file: it holds only a byte-order mark"));
        return looksLikeText(head) ? std::optional(unsupported(
                                         QStringLiteral("an empty text file: it holds only blank space")))
                                   : std::nullopt;
    }
    if (text[first] == '<')
        return identifyXml(path);
    if (!marked && !looksLikeText(head))
        return std::nullopt;
    const std::size_t lineEnd = text.find_first_of("\r\n", first);
    const QString start = QString::fromStdString(quoteFromFile(
        std::string_view(text).substr(first, lineEnd == std::string::npos ? lineEnd : lineEnd - first)));
    if (text.find('<', first) != std::string::npos)
        return unsupported(
            QStringLiteral(
                "a text file with text before its first element, so not an XML backup: it starts with \"%1\"")
                .arg(start));
    return unsupported(
        QStringLiteral("a text file, not a database or an XML backup: it starts with \"%1\"").arg(start));
}

} // namespace

SourceInfo identifySource(const QString& path) {
    if (QFileInfo(path).isDir())
        return identifyBackupFolder(path);
    // The Manifest.db of an encrypted backup is encrypted too: its folder's
    // Manifest.plist is what says what it is.
    if (const QString folder = iphoneBackupFolder(path); !folder.isEmpty() && iphoneBackupIsEncrypted(folder))
        return identifyBackupFolder(folder);
    QFile file;
    QString reason;
    if (!openRegularFile(file, path, QIODevice::ReadOnly, &reason))
        return unsupported(reason);
    const QByteArray head = file.read(512);
    file.close();
    if (head.isEmpty())
        return unsupported(QStringLiteral("the file is empty"));
    if (head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return identifyDatabase(path);
    if (const std::optional<SourceInfo> text = identifyText(path, head))
        return *text;
    return unsupported(QStringLiteral("file is not a database"));
}

QString describeSourceKind(SourceKind kind) {
    switch (kind) {
    case SourceKind::QuilletBackup:
        return QStringLiteral("a Quillet backup");
    case SourceKind::AndroidDatabase:
        return QStringLiteral("the phone's own message database");
    case SourceKind::XmlBackup:
        return QStringLiteral("an XML backup of messages");
    case SourceKind::IphoneDatabase:
        return QStringLiteral("an iPhone's message database");
    case SourceKind::IphoneBackup:
        return QStringLiteral("an iPhone backup");
    case SourceKind::Unsupported:
        break;
    }
    return QStringLiteral("a file Quillet cannot read");
}

QString defaultBackupPath(const QString& source) {
    const QString backupFolder = iphoneBackupFolder(source);
    const QFileInfo info(backupFolder.isEmpty() ? source : backupFolder);
    return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral(".quillet.db"));
}
