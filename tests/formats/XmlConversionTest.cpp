// XML backups, crafted to show one edge each, converted and read back.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "support/TestDb.h"

namespace {

// Every row as "thread;address;date_text;type;body", in _id order.
QString rowsOf(const QString& backup) {
    // Joins each row's five columns with ';', showing a null thread_id or type as '-' and a null
    // address, date_text or body as '<null>', so an absent value can be told from an empty one;
    // the expected strings show the rows themselves coming back joined by '|'.
    return testdb::queryColumn(
        backup, QStringLiteral("select coalesce(thread_id,'-')||';'||coalesce(address,'<null>')||"
                               "';'||coalesce(date_text,'<null>')||';'||coalesce(type,'-')||"
                               "';'||coalesce(body,'<null>') from sms order by _id"));
}

// One crafted backup: the elements are handed to the fixture's xmlBackup to make the file, and the
// rows are the exact rowsOf string the converted database must give.
struct XmlCase {
    const char* name;
    QByteArray elements;
    QString rows;
};

// 2021-01-01 08:00:00 UTC is 09:00 in Central Europe; 2021-07-01 12:00 UTC is 14:00.
const XmlCase kCases[] = {
    {"emoji written as surrogate pairs are one character, a half on its own is U+FFFD",
     R"(<sms address="1" date="1609488000000" type="1" body="a&#55357;&#56832;b &#55357;x &#56832; &#x1F600; &#55357;&#55357;&#56832;" />)",
     QStringLiteral("1;1;2021-01-01 09:00:00;1;a\U0001F600b \uFFFDx \uFFFD \U0001F600 \uFFFD\U0001F600")},
    {"line breaks and markup references are kept",
     R"(<sms address="1" date="1609488000000" type="2" body="one&#10;two&#13;&#10;three &amp; &lt;x&gt; &quot;q&quot; &apos;" />)",
     QStringLiteral("1;1;2021-01-01 09:00:00;2;one\ntwo\r\nthree & <x> \"q\" '")},
    {"the text null is an absent value",
     R"(<sms address="null" date="1609488000000" type="null" body="null" />)",
     QStringLiteral("-;<null>;2021-01-01 09:00:00;-;<null>")},
    {"rows in date order, ties and missing dates in the order they came",
     R"(<sms address="1" date="1625140800000" type="1" body="summer" />
        <sms address="1" date="1609488000000" type="1" body="tie first" />
        <sms address="1" date="1609488000000" type="1" body="tie second" />
        <sms address="1" date="null" type="1" body="no date" />
        <sms address="1" date="1609487999000" type="1" body="winter" />)",
     QStringLiteral(
         "1;1;<null>;1;no date|1;1;2021-01-01 08:59:59;1;winter|1;1;2021-01-01 09:00:00;1;tie first|"
         "1;1;2021-01-01 09:00:00;1;tie second|1;1;2021-07-01 14:00:00;1;summer")},
    {"conversations are numbered by first appearance of the normalised address",
     R"(<sms address="+44 7700-900.123" date="1609488000001" type="1" body="a" />
        <sms address="(555) 01" date="1609488000002" type="1" body="b" />
        <sms address="+447700900123" date="1609488000003" type="1" body="c" />
        <sms address="55501" date="1609488000004" type="1" body="d" />)",
     QStringLiteral("1;+44 7700-900.123;2021-01-01 09:00:00;1;a|2;(555) 01;2021-01-01 09:00:00;1;b|"
                    "1;+447700900123;2021-01-01 09:00:00;1;c|2;55501;2021-01-01 09:00:00;1;d")},
    {"a number with and without its country code is one conversation, as contacts are found; another "
     "country's number that ends the same, and a short number written another way, are others",
     R"(<sms address="07746 345825" date="1609488000001" type="1" body="a" />
        <sms address="+44 7746 345825" date="1609488000002" type="1" body="b" />
        <sms address="+33 7746 345825" date="1609488000003" type="1" body="c" />
        <sms address="0044 7746 345825" date="1609488000004" type="1" body="d" />
        <mms date="1609488000005" msg_box="1" address="07746345825~555" />
        <mms date="1609488000006" msg_box="2" address="555~+447746345825" />
        <sms address="12345" date="1609488000007" type="1" body="g" />
        <sms address="012345" date="1609488000008" type="1" body="h" />)",
     QStringLiteral("1;07746 345825;2021-01-01 09:00:00;1;a|1;+44 7746 345825;2021-01-01 09:00:00;1;b|"
                    "2;+33 7746 345825;2021-01-01 09:00:00;1;c|1;0044 7746 345825;2021-01-01 09:00:00;1;d|"
                    "3;07746345825, 555;2021-01-01 09:00:00;1;<null>|"
                    "3;555, +447746345825;2021-01-01 09:00:00;2;<null>|"
                    "4;12345;2021-01-01 09:00:00;1;g|5;012345;2021-01-01 09:00:00;1;h")},
    {"an MMS is one message: text parts, attachment lines, msg_box as type, a group as one conversation",
     R"(<sms address="555" date="1609488000000" type="1" body="alone" />
        <mms date="1609488001000" msg_box="2" address="555~+44 7700 900123" read="1">
          <parts>
            <part seq="-1" ct="application/smil" name="null" text="&lt;smil/&gt;" />
            <part seq="0" ct="text/plain" name="null" text="hello &#55357;&#56832;" />
            <part seq="0" ct="image/jpeg" name="null" fn="null" cl="pic.jpg" data="QUJDRA==" />
            <part seq="0" ct="text/plain" text="world" />
            <part seq="0" ct="text/x-vCard" name="Ann.vcf" data="QUJD" />
          </parts>
          <addrs><addr address="555" type="151" /></addrs>
        </mms>
        <mms date="1609488002000" msg_box="1" address="+447700900123~555">
          <parts><part ct="text/plain" text="back" /></parts>
        </mms>
        <mms date="1609488003000" msg_box="5" address="null">
          <addrs><addr address="777" type="137" /></addrs>
        </mms>)",
     QStringLiteral(
         "1;555;2021-01-01 09:00:00;1;alone|"
         "2;555, +44 7700 900123;2021-01-01 09:00:01;2;hello \U0001F600\n[attachment: image/jpeg pic.jpg]\n"
         "world\n[attachment: text/x-vCard Ann.vcf]|"
         "2;+447700900123, 555;2021-01-01 09:00:02;1;back|3;777;2021-01-01 09:00:03;5;<null>")},
    {"other elements, comments, CDATA and a DOCTYPE without entities are passed over",
     R"(<!-- a comment with <sms> in it --><![CDATA[ <sms/> ]]>
        <other><sms address="9" date="1" type="1" body="nested, not a message" /></other>
        <sms address='1' date='1609488000000' type='1' body='single quotes'></sms>)",
     QStringLiteral("1;1;2021-01-01 09:00:00;1;single quotes")},
};

// Runs every conversion with its default settings; only the truncation test builds its own
// BackupConversion to choose what happens when the file ends early.
class XmlConversionTest : public FormatsFixture {
protected:
    // A fresh BackupConversion is made and run once per call, so no state is carried from one case
    // to the next.
    ConversionResult convert(const QString& source, const QString& backup) {
        BackupConversion conversion(source, backup);
        return conversion.run();
    }
};

TEST_F(XmlConversionTest, CraftedBackupsReadBackAsWritten) {
    // The index is used for the source name and then post-incremented in the backup name, so case
    // N reads caseN.xml and writes caseN.db and no two cases share a file.
    int index = 0;
    for (const XmlCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString source = writeFile(QStringLiteral("case%1.xml").arg(index), xmlBackup(c.elements));
        const QString backup = path(QStringLiteral("case%1.db").arg(index++));
        const ConversionResult result = convert(source, backup);
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(rowsOf(backup), c.rows);
        // The message count must match the rows written: a case with five rows has four '|'
        // separators, giving 4 + 1 = 5.
        EXPECT_EQ(result.messages, rowsOf(backup).count(QLatin1Char('|')) + 1);
    }
}

// The internal subset holds a markup declaration beginning with '<!', and a skip that stopped at
// the first '>' or the next '<!' would cut the DOCTYPE short. Reaching one message shows the whole
// declaration was passed over, and that a date of 0 is still read.
TEST_F(XmlConversionTest, DoctypeWithBangInsideIsSkipped) {
    const QString source = writeFile(QStringLiteral("d.xml"),
                                     "<?xml version='1.0'?>\n<!DOCTYPE smses [<!ELEMENT smses ANY>]>\n<smses>"
                                     "<sms address=\"1\" date=\"0\" type=\"1\" body=\"x\"/></smses>");
    const ConversionResult result = convert(source, path(QStringLiteral("d.db")));
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.messages, 1);
}

// The error field need only appear somewhere inside the conversion's reason, so the rest of the
// wording may change freely.
struct BrokenCase {
    const char* name;
    QByteArray content;
    const char* error; // a part of the reason
};

const BrokenCase kBroken[] = {
    {"entity declarations are refused",
     "<?xml version='1.0'?>\n<!DOCTYPE smses [<!ENTITY e \"boom\">]>\n<smses><sms body=\"&e;\"/></smses>",
     "declares entities"},
    {"external entities are refused unread",
     "<!DOCTYPE smses [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><smses><sms body=\"&e;\"/></smses>",
     "declares entities"},
    {"an undeclared entity", "<smses>\n<sms address=\"1\" body=\"&nbsp;\"/>\n</smses>",
     "unknown entity &nbsp;"},
    {"a mismatched end tag", "<smses>\n<sms address=\"1\"></mms>\n</smses>", "line 2"},
    {"another root", "<?xml version='1.0'?><html><body/></html>", "not an SMS backup"},
};

TEST_F(XmlConversionTest, BrokenDocumentsFailWithAReasonAndLeaveNothing) {
    int index = 0;
    // Each broken document again gets its own numbered source and database path, named the same
    // way as the crafted cases.
    for (const BrokenCase& c : kBroken) {
        SCOPED_TRACE(c.name);
        const QString source = writeFile(QStringLiteral("broken%1.xml").arg(index), c.content);
        const QString backup = path(QStringLiteral("broken%1.db").arg(index++));
        const ConversionResult result = convert(source, backup);
        EXPECT_EQ(result.status, ConversionResult::Status::Failed);
        EXPECT_TRUE(result.error.contains(QLatin1String(c.error))) << result.error.toStdString();
        // A failed conversion must leave no database at the path it was given.
        EXPECT_FALSE(QFile::exists(backup));
    }
    // QStringList::filter matches substrings, so this catches not only brokenN.db but any side
    // file whose name contains ".db", such as a journal left beside it.
    EXPECT_EQ(entries().filter(QStringLiteral(".db")), QStringList());
}

TEST_F(XmlConversionTest, TruncatedFileSaysWhereAndKeepsWhatWasRead) {
    const QByteArray content = "<?xml version='1.0'?>\n<smses count=\"3\">\n"
                               "  <sms address=\"1\" date=\"1609488000000\" type=\"1\" body=\"kept\" />\n"
                               "  <mms date=\"1609488001000\" msg_box=\"1\" address=\"2\"><parts>\n"
                               "    <part ct=\"image/png\" data=\"QUJD";
    const QString source = writeFile(QStringLiteral("cut.xml"), content);

    BackupConversion held(source, path(QStringLiteral("held.db")));
    // With Hold, run stops at the cut and reports Truncated. What it read is not placed at held.db
    // until keepHeld is called, which is why the file must not exist yet at the next check but
    // one.
    held.setOnTruncation(BackupConversion::OnTruncation::Hold);
    const ConversionResult result = held.run();
    ASSERT_EQ(result.status, ConversionResult::Status::Truncated);
    EXPECT_EQ(result.messages, 1);
    EXPECT_EQ(result.truncatedLine, 5);
    EXPECT_EQ(result.truncatedColumn, 36);
    EXPECT_TRUE(result.error.contains(QLatin1String("line 5, column 36"))) << result.error.toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("held.db"))));
    // Once kept, the database holds only the complete SMS. The unfinished MMS adds no row and none
    // of its parts, so message_part stays empty.
    ASSERT_TRUE(held.keepHeld());
    EXPECT_EQ(rowsOf(path(QStringLiteral("held.db"))), QStringLiteral("1;1;2021-01-01 09:00:00;1;kept"));
    // The picture begun in the message that never ended is not left behind.
    EXPECT_EQ(testdb::queryColumn(path(QStringLiteral("held.db")),
                                  QStringLiteral("select count(*) from message_part")),
              QStringLiteral("0"));

    BackupConversion dropped(source, path(QStringLiteral("dropped.db")));
    // Runs a second conversion of the same cut file, this time throwing away what was held.
    dropped.setOnTruncation(BackupConversion::OnTruncation::Hold);
    ASSERT_EQ(dropped.run().status, ConversionResult::Status::Truncated);
    dropped.discardHeld();
    // After discardHeld, dropped.db must not exist and nothing may be left behind. The check has
    // to come before big-cut.xml is written, or that file would also be listed.
    EXPECT_EQ(entries(), QStringList({QStringLiteral("cut.xml"), QStringLiteral("held.db")}));

    // Nor are the pieces already written of a picture too large to be held
    // whole (over a megabyte) when the file ends inside it.
    const QString bigSource =
        writeFile(QStringLiteral("big-cut.xml"), content + QByteArray("QUJD").repeated(400000));
    // The repeats add 400000 groups of "QUJD", about 1.6 million base64 characters that decode to
    // roughly 1.2 million bytes, past a megabyte, so the picture is written in pieces rather than
    // held whole.
    BackupConversion big(bigSource, path(QStringLiteral("big.db")));
    big.setOnTruncation(BackupConversion::OnTruncation::Hold);
    ASSERT_EQ(big.run().status, ConversionResult::Status::Truncated);
    ASSERT_TRUE(big.keepHeld());
    // Even after keepHeld, the pieces already written for the unfinished picture must be gone,
    // leaving message_part_data empty.
    EXPECT_EQ(testdb::queryColumn(path(QStringLiteral("big.db")),
                                  QStringLiteral("select count(*) from message_part_data")),
              QStringLiteral("0"));
}

} // namespace
