// The real XML backups converted, and everything they hold found again in
// the backup: every part's bytes against a decoding of the file's own by
// QXmlStreamReader and QByteArray::fromBase64, each contact name, each
// address of an MMS, and every other attribute of each message. The files
// are kept outside the repository; a missing one fails.

#include "support/FormatsFixture.h"
#include "support/RealXmlFiles.h"

#include "formats/BackupConversion.h"
#include "text/Address.h"

#include <QXmlStreamReader>

#include <sqlite3.h>

#include <map>

namespace {

using Attributes = std::vector<std::pair<QString, QString>>;

struct SourceMessage {
    qint64 place = 0;
    bool mms = false;
    Attributes attributes;
    std::vector<Attributes> parts;
    std::vector<std::pair<QString, QString>> addrs; // address, type
};

// The messages the file holds in full, read by Qt's own XML reader: a
// message cut off by the end of the file is not one.
std::vector<SourceMessage> readSource(const QString& file) {
    QFile device(file);
    EXPECT_TRUE(device.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&device);
    std::vector<SourceMessage> messages;
    SourceMessage current;
    qint64 place = 0;
    auto attributesOf = [&xml] {
        Attributes list;
        for (const QXmlStreamAttribute& a : xml.attributes())
            list.emplace_back(a.name().toString(), a.value().toString());
        return list;
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        const QStringView name = xml.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == u"sms" || name == u"mms") {
                current = SourceMessage();
                current.place = ++place;
                current.mms = name == u"mms";
                current.attributes = attributesOf();
            } else if (name == u"part") {
                current.parts.push_back(attributesOf());
            } else if (name == u"addr") {
                current.addrs.emplace_back(xml.attributes().value(QStringLiteral("address")).toString(),
                                           xml.attributes().value(QStringLiteral("type")).toString());
            }
        } else if (token == QXmlStreamReader::EndElement && (name == u"sms" || name == u"mms")) {
            messages.push_back(current);
        }
    }
    return messages;
}

QString valueOf(const Attributes& attributes, const QString& name) {
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return QStringLiteral("null");
}

// One query on an open backup, its parameters bound as text; the first
// column of the first row ("<null>" for NULL, "<none>" for no row).
class Backup {
public:
    explicit Backup(const QString& path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~Backup() { sqlite3_close(m_db); }

    QByteArray one(const char* sql, const QStringList& parameters = {}) const {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
        for (int i = 0; i < parameters.size(); ++i) {
            const QByteArray text = parameters[i].toUtf8();
            sqlite3_bind_text(s, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        QByteArray result = "<none>";
        if (sqlite3_step(s) == SQLITE_ROW) {
            result = sqlite3_column_type(s, 0) == SQLITE_NULL
                         ? QByteArray("<null>")
                         : QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                                      sqlite3_column_bytes(s, 0));
        }
        sqlite3_finalize(s);
        return result;
    }

private:
    sqlite3* m_db = nullptr;
};

// The attributes that make the `sms` row, checked by the other real-data test.
bool inRow(const QString& name) {
    static const QStringList row = {QStringLiteral("address"), QStringLiteral("date"),
                                    QStringLiteral("type"),    QStringLiteral("msg_box"),
                                    QStringLiteral("body"),    QStringLiteral("read"),
                                    QStringLiteral("status"),  QStringLiteral("contact_name")};
    return row.contains(name);
}

// Where message_info keeps an attribute that has a column of its own.
QString columnFor(const QString& name, bool mms) {
    static const std::map<QString, QString> columns = {
        {QStringLiteral("date_sent"), QStringLiteral("date_sent")},
        {QStringLiteral("seen"), QStringLiteral("seen")},
        {QStringLiteral("sub_id"), QStringLiteral("sub_id")},
        {QStringLiteral("service_center"), QStringLiteral("service_center")},
        {QStringLiteral("locked"), QStringLiteral("locked")},
        {QStringLiteral("error_code"), QStringLiteral("error_code")},
    };
    if (name == (mms ? QStringLiteral("sub") : QStringLiteral("subject")))
        return QStringLiteral("subject");
    const auto found = columns.find(name);
    return found == columns.end() ? QString() : found->second;
}

class RealXmlDetailsTest : public FormatsFixture {};

TEST_F(RealXmlDetailsTest, EveryPartNameAddressAndFieldSurvives) {
    int index = 0;
    qint64 partsSeen = 0, namesSeen = 0, addrsSeen = 0, fieldsSeen = 0;
    for (const char* name : kRealXmlFiles) {
        SCOPED_TRACE(name);
        const QString source = QStringLiteral(QUILLET_REALDATA "/xml/") + QLatin1String(name);
        ASSERT_TRUE(QFile::exists(source)) << "missing: " << source.toStdString();
        const QString backupPath = path(QStringLiteral("real%1.quillet.db").arg(index++));
        const ConversionResult result = BackupConversion(source, backupPath).run();
        ASSERT_NE(result.status, ConversionResult::Status::Failed) << result.error.toStdString();
        const Backup backup(backupPath);
        std::map<std::string, QString> firstName; // by normalised address

        for (const SourceMessage& message : readSource(source)) {
            SCOPED_TRACE(message.place);
            const QString place = QString::number(message.place);
            const QByteArray id =
                backup.one("select message_id from message_info where source_id=?", {place});
            if (message.attributes.empty()) {
                EXPECT_EQ(id, "<none>"); // an empty <sms/> is left out
                continue;
            }
            ASSERT_NE(id, "<none>");

            // Each part in order, its bytes as the file holds them.
            EXPECT_EQ(backup.one("select count(*) from message_part where message_id=?", {id}),
                      QByteArray::number(qsizetype(message.parts.size())));
            for (std::size_t seq = 0; seq < message.parts.size(); ++seq) {
                const Attributes& part = message.parts[seq];
                const QStringList key = {QString::fromLatin1(id), QString::number(seq)};
                const QByteArray bytes = backup.one(
                    "select coalesce(group_concat(data,''),x'') from (select d.data from message_part_data d "
                    "join message_part p on p.id=d.part_id where p.message_id=? and p.seq=? order by d.seq)",
                    key);
                const QByteArray hasData =
                    backup.one("select has_data from message_part where message_id=? and seq=?", key);
                const QString data = valueOf(part, QStringLiteral("data"));
                const QString text = valueOf(part, QStringLiteral("text"));
                if (data != QLatin1String("null") && !data.isEmpty()) {
                    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
                        data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                    // Data that is not base64 is kept as the text it is.
                    EXPECT_EQ(bytes, decoded ? *decoded : data.toUtf8());
                    EXPECT_EQ(hasData, "1");
                } else if (data.isEmpty() || text == QLatin1String("null")) {
                    EXPECT_EQ(hasData, "0");
                } else {
                    EXPECT_EQ(bytes, text.toUtf8());
                    EXPECT_EQ(hasData, "1");
                }
                const QString type = valueOf(part, QStringLiteral("ct"));
                EXPECT_EQ(backup.one("select coalesce(content_type,'null') from message_part where "
                                     "message_id=? and seq=?",
                                     key),
                          type.toUtf8());
                ++partsSeen;
            }

            // The addresses of an MMS, in order, with their kinds.
            for (std::size_t seq = 0; seq < message.addrs.size(); ++seq) {
                const auto& [address, type] = message.addrs[seq];
                EXPECT_EQ(backup.one("select p.normalized||':'||a.kind from message_address a join person p "
                                     "on p.id=a.person_id where a.message_id=? and a.seq=?",
                                     {QString::fromLatin1(id), QString::number(seq)}),
                          QByteArray::fromStdString(normaliseAddress(address.toStdString())) + ':' +
                              type.toUtf8());
                ++addrsSeen;
            }

            // The contact name: the person's, when one party has it (the
            // first name given to an address stays), else kept in extra.
            const QString contact = valueOf(message.attributes, QStringLiteral("contact_name"));
            const QString address = valueOf(message.attributes, QStringLiteral("address"));
            const bool isName = contact != QLatin1String("null") && contact != QLatin1String("(Unknown)");
            if (isName && !address.contains(QLatin1Char('~')) && !address.contains(QLatin1Char('@'))) {
                const std::string key = normaliseAddress(address.toStdString());
                const QString expected = firstName.try_emplace(key, contact).first->second;
                EXPECT_EQ(
                    backup.one("select name from person where normalized=?", {QString::fromStdString(key)}),
                    expected.toUtf8());
                ++namesSeen;
            } else if (contact != QLatin1String("null")) {
                const QByteArray kept = backup.one(
                    "select json_extract(extra,'$.contact_name') from message_info where message_id=?", {id});
                if (kept != contact.toUtf8()) {
                    // Several parties, a name each.
                    const QStringList names = contact.split(QStringLiteral(", "));
                    const QStringList parties = address.split(QLatin1Char('~'));
                    ASSERT_EQ(names.size(), parties.size()) << contact.toStdString();
                    for (qsizetype i = 0; i < names.size(); ++i)
                        EXPECT_EQ(
                            backup.one("select name from person where normalized=?",
                                       {QString::fromStdString(normaliseAddress(parties[i].toStdString()))}),
                            names[i].toUtf8());
                }
                ++namesSeen;
            }

            // Every other attribute: in its column, or in extra by its name.
            for (const auto& [field, value] : message.attributes) {
                if (inRow(field) || value == QLatin1String("null"))
                    continue;
                const QString column = columnFor(field, message.mms);
                QByteArray expected = value.toUtf8();
                if (field == QLatin1String("date_sent") && value.toLongLong() < 100000000000)
                    expected = value == QLatin1String("0") ? QByteArray("0") // no date, kept in extra
                                                           : QByteArray::number(value.toLongLong() * 1000);
                const QString sql = QStringLiteral("select coalesce(json_extract(extra,'$.\"'||?||'\"'),%1) "
                                                   "from message_info where message_id=?")
                                        .arg(column.isEmpty() ? QStringLiteral("null") : column);
                EXPECT_EQ(backup.one(sql.toUtf8().constData(), {field, QString::fromLatin1(id)}), expected)
                    << field.toStdString();
                ++fieldsSeen;
            }
        }
    }
    // The files hold all of these; a reader that saw none would pass unchecked.
    EXPECT_EQ(partsSeen, 36);
    EXPECT_EQ(namesSeen, 95);
    EXPECT_EQ(addrsSeen, 41);
    EXPECT_EQ(fieldsSeen, 659);
}

} // namespace
