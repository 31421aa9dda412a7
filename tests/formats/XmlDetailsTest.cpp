// What an XML backup holds beyond the `sms` row: parts and their bytes,
// people, groups and every other attribute, converted from crafted sources
// and read back.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "store/BackupSchema.h"
#include "support/TestDb.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

// Bytes whose base64 spans several pieces of the backup and several buffers
// of the reader.
QByteArray bigPicture() {
    // Two whole pieces plus 4321 bytes, so the picture's base64 fills at least two pieces and ends
    // partway into a further one.
    QByteArray bytes(2 * kPartPiece + 4321, Qt::Uninitialized);
    // The multiply and shift give bytes that change along the buffer, so a piece that is dropped,
    // doubled or stored out of order makes the byte comparison with the picture fail.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    return bytes;
}

// One query run on the finished backup, with the result it must give.
struct Check {
    // Its order by clause fixes the row order that the answer depends on.
    const char* query;
    // The query's rows joined by '|', as testdb::queryColumn returns them; in the queries that use
    // coalesce, '-' stands for NULL.
    QString answer;
};

// One crafted source and the checks run on the backup converted from it.
struct DetailsCase {
    // Passed to SCOPED_TRACE, so a failed check names its case.
    const char* name;
    // Bare elements, which xmlBackup wraps into a whole backup file before it is written.
    QByteArray elements;
    // Every check is run even when an earlier one fails.
    std::vector<Check> checks;
};

// Each part as "seq:type:name:has_data:note:bytes", in the source's order.
constexpr const char* kParts =
    "select p.seq||':'||coalesce(p.content_type,'-')||':'||coalesce(p.name,'-')||':'||p.has_data||':'||"
    "coalesce(p.note,'-')||':'||coalesce((select group_concat(cast(data as text),'') from "
    "(select data from message_part_data d where d.part_id=p.id order by d.seq)),'') "
    "from message_part p join message_info i on i.message_id=p.message_id order by i.source_id,p.seq";

// The note a part gets when its data attribute does not decode; the second case expects it on
// three of its four parts.
const char* const kNotBase64 =
    "its data in the source is not valid base64; the text is kept as the source wrote it";

// In the first case a part's seq attribute is not its seq: the parts are numbered 0 to 4 in source
// order, and the written -1 and 0 survive only in extra. A name of "null" counts as none, so the
// name falls back to fn (p.jpg) and then to cl (smil.xml, v.mp4). The line break inside
// QUJD&#10;RA== is skipped and gives ABCD. A missing data attribute and an empty one get different
// notes, and the smil part is left out of the sms body.
std::vector<DetailsCase> cases() {
    // Padding in the middle (QUJDRA==QUJD) and a length of five (QUJDR) fail, but unpadded QUI
    // decodes to AB. A data of "null" is no data, while bnVsbA== decodes to the bytes "null";
    // every part still gets a row. A NUL reference in a name becomes U+FFFD. In the group case,
    // contact_name pairs with the '~' addresses, and +447700900123 finds the person written "+44
    // 7700 900123". Members come from the address attribute, not from 999, and only the received
    // message has a sender, its party of kind 137.
    return {
        {"every part in order with its bytes; text parts as UTF-8; the part's own fields",
         R"x(<mms date="1609488001000" msg_box="1" address="555">
              <parts>
                <part seq="-1" ct="application/smil" name="null" chset="null" cid="&lt;smil&gt;" cl="smil.xml" text="&lt;smil/&gt;" />
                <part seq="0" ct="text/plain" name="null" chset="106" text="hi &#55357;&#56832;" />
                <part seq="0" ct="image/jpeg" name="null" fn="p.jpg" cl="cl.jpg" cd="attachment" data="QUJD&#10;RA==" />
                <part seq="0" ct="video/mp4" cl="v.mp4" />
                <part seq="0" ct="image/png" data="" />
              </parts>
            </mms>)x",
         {{kParts, QStringLiteral("0:application/smil:smil.xml:1:-:<smil/>|1:text/plain:-:1:-:hi \U0001F600|"
                                  "2:image/jpeg:p.jpg:1:-:ABCD|"
                                  "3:video/mp4:v.mp4:0:its data was not in the source:|"
                                  "4:image/png:-:0:the source holds no data for it:")},
          {"select "
           "coalesce(charset,'-')||';'||coalesce(content_id,'-')||';'||coalesce(content_location,'-')||"
           "';'||coalesce(extra,'-') from message_part order by seq",
           QStringLiteral(
               R"x(-;<smil>;smil.xml;{"seq":"-1"}|106;-;-;{"seq":"0"}|-;-;cl.jpg;{"seq":"0","fn":"p.jpg","cd":"attachment"}|)x"
               R"x(-;-;v.mp4;{"seq":"0"}|-;-;-;{"seq":"0"})x")},
          {"select body from sms",
           QStringLiteral("hi \U0001F600\n[attachment: image/jpeg p.jpg]\n[attachment: video/mp4 v.mp4]\n"
                          "[attachment: image/png]")}}},
        {"data that is not base64 is kept as the text it is, with a note; valid data around it is not harmed",
         R"x(<mms date="1609488001000" msg_box="1" address="555"><parts>
              <part ct="image/png" name="bad.png" data="not-valid-base64-content!!" />
              <part ct="image/png" name="tail.png" data="QUJDRA==QUJD" />
              <part ct="image/png" name="odd.png" data="QUJDR" />
              <part ct="image/png" name="short.png" data="QUI" />
            </parts></mms>)x",
         {{kParts, QStringLiteral("0:image/png:bad.png:1:%1:not-valid-base64-content!!|"
                                  "1:image/png:tail.png:1:%1:QUJDRA==QUJD|"
                                  "2:image/png:odd.png:1:%1:QUJDR|3:image/png:short.png:1:-:AB")
                       .arg(QLatin1String(kNotBase64))}}},
        {"data that is the text null is no data: the part keeps its text, or a note",
         R"x(<mms date="1609488001000" msg_box="1" address="555"><parts>
              <part ct="image/jpeg" name="a.jpg" data="null" />
              <part ct="text/plain" data="null" text="hi" />
              <part ct="image/png" name="b.png" data="bnVsbA==" />
            </parts></mms>)x",
         {{kParts,
           QStringLiteral("0:image/jpeg:a.jpg:0:its data was not in the source:|1:text/plain:-:1:-:hi|"
                          "2:image/png:b.png:1:-:null")},
          {"select id from message_part order by id", QStringLiteral("1|2|3")}}},
        {"hostile part names are kept as written, and nothing else",
         R"x(<mms date="1609488001000" msg_box="1" address="555"><parts>
              <part ct="image/png" name="../../.bashrc" data="QQ==" />
              <part ct="image/png" name="/etc/passwd" data="Qg==" />
              <part ct="image/png" name="CON&#0;.png" data="Qw==" />
            </parts></mms>)x",
         {{kParts, QStringLiteral("0:image/png:../../.bashrc:1:-:A|1:image/png:/etc/passwd:1:-:B|"
                                  "2:image/png:CON\uFFFD.png:1:-:C")}}},
        {"a group MMS: names for each party, the addresses with their kinds, the members, the sender",
         R"x(<mms date="1609488001000" msg_box="1" address="+44 7700 900123~555" contact_name="Ann, Bob">
              <parts><part ct="text/plain" text="hello all" /></parts>
              <addrs>
                <addr address="+447700900123" type="137" charset="106" />
                <addr address="999" type="151" />
                <addr address="555" type="151" />
              </addrs>
            </mms>
            <mms date="1609488002000" msg_box="2" address="555~+447700900123">
              <addrs><addr address="999" type="137" /><addr address="555" type="151" /><addr address="+447700900123" type="151" /></addrs>
            </mms>)x",
         {{"select address||'='||coalesce(name,'-')||'/'||coalesce(name_source,'-') from person order by id",
           QStringLiteral("+44 7700 900123=Ann/xml|555=Bob/xml|999=-/-")},
          {"select message_id||':'||seq||':'||person_id||':'||kind from message_address order by "
           "message_id,seq",
           QStringLiteral("1:0:1:137|1:1:3:151|1:2:2:151|2:0:3:137|2:1:2:151|2:2:1:151")},
          {"select thread_id||':'||is_group||':'||coalesce(name,'-') from conversation",
           QStringLiteral("1:1:-")},
          {"select person_id from conversation_member order by seq", QStringLiteral("1|2")},
          {"select coalesce(sender_id,'-') from message_info order by message_id", QStringLiteral("1|-")},
          {"select thread_id from sms", QStringLiteral("1|1")}}},
        {"the phone's own number among a received MMS's parties: one to one stays one to one, a group "
         "has the others",
         R"x(<sms address="+15550001" date="1609488000000" type="1" body="hi" />
            <mms date="1609488001000" msg_box="1" address="+15550001~+1 555 9999" contact_name="Ann, Me">
              <addrs><addr address="+15550001" type="137" /><addr address="+15559999" type="151" /></addrs>
            </mms>
            <mms date="1609488002000" msg_box="1">
              <addrs><addr address="+15550001" type="137" /><addr address="+15559999" type="151" /></addrs>
            </mms>
            <mms date="1609488003000" msg_box="1" address="+15550001~+15550002~+15559999">
              <addrs><addr address="+15550001" type="137" /><addr address="+15559999" type="151" />
                <addr address="+15550002" type="151" /></addrs>
            </mms>)x",
         {{"select thread_id||';'||address from sms order by _id",
           QStringLiteral("1;+15550001|1;+15550001|1;+15550001|2;+15550001, +15550002")},
          {"select thread_id||':'||is_group from conversation", QStringLiteral("2:1")},
          {"select p.address from conversation_member m join person p on p.id=m.person_id order by m.seq",
           QStringLiteral("+15550001|+15550002")},
          {"select address||'='||coalesce(name,'-') from person order by id",
           QStringLiteral("+15550001=Ann|+15559999=-|+15550002=-")}}},
        {"an RCS group: its own address is no person; members from the addresses, the phone's own left out",
         R"x(<mms date="1609488001000" msg_box="1" address="group_8@rcs.example.com" contact_name="(Unknown)">
              <addrs>
                <addr address="+15550000006" type="130" /><addr address="+15550000009" type="130" />
                <addr address="+15550000010" type="130" /><addr address="+15550000009" type="137" />
                <addr address="+15550000007" type="151" />
              </addrs>
            </mms>
            <mms date="1609488002000" msg_box="2" address="group_8@rcs.example.com">
              <addrs>
                <addr address="+15550000007" type="137" /><addr address="+15550000011" type="151" />
              </addrs>
            </mms>
            <mms date="1609488003000" msg_box="1" address="group_8@rcs.example.com">
              <addrs><addr address="+15550000010" type="137" /><addr address="+15550000007" type="151" /></addrs>
            </mms>)x",
         {{"select address from person order by id",
           QStringLiteral("+15550000006|+15550000009|+15550000010|+15550000007|+15550000011")},
          {"select p.address from conversation_member m join person p on p.id=m.person_id order by m.seq",
           QStringLiteral("+15550000006|+15550000009|+15550000010|+15550000011")},
          {"select is_group from conversation", QStringLiteral("1")},
          {"select coalesce(p.address,'-') from message_info i left join person p on p.id=i.sender_id "
           "order by i.message_id",
           QStringLiteral("+15550000009|-|+15550000010")},
          {"select json_extract(extra,'$.contact_name') from message_info where message_id=1",
           QStringLiteral("(Unknown)")}}},
        {"an SMS keeps its other fields; a value that is not a number and every unknown attribute stay in "
         "extra",
         R"x(<sms protocol="0" address="555" date="1609488000000" type="1" subject="Re: x" body="b" toa="null" service_center="+4479" read="1" status="-1" locked="1" date_sent="1609487999000" seen="0" sub_id="2" error_code="7" readable_date="Jan 1" contact_name="Ann &quot;A&quot;" />
            <sms address="556" date="1609488000001" type="1" body="c" locked="yes" date_sent="0" contact_name="(Unknown)" />
            <mms date="1609488002000" msg_box="2" address="557" date_sent="1609488001" sub="Pics" contact_name="null" m_type="128" />)x",
         {{"select source_table||':'||source_id||':'||coalesce(date_sent,'-')||':'||coalesce(seen,'-')||':'||"
           "coalesce(sub_id,'-')||':'||coalesce(service_center,'-')||':'||coalesce(subject,'-')||':'||"
           "coalesce(locked,'-')||':'||coalesce(error_code,'-')||':'||service||':'||coalesce(extra,'-') "
           "from message_info order by message_id",
           QStringLiteral(
               R"x(sms:1:1609487999000:0:2:+4479:Re: x:1:7:SMS:{"protocol":"0","readable_date":"Jan 1"}|)x"
               R"x(sms:2:-:-:-:-:-:-:-:SMS:{"locked":"yes","date_sent":"0","contact_name":"(Unknown)"}|)x"
               R"x(mms:3:1609488001000:-:-:-:Pics:-:-:MMS:{"m_type":"128"})x")},
          {"select address||'='||coalesce(name,'-') from person order by id",
           QStringLiteral("555=Ann \"A\"|556=-|557=-")}}},
    };
}

using XmlDetailsTest = FormatsFixture;

// Runs one whole conversion of source into a new backup file and returns its result; callers check
// the status before they read the backup.
ConversionResult convert(const QString& source, const QString& backup) {
    return BackupConversion(source, backup).run();
}

// Each case is converted into its own backup, and only then are its checks queried.
TEST_F(XmlDetailsTest, CraftedSourcesKeepEverything) {
    // Numbers the files so that no case reads a backup left by another.
    int index = 0;
    for (const DetailsCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const QString source = writeFile(QStringLiteral("case%1.xml").arg(index), xmlBackup(c.elements));
        // The increment comes after the source name used the same value, so caseN.xml is paired
        // with caseN.db.
        const QString backup = path(QStringLiteral("case%1.db").arg(index++));
        const ConversionResult result = convert(source, backup);
        // Stops at the first case that does not convert, since its checks would only query a
        // backup that is missing or incomplete; later cases then do not run.
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        // Each check is an EXPECT, so every wrong answer of a case is reported, each with its
        // query.
        for (const Check& check : c.checks)
            EXPECT_EQ(testdb::queryColumn(backup, QString::fromUtf8(check.query)), check.answer)
                << check.query;
    }
}

// A source with a picture larger than a piece, a group and messages out of
// date order, so the final sort renumbers everything beside `sms`.
QByteArray richSource(const QByteArray& picture) {
    // In the source the messages come by date as 9000, 5000, 1000 and 3000 (source ids 1 to 4), so
    // sorting stores them as 3, 4, 2, 1. The base64 is put into the attribute unescaped: its
    // letters, digits, '+', '/' and '=' need no escaping in XML.
    return xmlBackup(
        "<sms address=\"555\" date=\"1609488009000\" type=\"1\" body=\"last\" contact_name=\"Bob\" />\n"
        "<mms date=\"1609488005000\" msg_box=\"1\" address=\"555~777\" contact_name=\"Bob, Cy\">"
        "<parts><part ct=\"text/plain\" text=\"look\" /><part ct=\"image/jpeg\" name=\"big.jpg\" data=\"" +
        picture.toBase64() +
        "\" /></parts><addrs><addr address=\"777\" type=\"137\" /><addr address=\"999\" type=\"151\" />"
        "<addr address=\"555\" type=\"151\" /></addrs></mms>\n"
        "<sms address=\"777\" date=\"1609488001000\" type=\"2\" body=\"first\" />\n"
        "<mms date=\"1609488003000\" msg_box=\"1\" address=\"555\"><parts>"
        "<part ct=\"image/png\" name=\"small.png\" data=\"iVBORw0K\" /></parts></mms>\n");
}

// Every table, every row in the order it is stored, every value quoted.
QString everyTable(const QString& backup, bool withTime) {
    // One block for each table, in name order: the table's name on a line, then its rows.
    QString all;
    // The table names are split on '|', so a table whose name held '|' would be split wrongly.
    const QStringList tables =
        testdb::queryColumn(backup,
                            QStringLiteral("select name from sqlite_master where type='table' order by name"))
            .split('|');
    // Sorted by name, the blocks of two backups line up even when their tables were created in a
    // different order.
    for (const QString& table : tables) {
        // For columns a and b the expression is quote(a)||','||quote(b); without the time, the
        // where clause drops converted_at from whichever table has it.
        const QString columns = testdb::queryColumn(
            backup, QStringLiteral("select group_concat('quote('||name||')', '||'',''||') from "
                                   "pragma_table_info('%1')%2")
                        .arg(table, withTime ? QString() : QStringLiteral(" where name<>'converted_at'")));
        // With no order by, the rows come in the order they are stored, so a different storage
        // order shows as a difference.
        all += table + QLatin1Char('\n') +
               testdb::queryColumn(backup, QStringLiteral("select %1 from %2").arg(columns, table)) +
               QLatin1Char('\n');
    }
    // Any difference in a value, a row or a table between two backups makes the two strings
    // differ.
    return all;
}

// The same source is converted into two separate backups, which must match apart from
// converted_at; the large picture must be stored once, in order, byte for byte.
TEST_F(XmlDetailsTest, ConvertingTwiceGivesTheSameTablesAndPicturesAreWrittenOnce) {
    const QByteArray picture = bigPicture();
    const QByteArray content = richSource(picture);
    const QString source = writeFile(QStringLiteral("rich.xml"), content);
    const QString first = path(QStringLiteral("first.db"));
    const QString second = path(QStringLiteral("second.db"));
    // If either conversion failed, every comparison below would be meaningless, so both are
    // asserted.
    ASSERT_EQ(convert(source, first).status, ConversionResult::Status::Done);
    ASSERT_EQ(convert(source, second).status, ConversionResult::Status::Done);

    // Both dumps leave out converted_at, since the two conversions run at different times.
    const QString tables = everyTable(first, false);
    // Equality here means every other value, in every row of every table, came out the same both
    // times.
    EXPECT_EQ(tables, everyTable(second, false));
    EXPECT_NE(tables, everyTable(first, true)); // converted_at was left out, and only it

    // Sorted into date order, the parts followed their messages.
    EXPECT_EQ(testdb::queryColumn(first, QStringLiteral("select body from sms order by _id")),
              QStringLiteral(
                  "first|[attachment: image/png small.png]|look\n[attachment: image/jpeg big.jpg]|last"));
    // Part ids keep source order while message ids follow the dates: big.jpg is written first and
    // so has the lower id, yet belongs to message 3.
    EXPECT_EQ(testdb::queryColumn(first, QStringLiteral("select message_id||':'||name from message_part "
                                                        "where name is not null order by id")),
              QStringLiteral("3:big.jpg|2:small.png"));
    // Messages 1 to 4 hold source messages 3, 4, 2 and 1, dated 1000, 3000, 5000 and 9000.
    EXPECT_EQ(
        testdb::queryColumn(first, QStringLiteral("select source_id from message_info order by message_id")),
        QStringLiteral("3|4|2|1"));
    // The group MMS becomes message 3 after the sort, and its kind 137 party is 777, so its
    // sender_id must point to the person with that address.
    EXPECT_EQ(
        testdb::queryColumn(first, QStringLiteral("select sender_id from message_info where message_id=3")),
        testdb::queryColumn(first, QStringLiteral("select id from person where address='777'")));
    // The picture's pieces, read as blobs and joined in seq order.
    QByteArray stored;
    {
        // Read through sqlite directly, because queryColumn returns text and would not keep the
        // bytes intact.
        sqlite3* db = nullptr;
        sqlite3_open(first.toUtf8().constData(), &db);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "select data from message_part_data where part_id=(select id from message_part "
                           "where name='big.jpg') order by seq",
                           -1, &s, nullptr);
        // Each row is one piece; they are appended in seq order, so any missing or reordered piece
        // changes the result.
        while (sqlite3_step(s) == SQLITE_ROW)
            stored.append(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    // The stored bytes must equal the generated picture exactly, across every piece boundary.
    EXPECT_EQ(stored, picture);

    // Sorted where it was written: no copy of the picture left in free pages.
    EXPECT_LT(testdb::queryColumn(first, QStringLiteral("select freelist_count from pragma_freelist_count"))
                  .toInt(),
              16);
    // The tables' own pages aside, the file is the picture once: a copy would double it.
    EXPECT_LT(QFileInfo(first).size(), qint64(picture.size() * 1.5));

    // The conversion itself.
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    // Four messages; three conversations (555, 777 and the 555~777 group); three parts (look,
    // big.jpg, small.png); three people (555, 777, 999); and no notes. The size and SHA-256 are
    // those of the exact bytes written to rich.xml.
    EXPECT_EQ(testdb::queryColumn(
                  first, QStringLiteral("select source_kind||';'||source_name||';'||source_size||';'||"
                                        "source_sha256||';'||messages||';'||conversations||';'||"
                                        "parts||';'||people||';'||coalesce(notes,'-') from conversion")),
              QStringLiteral("XML backup;rich.xml;%1;%2;4;3;3;3;-").arg(content.size()).arg(sha));
}

} // namespace
