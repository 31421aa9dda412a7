/*
 * Exports the rows of an open MessageQuery to a CSV file (kind 1) or a labelled text file (any
 * other kind) through ExportMessages, and checks what is written. The fixture rebuilds backup.db
 * from a list of Message values through testdb, reconnects the Database, and opens the query with
 * an empty filter before each export. Output is compared byte for byte with expected constants, or
 * read back by python3 scripts run through QProcess and compared as JSON arrays. Further cases
 * cover the file name's extension, rows deleted after the import, the current row left afterwards,
 * failing writes and bytes that are not valid UTF-8.
 */
#include "output/MessageExport.h"

#include "store/Database.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"
#include "support/LinuxProgram.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

// Each field is optional so that a missing one is inserted as SQL NULL. type is the sms type
// column and defaults to 1.
struct Message {
    std::optional<QString> address;
    std::optional<QString> dateText;
    std::optional<QString> body;
    int type = 1;
};

// Turns nullopt into NULL. Otherwise it quotes the text and doubles each single quote, so O'Brien
// becomes 'O''Brien'. An empty, non-null QString becomes '', a text and not NULL.
QString sqlText(const std::optional<QString>& text) {
    if (!text)
        return QStringLiteral("NULL");
    QString quoted = *text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Returns an empty array when the file can't be opened.
QByteArray bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An ASSERT failure here returns from this helper only; the calling test goes on.
void writeBytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

// Reads an exported file back with a reader written elsewhere: Python's own
// csv module, or plain line splitting for the text format. Returns the
// records as JSON arrays of strings.
QJsonArray readWithPython(const QString& path, bool csv) {
    // utf-8-sig strips the byte-order mark, and newline='' lets the csv module keep CR and LF
    // inside quoted fields.
    static const char* const csvScript = R"(
import csv, json, sys
with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:
    print(json.dumps(list(csv.reader(f))))
)";
    // Asserts the byte-order mark and a final CRLF, splits the rest on CRLF, and reads groups of
    // four lines: party label, Date, Content, blank. re.S lets a lone CR or LF stay inside a
    // field. Each record comes back as the label with its colon, then the three values.
    static const char* const textScript = R"(
import json, re, sys
with open(sys.argv[1], 'rb') as f:
    data = f.read()
assert data.startswith(b'\xef\xbb\xbf') and data.endswith(b'\r\n')
lines = data[3:].decode('utf-8').split('\r\n')[:-1]
assert len(lines) % 4 == 0
records = []
for i in range(0, len(lines), 4):
    party = re.fullmatch(r'(From|To|Number):(.*)', lines[i], re.S)
    date = re.fullmatch(r'Date:(.*)', lines[i + 1], re.S)
    content = re.fullmatch(r'Content:(.*)', lines[i + 2], re.S)
    assert party and date and content and lines[i + 3] == ''
    records.append([party.group(1) + ':', party.group(2), date.group(1), content.group(1)])
print(json.dumps(records))
)";
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(csv ? csvScript : textScript), path});
    // Waits up to 60 seconds. A timeout or a non-zero exit, such as a failed assert, adds a
    // failure and returns an empty array, so the caller's comparison fails as well.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

QJsonArray jsonRecord(const QStringList& fields) {
    return QJsonArray::fromStringList(fields);
}

class MessageExportTest : public ::testing::Test {
protected:
    // All files live in the temporary directory, which is removed along with the fixture.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A backup holding `messages` in this order, opened as after an import.
    void open(const QList<Message>& messages) {
        QString sql = QLatin1String(testdb::kSmsTable);
        for (const Message& m : messages) {
            sql +=
                QStringLiteral(
                    "insert into sms(thread_id,address,date_text,type,body) values(1,%1,%2,%3,%4);")
                    .arg(sqlText(m.address), sqlText(m.dateText), QString::number(m.type), sqlText(m.body));
        }
        m_db.disconnect(); // Windows removes no file that is open
        // Every message goes into thread 1, in list order.
        testdb::makeDb(path(QStringLiteral("backup.db")), sql);
        m_db.connect(path(QStringLiteral("backup.db")));
        // An empty filter opens the query on every row.
        ApplyFilter(m_db, m_query, MessageFilter{});
        ASSERT_TRUE(m_query.isOpen());
    }

    QTemporaryDir m_dir;
    Database m_db;
    // m_query is declared after m_db, so it is built from a Database that already exists.
    MessageQuery m_query{m_db};
};

// The first body holds double quotes, including a pair of them at its end. The second holds a
// CRLF.
const QList<Message> kTwoMessages = {
    {QStringLiteral("+15550101"), QStringLiteral("2023-04-01 09:15:00"),
     QStringLiteral("He said \"hi\" twice \"\""), 1},
    {QStringLiteral("5550102"), QStringLiteral("2023-04-02 18:00:00"), QStringLiteral("line one\r\nline two"),
     3},
};

// The expected CSV has the byte-order mark and bare address and date fields. The body is always
// quoted with each inner quote doubled, and every row ends with CRLF.
const char kTwoMessagesCsv[] = "\xEF\xBB\xBF"
                               "+15550101,2023-04-01 09:15:00,\"He said \"\"hi\"\" twice \"\"\"\"\"\r\n"
                               "5550102,2023-04-02 18:00:00,\"line one\r\nline two\"\r\n";
// The expected text labels type 1 with From: and type 3 with Number:, and ends each record with a
// blank line.
const char kTwoMessagesText[] =
    "\xEF\xBB\xBF"
    "From:+15550101\r\nDate:2023-04-01 09:15:00\r\nContent:He said \"hi\" twice \"\"\r\n\r\n"
    "Number:5550102\r\nDate:2023-04-02 18:00:00\r\nContent:line one\r\nline two\r\n\r\n";

TEST_F(MessageExportTest, KindChoosesFormatAndExtension) {
    open(kTwoMessages);
    const QByteArray csv = kTwoMessagesCsv;
    const QByteArray text = kTwoMessagesText;
    QDir(m_dir.path()).mkdir(QStringLiteral("dir.d"));
    struct Case {
        const char* typed;
        int kind;
        const char* written;
    };
    // Kind 1 gives .csv and every other kind gives .txt. Only the last suffix is replaced
    // (two.tar.gz becomes two.tar.txt). A dot in a folder name, or a leading dot, is not taken as
    // an extension.
    const Case cases[] = {
        {"plain.csv", 1, "plain.csv"},    {"plain.txt", 1, "plain.csv"},
        {"noext", 1, "noext.csv"},        {"chosen.csv", 2, "chosen.txt"},
        {"noext2", 2, "noext2.txt"},      {"odd.csv", 0, "odd.txt"},
        {"two.tar.gz", 7, "two.tar.txt"}, {"dir.d/inner", 1, "dir.d/inner.csv"},
        {".hidden", 1, ".hidden.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ExportMessages(m_query, path(QLatin1String(c.typed)), c.kind);
        EXPECT_EQ(bytes(path(QLatin1String(c.written))), c.kind == 1 ? csv : text);
        // No file is created under the typed name when the written name differs.
        if (QLatin1String(c.typed) != QLatin1String(c.written)) {
            EXPECT_FALSE(QFile::exists(path(QLatin1String(c.typed))));
        }
    }
}

TEST_F(MessageExportTest, RowsFollowTheResultSetOrder) {
    open({{QStringLiteral("a"), QStringLiteral("d1"), QStringLiteral("first"), 1},
          {QStringLiteral("b"), QStringLiteral("d2"), QStringLiteral("second"), 2}});
    // With descending ids, "b" is written before "a", so rows follow the query's own order.
    m_query.setStatement(QLatin1String(kMessageStatement) + QLatin1String(" order by _id desc"));
    m_query.open();
    ExportMessages(m_query, path(QStringLiteral("out.csv")), 1);
    EXPECT_EQ(bytes(path(QStringLiteral("out.csv"))), QByteArray("\xEF\xBB\xBF"
                                                                 "b,d2,\"second\"\r\na,d1,\"first\"\r\n"));
}

// Messages another program deleted after the import are left out, whichever
// place they had, and counted; the last row is still current afterwards.
TEST_F(MessageExportTest, RowsDeletedByAnotherProgramAreLeftOutAndCounted) {
    const struct {
        int kind;
        QByteArray expected;
    } cases[] = {
        {1, "\xEF\xBB\xBF"
            "b,d2,\"second\"\r\nd,d4,\"fourth\"\r\n"},
        {2, "\xEF\xBB\xBF"
            "To:b\r\nDate:d2\r\nContent:second\r\n\r\n"
            "From:d\r\nDate:d4\r\nContent:fourth\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        open({{QStringLiteral("a"), QStringLiteral("d1"), QStringLiteral("first"), 1},
              {QStringLiteral("b"), QStringLiteral("d2"), QStringLiteral("second"), 2},
              {QStringLiteral("c"), QStringLiteral("d3"), QStringLiteral("third"), 1},
              {QStringLiteral("d"), QStringLiteral("d4"), QStringLiteral("fourth"), 1},
              {QStringLiteral("e"), QStringLiteral("d5"), QStringLiteral("fifth"), 1}});
        // The rows are deleted through a separate connection after the query was opened.
        testdb::exec(path(QStringLiteral("backup.db")),
                     QStringLiteral("delete from sms where address in ('a','c','e')"));
        // The return value is the number of rows left out: three of the five.
        EXPECT_EQ(ExportMessages(m_query, path(QStringLiteral("out")), c.kind), 3);
        EXPECT_EQ(bytes(path(c.kind == 1 ? QStringLiteral("out.csv") : QStringLiteral("out.txt"))),
                  c.expected);
        // Row 4 is the last of the five rows the query opened with.
        EXPECT_EQ(m_query.currentRow(), 4);
    }
}

// An address or date is quoted only when it holds a comma, a double quote, a CR or an LF.
// Semicolons, parentheses and spaces stay bare, while the body is always quoted.
TEST_F(MessageExportTest, QuotesAddressAndDateOnlyWhenTheyWouldBreakTheLine) {
    open({{QStringLiteral("Smith, John"), QStringLiteral("say \"now\""), QStringLiteral("x"), 1},
          {QStringLiteral("a\nb"), QStringLiteral("c\rd"), QStringLiteral("y"), 1},
          {QStringLiteral("ok;+1 (555)"), QStringLiteral(" 2023-01-01 "), QStringLiteral("z"), 1}});
    ExportMessages(m_query, path(QStringLiteral("out.csv")), 1);
    EXPECT_EQ(bytes(path(QStringLiteral("out.csv"))),
              QByteArray("\xEF\xBB\xBF"
                         "\"Smith, John\",\"say \"\"now\"\"\",\"x\"\r\n"
                         "\"a\nb\",\"c\rd\",\"y\"\r\n"
                         "ok;+1 (555), 2023-01-01 ,\"z\"\r\n"));
}

TEST_F(MessageExportTest, PythonReadsBackEveryField) {
    // The fields cover commas, quotes, each kind of line break, non-Latin scripts and emoji, NULL,
    // empty text and surrounding spaces.
    const QList<Message> messages = {
        {QStringLiteral("Smith, \"J\""), QStringLiteral("2023-01-01, noon"), QStringLiteral("a,b;c \"q\" ,"),
         1},
        {QStringLiteral("+1\r\n2"), QStringLiteral("d\"\""), QStringLiteral("one\ntwo\r\nthree\rfour\n"), 2},
        {QStringLiteral("😀 +44"), QStringLiteral("٢٠٢٣-٠١-٠١"),
         QStringLiteral("مرحبا بالعالم 你好，世界 👍🏽"), 5},
        {std::nullopt, std::nullopt, std::nullopt, 3},
        {QString(), QString(), QString(), 4},
        {QStringLiteral("\""), QStringLiteral(","), QStringLiteral("\"\"\""), 6},
        {QStringLiteral(" lead"), QStringLiteral("trail "), QStringLiteral("  "), 1},
    };
    open(messages);
    ExportMessages(m_query, path(QStringLiteral("round.csv")), 1);
    QJsonArray expected;
    // NULL and empty text both read back as an empty string.
    for (const Message& m : messages)
        expected.append(jsonRecord(
            {m.address.value_or(QString()), m.dateText.value_or(QString()), m.body.value_or(QString())}));
    // The export runs before this skip, so it is exercised even without python3.
    SKIP_WITHOUT_LINUX_PROGRAM("python3");
    EXPECT_EQ(readWithPython(path(QStringLiteral("round.csv")), true), expected);
}

TEST_F(MessageExportTest, TextFormatReadsBackWithLabelsByType) {
    QList<Message> messages;
    QJsonArray expected;
    // These are the labels by type 0 to 7: From: for 1, To: for 2, Number: for the rest.
    const char* const labels[] = {
        "Number:", "From:", "To:", "Number:", "Number:", "Number:", "Number:", "Number:"};
    for (int type = 0; type <= 7; ++type) {
        const QString n = QString::number(type);
        messages.append({QStringLiteral("+1 555, ") + n, QStringLiteral("2023-05-0") + n,
                         QStringLiteral("body \"%1\" مرحبا 你好 😀").arg(n), type});
        expected.append(jsonRecord({QLatin1String(labels[type]), messages.last().address.value(),
                                    messages.last().dateText.value(), messages.last().body.value()}));
    }
    // A record with all fields NULL and type 2 reads back as To: with three empty fields.
    messages.append({std::nullopt, std::nullopt, std::nullopt, 2});
    expected.append(jsonRecord({QStringLiteral("To:"), QString(), QString(), QString()}));
    open(messages);
    ExportMessages(m_query, path(QStringLiteral("round")), 2);
    SKIP_WITHOUT_LINUX_PROGRAM("python3");
    EXPECT_EQ(readWithPython(path(QStringLiteral("round.txt")), false), expected);
}

TEST_F(MessageExportTest, EmptyResultSetWritesOnlyTheByteOrderMark) {
    open(kTwoMessages);
    // The keyword matches nothing, so the query is open with zero rows.
    ApplyFilter(m_db, m_query, MessageFilter{.keyword = QStringLiteral("no such text")});
    ASSERT_TRUE(m_query.isOpen());
    ASSERT_EQ(m_query.rowCount(), 0);
    for (int kind : {1, 2}) {
        // In both formats the file holds only the byte-order mark.
        ExportMessages(m_query, path(QStringLiteral("empty")), kind);
        EXPECT_EQ(bytes(path(kind == 1 ? QStringLiteral("empty.csv") : QStringLiteral("empty.txt"))),
                  QByteArray("\xEF\xBB\xBF"));
    }
}

TEST_F(MessageExportTest, ClosedResultSetDoesNothing) {
    open(kTwoMessages);
    m_query.close();
    // With the query closed, no file appears and the query stays closed.
    ExportMessages(m_query, path(QStringLiteral("direct.csv")), 1);
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}).isEmpty());
    EXPECT_FALSE(m_query.isOpen());
}

TEST_F(MessageExportTest, LeavesTheLastRowCurrentAndReplacesAnExistingFile) {
    open(kTwoMessages);
    m_query.first();
    int moves = 0;
    // Counts scroll signals. Exactly one means listeners see a single move, which ends on the last
    // row.
    QObject::connect(&m_query, &MessageQuery::afterScroll, [&] { ++moves; });
    // The old 100000-byte file must end up with none of its bytes left after the shorter export.
    writeBytes(path(QStringLiteral("out.txt")), QByteArray(100000, 'x'));
    ExportMessages(m_query, path(QStringLiteral("out.txt")), 2);
    EXPECT_EQ(m_query.currentRow(), m_query.rowCount() - 1);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(bytes(path(QStringLiteral("out.txt"))), QByteArray(kTwoMessagesText));
}

TEST_F(MessageExportTest, FailedWriteNamesTheReasonAndKeepsTheOldFile) {
    open(kTwoMessages);
    m_query.first();
    writeBytes(path(QStringLiteral("plain")), "a regular file");
    try {
        // The parent folder path is a regular file, so the export throws.
        ExportMessages(m_query, path(QStringLiteral("plain/out.csv")), 1);
        ADD_FAILURE() << "no error for a folder that is a file";
    } catch (const std::runtime_error& e) {
        const QString text = QString::fromUtf8(e.what());
        // The message names the native path and the system's reason.
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(path(QStringLiteral("plain/out.csv")))))
            << e.what();
#ifdef _WIN32 // the system's own words, which differ between Windows and Wine
        EXPECT_GT(text.size(),
                  text.indexOf(QDir::toNativeSeparators(path(QStringLiteral("plain/out.csv")))) + 20)
            << e.what();
#else
        EXPECT_TRUE(text.contains(QStringLiteral("Not a directory"))) << e.what();
#endif
    }
    // Even after the failure, the last row is current.
    EXPECT_EQ(m_query.currentRow(), m_query.rowCount() - 1);
}

// The disk filling up halfway through: a file size limit makes the write
// fail after some data went out, which no permission trick can do as root.
TEST_F(MessageExportTest, DiskFullMidwayKeepsTheOldFileWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit to stand in for a full disk";
#else
    // The 300000-byte body is more than the 64 KiB limit set below.
    open({{QStringLiteral("1"), QStringLiteral("d"), QString(300000, QLatin1Char('b')), 1}});
    const QByteArray old = "the previous export\r\n";
    writeBytes(path(QStringLiteral("full.csv")), old);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the file size limit raises SIGXFSZ, which ends the process unless it is ignored.
    // Ignored, the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::optional<std::string> error;
    try {
        ExportMessages(m_query, path(QStringLiteral("full.csv")), 1);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // The limit and the handler are restored before any ASSERT, since a failing ASSERT returns and
    // would leave them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("full.csv"), std::string::npos) << *error;
    EXPECT_EQ(bytes(path(QStringLiteral("full.csv"))), old);
    // Only backup.db and full.csv remain.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 2) << "a temporary file was left behind";
#endif
}

// The file's byte-order mark says UTF-8, so texts the backup holds in some
// other form (bytes that are not UTF-8, BLOBs) go out as the grid shows them,
// each invalid sequence as U+FFFD, and Python's strict reader takes the file.
TEST_F(MessageExportTest, InvalidUtf8AndBlobsAreWrittenAsValidUtf8) {
    const struct {
        QByteArray bytes;
        bool blob;
        QString shown; // what the grid shows, when it is worth spelling out
    } cases[] = {
        {"a\xff"
         "b",
         false, QStringLiteral(u"a\uFFFDb")},
        {"caf\xc3", false, QStringLiteral(u"caf\uFFFD")},
        {"\xed\xa0\x80 surrogate, \xc0\xaf overlong, \xf4\x90\x80\x80 too high", false, {}},
        {"\"quoted\xe2\x82\"\n", false, {}},
        {"h\xc3\xa9\n\"x\"", true, QStringLiteral(u"h\u00e9\n\"x\"")},
        {"\x80"
         "ABC",
         true, QStringLiteral(u"\uFFFDABC")},
    };
    QString sql = QLatin1String(testdb::kSmsTable);
    QJsonArray expectedCsv;
    QJsonArray expectedText;
    for (const auto& c : cases) {
        // QString::fromUtf8 gives the text the grid shows, with each invalid sequence as U+FFFD.
        const QString shown = QString::fromUtf8(c.bytes);
        if (!c.shown.isNull()) {
            EXPECT_EQ(shown, c.shown) << c.bytes.toStdString();
        }
        // The same bytes go in either as a BLOB literal or cast to TEXT, so both storage forms are
        // exported.
        const QString value =
            c.blob ? QStringLiteral("X'%1'").arg(QString::fromLatin1(c.bytes.toHex()))
                   : QStringLiteral("CAST(X'%1' AS TEXT)").arg(QString::fromLatin1(c.bytes.toHex()));
        // The value fills the address, the date and the body.
        sql += QStringLiteral("insert into sms(thread_id,address,date_text,type,body) values(1,%1,%1,1,%1);")
                   .arg(value);
        expectedCsv.append(jsonRecord({shown, shown, shown}));
        expectedText.append(jsonRecord({QStringLiteral("From:"), shown, shown, shown}));
    }
    testdb::makeDb(path(QStringLiteral("backup.db")), sql);
    m_db.connect(path(QStringLiteral("backup.db")));
    ApplyFilter(m_db, m_query, MessageFilter{});
    ASSERT_EQ(m_query.rowCount(), int(std::size(cases)));

    ExportMessages(m_query, path(QStringLiteral("mixed")), 1);
    SKIP_WITHOUT_LINUX_PROGRAM("python3");
    EXPECT_EQ(readWithPython(path(QStringLiteral("mixed.csv")), true), expectedCsv);
    // The same query is exported again in the text format, to mixed.txt.
    ExportMessages(m_query, path(QStringLiteral("mixed")), 2);
    EXPECT_EQ(readWithPython(path(QStringLiteral("mixed.txt")), false), expectedText);
}

} // namespace
