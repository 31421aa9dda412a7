// The XML backup for the phone's restore app, written from a backup and read
// back: by Qt's own XML reader and xmllint (independent of Quillet's), and
// by Quillet's conversion. The real XML files are kept outside the
// repository; a missing one fails.

#include "support/FormatsFixture.h"
#include "support/LinuxProgram.h"
#include "support/PhoneDatabase.h"
#include "support/RealXmlFiles.h"

#include "formats/BackupConversion.h"
#include "output/PhoneXmlExport.h"
#include "store/Database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <map>

namespace {

// What an XML backup holds, read by QXmlStreamReader: each whole message as
// one line of text (its attributes by name, "null" being none; its parts,
// their data as the bytes it decodes to; its addresses), and the root's count.
struct XmlContent {
    QStringList messages;
    QString count;
    QString error;
};

QString attributesOf(const QXmlStreamAttributes& attributes) {
    std::map<QString, QString> sorted;
    for (const QXmlStreamAttribute& a : attributes) {
        const QString name = a.name().toString();
        QString value = a.value().toString();
        if (value == QLatin1String("null"))
            continue;
        if (name == QLatin1String("data")) {
            const QByteArray::FromBase64Result bytes =
                QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            value = bytes
                        ? QStringLiteral("bytes:%1:%2")
                              .arg(bytes.decoded.size())
                              .arg(QString::fromLatin1(
                                  QCryptographicHash::hash(bytes.decoded, QCryptographicHash::Sha1).toHex()))
                        : value.trimmed();
        }
        sorted[name] = value;
    }
    QString text;
    for (const auto& [name, value] : sorted)
        text += name + QLatin1Char('=') + value + QLatin1Char(';');
    return text;
}

XmlContent readXml(const QString& file) {
    QFile device(file);
    EXPECT_TRUE(device.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&device);
    XmlContent content;
    QString current;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        const QStringView name = xml.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == u"smses" && content.count.isEmpty())
                content.count = xml.attributes().value(QStringLiteral("count")).toString();
            else if (name == u"sms" || name == u"mms")
                current = name.toString() + QLatin1Char(' ') + attributesOf(xml.attributes());
            else if (name == u"part")
                current += QStringLiteral("\n  part ") + attributesOf(xml.attributes());
            else if (name == u"addr")
                current += QStringLiteral("\n  addr ") +
                           xml.attributes().value(QStringLiteral("address")).toString() + QLatin1Char(' ') +
                           xml.attributes().value(QStringLiteral("type")).toString();
        } else if (token == QXmlStreamReader::EndElement && (name == u"sms" || name == u"mms")) {
            // An empty <sms/> is no message, and is not converted.
            if (current != QLatin1String("sms "))
                content.messages << current;
        }
    }
    if (xml.hasError())
        content.error = xml.errorString();
    return content;
}

// The fields of `names` ("name=value;" each, in the message's order) of the
// message whose text holds `having`; empty when none does.
QString fieldsOf(const XmlContent& content, const char* having, std::initializer_list<const char*> names) {
    const auto message = std::find_if(content.messages.begin(), content.messages.end(),
                                      [&](const QString& m) { return m.contains(QLatin1String(having)); });
    QString fields;
    if (message == content.messages.end())
        return fields;
    for (const QString& field : message->split(QLatin1Char(';'))) {
        const QString pair = field.section(QLatin1Char(' '), -1);
        const QString name = pair.section(QLatin1Char('='), 0, 0);
        if (std::any_of(names.begin(), names.end(), [&](const char* n) { return name == QLatin1String(n); }))
            fields += pair + QLatin1Char(';');
    }
    return fields;
}

// What xmllint says of the file: empty when it is well-formed.
QString xmllintErrors(const QString& file) {
    QProcess lint;
    // --huge: a 20 MB attribute is beyond its usual limit.
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--huge"), QStringLiteral("--noout"), file});
    EXPECT_TRUE(lint.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(lint.readAllStandardError());
    if (lint.exitStatus() != QProcess::NormalExit || lint.exitCode() != 0)
        return errors.isEmpty() ? QStringLiteral("xmllint failed") : errors;
    return errors;
}

// The lines of `a` that `b` lacks, each as often as it lacks them.
QStringList missingFrom(QStringList a, const QStringList& b) {
    for (const QString& line : b)
        a.removeOne(line);
    return a;
}

class PhoneXmlExportTest : public FormatsFixture {
protected:
    // Writes the backup at `backup` as an XML backup; the path of the file.
    QString exportXml(const QString& backup, const QString& name, const PhoneXmlExportOptions& options = {}) {
        const QString out = path(name);
        ReaderConnection reader(backup);
        const PhoneXmlExportResult result = exportPhoneXml(reader.handle(), out, options);
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        return out;
    }
};

TEST_F(PhoneXmlExportTest, EveryRealFileComesBackElementByElement) {
    int index = 0;
    int messagesCompared = 0;
    for (const char* name : kRealXmlFiles) {
        SCOPED_TRACE(name);
        const QString source = QStringLiteral(QUILLET_REALDATA "/xml/") + QLatin1String(name);
        ASSERT_TRUE(QFile::exists(source)) << "missing: " << source.toStdString();
        const QString backup = path(QStringLiteral("real%1.db").arg(index));
        if (BackupConversion(source, backup).run().status == ConversionResult::Status::Failed)
            continue; // only what converts can be written back
        const QString written = exportXml(backup, QStringLiteral("real%1.xml").arg(index));
        ++index;

        const XmlContent original = readXml(source);
        const XmlContent back = readXml(written);
        EXPECT_EQ(back.error, QString());
        EXPECT_EQ(back.count, QString::number(back.messages.size()));
        // The backup keeps messages in date order; the file had its own.
        EXPECT_EQ(missingFrom(original.messages, back.messages).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(missingFrom(back.messages, original.messages).join(QLatin1Char('\n')).toStdString(), "");
        messagesCompared += int(back.messages.size());
        SKIP_WITHOUT_LINUX_PROGRAM("xmllint");
        EXPECT_EQ(xmllintErrors(written), QString());
    }
    EXPECT_GT(messagesCompared, 40);
}

// The messages of a backup as the message list shows them, in date order.
QStringList rowsOf(const QString& backup) {
    ReaderConnection reader(backup);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(reader.handle(),
                       "select date||'|'||type||'|'||coalesce(address,'')||'|'||coalesce(body,'') from sms "
                       "order by date,type,address,body",
                       -1, &read, nullptr);
    QStringList rows;
    while (sqlite3_step(read) == SQLITE_ROW)
        rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
    sqlite3_finalize(read);
    return rows;
}

// A phone's database and an iPhone's, written out and converted again: the
// same messages (date, direction, parties, text and the lines naming their
// attachments), the iPhone's groups and attachments as MMS.
TEST_F(PhoneXmlExportTest, PhoneAndIphoneDatabasesComeBackAsTheSameMessages) {
    const struct {
        const char* file;
        int mms;
    } sources[] = {{"android/plaso_mmssms.db", 0}, {"ios/cs426_magnet2020_sms.db", 1}};
    int index = 0;
    for (const auto& source : sources) {
        SCOPED_TRACE(source.file);
        const QString file = QStringLiteral(QUILLET_REALDATA "/") + QLatin1String(source.file);
        ASSERT_TRUE(QFile::exists(file)) << "missing: " << file.toStdString();
        const QString backup = path(QStringLiteral("db%1.db").arg(index));
        ASSERT_EQ(BackupConversion(file, backup).run().status, ConversionResult::Status::Done);
        const QString out = path(QStringLiteral("db%1.xml").arg(index));
        ReaderConnection reader(backup);
        const PhoneXmlExportResult result = exportPhoneXml(reader.handle(), out);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(result.mms > 0, source.mms > 0) << result.mms;
        const QString again = path(QStringLiteral("again%1.db").arg(index++));
        ASSERT_EQ(BackupConversion(out, again).run().status, ConversionResult::Status::Done);
        const QStringList before = rowsOf(backup);
        const QStringList after = rowsOf(again);
        EXPECT_EQ(missingFrom(before, after).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(missingFrom(after, before).join(QLatin1Char('\n')).toStdString(), "");
        SKIP_WITHOUT_LINUX_PROGRAM("xmllint");
        EXPECT_EQ(xmllintErrors(out), QString());
    }
}

// A phone's MMS written out and converted again: the same messages, parts
// (their bytes), senders, groups and fields. Only what names the source's
// own rows and threads may differ.
TEST_F(PhoneXmlExportTest, PhoneDatabaseMmsComeBackWithTheirPartsAndGroups) {
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("phone/databases"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("phone/app_parts"))));
    writeFile(QStringLiteral("phone/app_parts/PART_100"), QByteArray("JPEG\0DATA\xff", 10));
    const QString database = path(QStringLiteral("phone/databases/mmssms.db"));
    // Beside the sent group: a received group (its sender and the others),
    // a received MMS of two text parts, and one with the fields a phone keeps.
    testdb::makeDb(
        database,
        QLatin1String(kPhoneTables) + QLatin1String(kOneSms) + QLatin1String(kSentGroup) +
            QStringLiteral("insert into pdu(_id,thread_id,date,msg_box,m_type,seen,locked,date_sent) "
                           "values(3,6,1609495400,1,132,1,1,1609495390),(4,7,1609491700,1,132,0,0,0);"
                           "insert into pdu(_id,thread_id,date,date_sent,msg_box,sub,m_type,m_id,read) "
                           "values(5,8,1609495500,1609495499,1,'Photo',132,'mid-1',1);"
                           "insert into part(mid,seq,ct,text) values(3,0,'text/plain','Hi all'),"
                           "(4,0,'text/plain','Just'),(4,1,'text/plain','you'),(5,0,'text/plain','caption');"
                           "insert into addr(msg_id,type,address) values(3,137,'+15550004'),"
                           "(3,151,'+15559999'),(3,151,'+15550005'),(4,137,'+15550006'),"
                           "(4,151,'+1 555 9999'),(5,137,'+15550001'),(5,151,'+15559999');"));
    const QString backup = path(QStringLiteral("backup.db"));
    ASSERT_EQ(BackupConversion(database, backup).run().status, ConversionResult::Status::Done);
    const QString out = exportXml(backup, QStringLiteral("phone.xml"));
    const QString again = path(QStringLiteral("again.db"));
    ASSERT_EQ(BackupConversion(out, again).run().status, ConversionResult::Status::Done);

    // Where a message came from and its conversation's number are the
    // source's own; a group's members are a set.
    const auto seen = [](const QString& file) {
        QStringList lines =
            summary(file)
                .replace(QRegularExpression(QStringLiteral(" \\w+#\\d+ ")), QStringLiteral(" "))
                .split(QLatin1Char('\n'));
        for (QString& line : lines) {
            if (!line.startsWith(QLatin1String("thread ")))
                continue;
            QStringList members = line.section(QLatin1String(": "), 1).split(QLatin1String(", "));
            members.sort();
            line = QStringLiteral("thread: ") + members.join(QLatin1String(", "));
        }
        return lines.join(QLatin1Char('\n'));
    };
    const QString before = seen(backup);
    EXPECT_EQ(before.count(QStringLiteral("JPEG")), 1) << before.toStdString();
    EXPECT_EQ(seen(again).toStdString(), before.toStdString());
    const QString fields = QStringLiteral("select "
                                          "printf('%s;%s;%s;%s;%s',coalesce(date_sent,json_extract(extra,'$."
                                          "date_sent')),seen,locked,subject,json_extract(extra,'$.m_id')) "
                                          "from message_info order by message_id");
    EXPECT_EQ(testdb::queryColumn(again, fields), testdb::queryColumn(backup, fields));
    SKIP_WITHOUT_LINUX_PROGRAM("xmllint");
    EXPECT_EQ(xmllintErrors(out), QString());
}

// Text as people write it, and text that would break a careless writer:
// each body written, read back by Qt's reader and by Quillet's own, and the
// file well-formed. What XML cannot hold (control characters, bytes that
// are not UTF-8) comes back as U+FFFD.
TEST_F(PhoneXmlExportTest, AnyTextIsWrittenSoThatItReadsBack) {
    QByteArray controls;
    QString controlsBack;
    for (char c = 1; c < 32; ++c) {
        controls += c;
        controlsBack += (c == '\t' || c == '\n' || c == '\r') ? QChar(char16_t(c)) : QChar(0xFFFD);
    }
    controls += '\x7f';
    controlsBack += QChar(char16_t(0x7f));
    const QByteArray longBody = QByteArray(20 * 1024 * 1024, 'a') + "\xF0\x9F\x98\x80 end";
    const struct {
        QByteArray body;
        QString expected;
    } cases[] = {
        {"emoji \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD and right to left: "
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
         "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A",
         QStringLiteral("emoji \U0001F600\U0001F44D\U0001F3FD and right to left: \u05E9\u05DC\u05D5\u05DD "
                        "\u0639\u0631\u0628\u064A")},
        {"]]> </sms> <sms body=\"x\"/> &amp; ' \" <!-- -->",
         QStringLiteral("]]> </sms> <sms body=\"x\"/> &amp; ' \" <!-- -->")},
        {"two\r\nlines\nand\ta tab  ", QStringLiteral("two\r\nlines\nand\ta tab  ")},
        {controls, controlsBack},
        {"not UTF-8: \xFF\xFE \xC3 \xED\xA0\x80",
         QStringLiteral("not UTF-8: \uFFFD\uFFFD \uFFFD \uFFFD\uFFFD\uFFFD")},
        {longBody, QString::fromUtf8(longBody)},
    };
    const QString backup = db(QStringLiteral("b.db"), QString::fromLatin1(testdb::kSmsTable));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(backup.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into sms(thread_id,address,date,type,read,body) values(1,'555',?,1,1,?)",
                           -1, &insert, nullptr);
        qint64 date = 1'700'000'000'000;
        for (const auto& c : cases) {
            sqlite3_bind_int64(insert, 1, date += 1000);
            sqlite3_bind_text(insert, 2, c.body.constData(), int(c.body.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    const QString written = exportXml(backup, QStringLiteral("b.xml"));

    QFile device(written);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&device);
    QStringList bodies;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"sms")
            bodies << xml.attributes().value(QStringLiteral("body")).toString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    ASSERT_EQ(bodies.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(bodies[qsizetype(i)] == cases[i].expected) << i;

    // Quillet reads its own file back to the same texts (all but the long
    // one, whose row keeps only its start).
    const QString again = path(QStringLiteral("again.db"));
    ASSERT_EQ(BackupConversion(written, again).run().status, ConversionResult::Status::Done);
    ReaderConnection reader(again);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(reader.handle(), "select body from sms order by _id", -1, &read, nullptr);
    for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
        ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
        EXPECT_TRUE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(read, 0))) ==
                    cases[i].expected)
            << i;
    }
    sqlite3_finalize(read);
    SKIP_WITHOUT_LINUX_PROGRAM("xmllint");
    EXPECT_EQ(xmllintErrors(written), QString());
}

// The exact text of an attribute, byte for byte: the same message must give
// the same file whichever way the escaping skips through plain runs (long
// ones sixteen bytes at a time, characters beyond ASCII inside them).
TEST(XmlAttributeText, IsEscapedByteForByte) {
    const std::string_view replacement = "\xEF\xBF\xBD";
    const struct {
        std::string_view text;
        std::string expected;
    } cases[] = {
        {"a plain run of text & then <more> \"quoted\"",
         "a plain run of text &amp; then &lt;more&gt; &quot;quoted&quot;"},
        {"0123456789abcdef0123456789abcde\"", "0123456789abcdef0123456789abcde&quot;"},
        {"tab\tline\nreturn\r", "tab&#9;line&#10;return&#13;"},
        {"\x01\x1f\x7f", std::string(replacement) + std::string(replacement) + "\x7f"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD caf\xC3\xA9 0123456789abcdef\xE4\xBD\xA0",
         "\xE4\xBD\xA0\xE5\xA5\xBD caf\xC3\xA9 0123456789abcdef\xE4\xBD\xA0"},
        {"smile \xF0\x9F\x98\x80!", "smile &#128512;!"},
        {"bad \xFF and cut \xE4\xBD", "bad " + std::string(replacement) + " and cut " +
                                          std::string(replacement) + std::string(replacement)},
        {"\xEF\xBF\xBE\xED\xA0\x80", std::string(replacement) + std::string(replacement) +
                                         std::string(replacement) + std::string(replacement) +
                                         std::string(replacement) + std::string(replacement)},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        appendXmlAttributeText(out, c.text);
        EXPECT_EQ(out, "x" + c.expected) << c.text;
    }
}

// A deleted message is not written and an edited one is written as edited;
// the count is what was written.
TEST_F(PhoneXmlExportTest, WritesTheBackupAsTidied) {
    const QString source = writeFile(
        QStringLiteral("s.xml"),
        "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"3\">\n"
        "<sms protocol=\"0\" address=\"555\" date=\"1700000001000\" type=\"1\" body=\"first\" read=\"1\" "
        "status=\"-1\" readable_date=\"x\" contact_name=\"(Unknown)\" />\n"
        "<sms protocol=\"0\" address=\"555\" date=\"1700000002000\" type=\"2\" body=\"second\" read=\"1\" "
        "status=\"-1\" readable_date=\"y\" contact_name=\"(Unknown)\" />\n"
        "<sms protocol=\"0\" address=\"555\" date=\"1700000003000\" type=\"1\" body=\"third\" read=\"1\" "
        "status=\"-1\" readable_date=\"z\" contact_name=\"(Unknown)\" />\n"
        "<mms date=\"1700000004000\" msg_box=\"2\" address=\"555\" read=\"1\" date_sent=\"0\"><parts>"
        "<part seq=\"0\" ct=\"text/plain\" text=\"caption\" /><part seq=\"0\" ct=\"text/plain\" "
        "text=\"more\" />"
        "<part seq=\"0\" ct=\"image/png\" name=\"a.png\" data=\"QQ==\" /></parts><addrs>"
        "<addr address=\"insert-address-token\" type=\"137\" charset=\"106\" />"
        "<addr address=\"555\" type=\"151\" charset=\"106\" /></addrs></mms>\n</smses>\n");
    const QString backup = path(QStringLiteral("s.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);
    testdb::exec(backup, QStringLiteral("delete from sms where body='second'; "
                                        "update sms set body='third, edited' where body='third'; "
                                        "update sms set body='new caption\n[attachment: image/png a.png]' "
                                        "where body like 'caption%'"));
    const XmlContent back = readXml(exportXml(backup, QStringLiteral("s-out.xml")));
    EXPECT_EQ(back.count, QStringLiteral("3"));
    ASSERT_EQ(back.messages.size(), 3);
    EXPECT_TRUE(back.messages[0].contains(QLatin1String("body=first;")));
    EXPECT_TRUE(back.messages[1].contains(QLatin1String("body=third, edited;")));
    EXPECT_TRUE(back.messages[1].contains(QLatin1String("readable_date=z;")));
    // The edited MMS: its new words as its text part, its picture as it was.
    EXPECT_TRUE(back.messages[2].contains(QLatin1String("text=new caption;")));
    EXPECT_EQ(back.messages[2].count(QLatin1String("ct=text/plain")), 1);
    EXPECT_TRUE(back.messages[2].contains(QLatin1String("data=bytes:1:")));
}

// Dates a file gave in seconds are written in seconds again, those in
// milliseconds in milliseconds; a date edited since is the backup's own.
TEST_F(PhoneXmlExportTest, DatesComeBackInTheUnitTheFileGaveThem) {
    const QString source = writeFile(
        QStringLiteral("d.xml"),
        "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"4\">\n"
        "<sms address=\"555\" date=\"1700000001\" date_sent=\"1700000000\" type=\"1\" body=\"seconds\" />\n"
        "<sms address=\"555\" date=\"1700000002000\" date_sent=\"1700000001000\" type=\"1\" body=\"ms\" />\n"
        "<sms address=\"555\" date=\"1700000004\" type=\"1\" body=\"edited\" />\n"
        "<mms date=\"1700000003\" date_sent=\"1700000002\" msg_box=\"1\" address=\"555\"><parts>"
        "<part seq=\"0\" ct=\"text/plain\" text=\"mms\" /></parts><addrs>"
        "<addr address=\"555\" type=\"137\" charset=\"106\" /></addrs></mms>\n</smses>\n");
    const QString backup = path(QStringLiteral("d.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);
    testdb::exec(backup, QStringLiteral("update sms set date=1700000009000 where body='edited'"));
    const XmlContent back = readXml(exportXml(backup, QStringLiteral("d-out.xml")));
    const struct {
        const char* body;
        const char* dates;
    } cases[] = {{"body=seconds;", "date=1700000001;date_sent=1700000000;"},
                 {"body=ms;", "date=1700000002000;date_sent=1700000001000;"},
                 {"body=edited;", "date=1700000009000;"},
                 {"text=mms;", "date=1700000003;date_sent=1700000002;"}};
    for (const auto& c : cases)
        EXPECT_EQ(fieldsOf(back, c.body, {"date", "date_sent"}), QLatin1String(c.dates)) << c.body;
}

// A conversation's messages may be with another address from one to the
// next: each is written with the parties and name of its own.
TEST_F(PhoneXmlExportTest, AConversationsMessagesKeepTheirOwnAddressAndName) {
    const QString source = writeFile(
        QStringLiteral("n.xml"),
        "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"3\">\n"
        "<sms address=\"555\" contact_name=\"Ann\" date=\"1700000001000\" type=\"1\" body=\"one\" />\n"
        "<sms address=\"666\" contact_name=\"Bob\" date=\"1700000002000\" type=\"1\" body=\"two\" />\n"
        "<sms address=\"555\" contact_name=\"Ann\" date=\"1700000003000\" type=\"1\" body=\"three\" />\n"
        "</smses>\n");
    const QString backup = path(QStringLiteral("n.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);
    // One conversation, whose names come from the people rather than the file.
    testdb::exec(backup, QStringLiteral("update sms set thread_id=(select min(thread_id) from sms)"));
    testdb::exec(backup, QStringLiteral("update message_info set extra='{}'"));
    const XmlContent back = readXml(exportXml(backup, QStringLiteral("n-out.xml")));
    ASSERT_EQ(back.messages.size(), 3);
    for (const auto& [body, party] : {std::pair{"body=one;", "address=555;contact_name=Ann;"},
                                      std::pair{"body=two;", "address=666;contact_name=Bob;"},
                                      std::pair{"body=three;", "address=555;contact_name=Ann;"}})
        EXPECT_EQ(fieldsOf(back, body, {"address", "contact_name"}).toStdString(), party) << body;
}

// Past the conversations kept at once, those let go of are worked out again
// when met, and the messages read before still have theirs when written.
TEST_F(PhoneXmlExportTest, ConversationsBeyondThoseKeptKeepTheirPartiesAndNames) {
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"12\">\n";
    const char* const people[][2] = {{"555", "Ann"}, {"666", "Bob"}, {"777", "Cy"}, {"888", "Di"}};
    for (int i = 0; i < 12; ++i)
        xml += QStringLiteral("<sms address=\"%1\" contact_name=\"%2\" date=\"17000000%3000\" type=\"1\" "
                              "body=\"m%3\" />\n")
                   .arg(QLatin1String(people[i % 4][0]), QLatin1String(people[i % 4][1]))
                   .arg(10 + i)
                   .toUtf8();
    xml += "</smses>\n";
    const QString backup = path(QStringLiteral("k.db"));
    ASSERT_EQ(BackupConversion(writeFile(QStringLiteral("k.xml"), xml), backup).run().status,
              ConversionResult::Status::Done);
    // Names from the people rather than the file.
    testdb::exec(backup, QStringLiteral("update message_info set extra='{}'"));
    PhoneXmlExportOptions options;
    options.keptConversations = 3;
    const XmlContent back = readXml(exportXml(backup, QStringLiteral("k-out.xml"), options));
    ASSERT_EQ(back.messages.size(), 12);
    for (int i = 0; i < 12; ++i) {
        const QString body = QStringLiteral("body=m%1;").arg(10 + i);
        EXPECT_EQ(fieldsOf(back, body.toLatin1().constData(), {"address", "contact_name"}),
                  QStringLiteral("address=%1;contact_name=%2;")
                      .arg(QLatin1String(people[i % 4][0]), QLatin1String(people[i % 4][1])))
            << body.toStdString();
    }
}

// A group's address that names the phone's own number (known from the one
// recipient of a message received from one person) keeps it: without it the
// phone would put the message in another thread.
TEST_F(PhoneXmlExportTest, AGroupsAddressKeepsThePhonesOwnNumber) {
    const QByteArray part = "<parts><part seq=\"0\" ct=\"text/plain\" text=\"hi\" /></parts>";
    const QString source =
        writeFile(QStringLiteral("g.xml"),
                  "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"2\">\n"
                  "<mms date=\"1700000001000\" msg_box=\"1\" address=\"555\" read=\"1\">" +
                      part +
                      "<addrs><addr address=\"555\" type=\"137\" charset=\"106\" />"
                      "<addr address=\"999\" type=\"151\" charset=\"106\" /></addrs></mms>\n"
                      "<mms date=\"1700000002000\" msg_box=\"1\" address=\"555~999~777\" read=\"1\">" +
                      part +
                      "<addrs><addr address=\"555\" type=\"137\" charset=\"106\" />"
                      "<addr address=\"999\" type=\"151\" charset=\"106\" />"
                      "<addr address=\"777\" type=\"151\" charset=\"106\" /></addrs></mms>\n</smses>\n");
    const QString backup = path(QStringLiteral("g.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);
    const XmlContent back = readXml(exportXml(backup, QStringLiteral("g-out.xml")));
    EXPECT_EQ(back.messages, readXml(source).messages);
}

// Cancelled once some of the file has gone to the thread that writes it:
// no file under the name, and nothing else left in the folder.
TEST_F(PhoneXmlExportTest, CancelledLeavesNothingBehind) {
    QByteArray messages;
    const QByteArray body(1000, 'x');
    for (int i = 0; i < 600; ++i)
        messages += "<sms address=\"555\" date=\"17000000" + QByteArray::number(10000 + i) +
                    "\" type=\"1\" body=\"" + body + "\" />\n";
    const QString source = writeFile(QStringLiteral("c.xml"),
                                     "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses>\n" +
                                         messages + "</smses>\n");
    const QString backup = path(QStringLiteral("c.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);
    ReaderConnection reader(backup);
    const auto files = [&] {
        return QDir(path(QStringLiteral(".")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = files();

    std::atomic<bool> cancel{false};
    PhoneXmlExportOptions options;
    options.cancel = &cancel;
    options.progress = [&cancel](double) { cancel.store(true); };
    const PhoneXmlExportResult result =
        exportPhoneXml(reader.handle(), path(QStringLiteral("c-out.xml")), options);
    EXPECT_EQ(result.status, PhoneXmlExportResult::Status::Cancelled);
    EXPECT_GE(result.messages, 256); // past the first block
    EXPECT_EQ(files(), before);
}

// An attachment read from the backup in many pieces is encoded as one
// base64 text: every length, so that each way a piece can end is met.
TEST_F(PhoneXmlExportTest, AttachmentsComeBackByteForByte) {
    QByteArray parts;
    std::vector<QByteArray> contents;
    for (const int size : {1, 2, 3, 4, 4095, 4096, 4097, 300'001}) {
        QByteArray bytes(size, '\0');
        for (char& b : bytes)
            b = char(QRandomGenerator::global()->generate());
        contents.push_back(bytes);
        parts += "<part seq=\"0\" ct=\"image/jpeg\" name=\"p" + QByteArray::number(size) +
                 ".jpg\" chset=\"null\" cd=\"null\" fn=\"null\" cid=\"null\" cl=\"null\" ctt_s=\"null\" "
                 "ctt_t=\"null\" text=\"null\" data=\"" +
                 bytes.toBase64() + "\" />\n";
    }
    const QString source = writeFile(
        QStringLiteral("m.xml"),
        "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">\n"
        "<mms date=\"1700000001000\" msg_box=\"1\" address=\"555~777\" read=\"1\" m_type=\"132\"><parts>\n" +
            parts +
            "</parts><addrs><addr address=\"555\" type=\"137\" charset=\"106\" />"
            "<addr address=\"777\" type=\"151\" charset=\"106\" /><addr address=\"999\" type=\"151\" "
            "charset=\"106\" /></addrs></mms>\n</smses>\n");
    const QString backup = path(QStringLiteral("m.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);
    const QString written = exportXml(backup, QStringLiteral("m-out.xml"));
    const XmlContent original = readXml(source);
    const XmlContent back = readXml(written);
    ASSERT_EQ(back.messages.size(), 1);
    EXPECT_EQ(back.messages, original.messages);
    for (const QByteArray& bytes : contents)
        EXPECT_TRUE(back.messages[0].contains(
            QStringLiteral("data=bytes:%1:%2;")
                .arg(bytes.size())
                .arg(
                    QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()))));
}

} // namespace

// Bytes the backup cannot give stop the export where they are read, after
// hundreds of messages have been handed on to be written: the reason is
// said, and no file is left behind.
TEST_F(PhoneXmlExportTest, PartsTheBackupCannotReadFailTheExport) {
    QByteArray messages;
    for (int i = 0; i < 600; ++i)
        messages += "<sms address=\"555\" date=\"17000000" + QByteArray::number(10000 + i) +
                    "\" type=\"1\" body=\"hello\" />\n";
    const QString source = writeFile(
        QStringLiteral("l.xml"),
        "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses>\n" + messages +
            "<mms date=\"1700000999000\" msg_box=\"1\" address=\"555\" read=\"1\" m_type=\"132\"><parts>\n"
            "<part seq=\"0\" ct=\"image/jpeg\" name=\"p.jpg\" chset=\"null\" cd=\"null\" fn=\"null\" "
            "cid=\"null\" cl=\"null\" ctt_s=\"null\" ctt_t=\"null\" text=\"null\" data=\"" +
            QByteArray(3000, 'x').toBase64() +
            "\" />\n</parts><addrs><addr address=\"555\" type=\"137\" charset=\"106\" /></addrs></mms>\n"
            "</smses>\n");
    const QString backup = path(QStringLiteral("l.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(backup.toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "drop table message_part_data", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    ReaderConnection reader(backup);
    const QString out = path(QStringLiteral("l-out.xml"));
    const PhoneXmlExportResult result = exportPhoneXml(reader.handle(), out);
    EXPECT_EQ(result.status, PhoneXmlExportResult::Status::Failed);
    EXPECT_TRUE(result.error.contains(QStringLiteral("no such table: message_part_data")))
        << result.error.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

// Messages whose row of message_info is gone (among those that have theirs)
// are written from their row of `sms` alone; each other keeps its own.
TEST_F(PhoneXmlExportTest, AMessageWithoutItsInfoIsWrittenFromItsRowAlone) {
    QByteArray messages;
    for (int i = 1; i <= 5; ++i)
        messages += "<sms address=\"555\" date=\"170000000" + QByteArray::number(i) +
                    "000\" type=\"1\" body=\"m" + QByteArray::number(i) + "\" service_center=\"sc" +
                    QByteArray::number(i) + "\" />\n";
    const QString source = writeFile(QStringLiteral("i.xml"),
                                     "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses>\n" +
                                         messages + "</smses>\n");
    const QString backup = path(QStringLiteral("i.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(backup.toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "delete from message_info where message_id in (select _id from sms where body in "
                           "('m1','m3','m4'))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    const XmlContent back = readXml(exportXml(backup, QStringLiteral("i-out.xml")));
    ASSERT_EQ(back.messages.size(), 5);
    for (const auto& [body, center] : {std::pair{"body=m1;", ""},
                                       {"body=m2;", "service_center=sc2;"},
                                       {"body=m3;", ""},
                                       {"body=m4;", ""},
                                       {"body=m5;", "service_center=sc5;"}})
        EXPECT_EQ(fieldsOf(back, body, {"service_center"}), QString::fromLatin1(center)) << body;
}

// A conversation's address is compared whole from message to message, short
// or long, and none is not an empty one.
TEST_F(PhoneXmlExportTest, AConversationsAddressIsComparedWhole) {
    const char* const addresses[] = {"'+441234567890123456789012'",
                                     "'+441234567890123456789013'",
                                     "'+441234567890123456789012'",
                                     "null",
                                     "null",
                                     "''",
                                     "'12345678901234567890X'",
                                     "'12345678901234567890Y'"};
    QString sql = QString::fromLatin1(testdb::kSmsTable);
    for (std::size_t i = 0; i < std::size(addresses); ++i)
        sql += QStringLiteral("insert into sms(thread_id,address,date,type,body) values(5,%1,%2,1,'m%2');")
                   .arg(QLatin1String(addresses[i]))
                   .arg(i);
    const XmlContent back = readXml(exportXml(db(QStringLiteral("w.db"), sql), QStringLiteral("w-out.xml")));
    ASSERT_EQ(back.messages.size(), std::size(addresses));
    for (std::size_t i = 0; i < std::size(addresses); ++i) {
        const QString given = QString::fromLatin1(addresses[i]);
        const QString address = given == QLatin1String("null")
                                    ? QString()
                                    : QStringLiteral("address=%1;").arg(given.mid(1).chopped(1));
        const QString body = QStringLiteral("body=m%1;").arg(i);
        EXPECT_EQ(fieldsOf(back, body.toLatin1().constData(), {"address"}), address) << body.toStdString();
    }
}

// A backup made by another program numbers its conversations as it likes:
// below zero, and far beyond the count of them, each keeps its own parties.
TEST_F(PhoneXmlExportTest, ConversationsOfAnyNumberKeepTheirParties) {
    const QString backup =
        db(QStringLiteral("t.db"),
           QString::fromLatin1(testdb::kSmsTable) +
               "insert into sms(thread_id,address,date,type,body) values"
               "(2,'555',1700000001000,1,'a'),(262146,'666',1700000002000,1,'b'),"
               "(-7,'777',1700000003000,1,'c'),(9223372036854775807,'888',1700000004000,1,'d'),"
               "(2,'555',1700000005000,1,'e'),(262146,'666',1700000006000,1,'f')");
    const XmlContent back = readXml(exportXml(backup, QStringLiteral("t-out.xml")));
    ASSERT_EQ(back.messages.size(), 6);
    for (const auto& [body, address] : {std::pair{"body=a;", "address=555;"},
                                        {"body=b;", "address=666;"},
                                        {"body=c;", "address=777;"},
                                        {"body=d;", "address=888;"},
                                        {"body=e;", "address=555;"},
                                        {"body=f;", "address=666;"}})
        EXPECT_EQ(fieldsOf(back, body, {"address"}).toStdString(), address) << body;
}
