/*
 * Builds a small SQLite backup with an sms table in a temporary folder, connects a Database, opens
 * a MessageQuery over it and checks what the query returns and writes back. The fixture's members
 * are shared by each test, which first calls make (or testdb::makeDb) and then openAll, and then
 * drives the query through ApplyFilter, setField, deleteCurrent, scan and navigation. Results are
 * checked both through the query and through testdb::queryColumn, which reads the file on its own.
 * Some tests hold a second Database connection to lock or write the same file while the query
 * works.
 */
#include "store/Database.h"
#include "store/DatabaseError.h"
#include "store/MessageCounts.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"
#include "store/ScratchQuery.h"
#include "support/QtPrinters.h"
#include "support/TestDb.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Members are built in declaration order: path needs dir, and query is built from db, so
// reordering them would use them before they exist.
class MessageStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("backup.db"));
    Database db;
    MessageQuery query{db};

    // Messages 1..count with body "b<i>", thread i % threads and type 1 + i % types.
    static QString numberedRows(int count, int threads, int types) {
        // Example: numberedRows(3, 2, 2) gives
        // "(1,1,'n1','d1',2,'b1'),(2,0,'n2','d2',1,'b2'),(3,1,'n3','d3',2,'b3')" after this
        // prefix. The result has no closing ';', so callers append it.
        QString rows = "insert into sms(_id,thread_id,address,date_text,type,body) values";
        for (int i = 1; i <= count; ++i)
            rows += QStringLiteral("%1(%2,%3,'n%2','d%2',%4,'b%2')")
                        .arg(i > 1 ? "," : "")
                        .arg(i)
                        .arg(i % threads)
                        .arg(1 + i % types);
        return rows;
    }

    // Puts testdb::kSmsTable in front of rows, so callers pass only the insert statements for the
    // fixture's table.
    void make(const QString& rows) { testdb::makeDb(path, QLatin1String(testdb::kSmsTable) + rows); }

    // The connection has to exist before open, and applying the empty filter makes every row
    // visible in file order.
    void openAll() {
        db.connect(path);
        query.open();
        ApplyFilter(db, query, MessageFilter{});
    }

    // Reads each body through rowAt in result order, so it reflects the active filter.
    QStringList bodies() {
        QStringList list;
        for (int i = 0; i < query.rowCount(); ++i)
            list << query.rowAt(i).body;
        return list;
    }
};

TEST_F(MessageStoreTest, OpensEveryRowAndReadsNullsAsEmpty) {
    make("insert into sms(_id,thread_id,address,date_text,type,body) values"
         "(1,1,'+441','d1',1,'hello'),(2,NULL,NULL,NULL,NULL,NULL),(3,2,'x','d3','7','seven');");
    openAll();
    ASSERT_TRUE(query.isOpen());
    ASSERT_EQ(query.rowCount(), 3);
    EXPECT_EQ(query.currentRow(), 0);
    const MessageRow nulls = query.rowAt(1);
    EXPECT_TRUE(nulls.address.isEmpty());
    EXPECT_TRUE(nulls.body.isEmpty());
    EXPECT_TRUE(nulls.dateText.isEmpty());
    EXPECT_EQ(nulls.type, 0);
    EXPECT_FALSE(nulls.threadKey.isValid());
    // The text '7' in the type column still reads back as the integer 7.
    EXPECT_EQ(query.rowAt(2).type, 7);
    EXPECT_EQ(query.rowAt(0).threadKey, QVariant(qint64(1)));
}

TEST_F(MessageStoreTest, FilterStatementsAndBoundKeyword) {
    make("insert into sms(_id,thread_id,address,date_text,type,body) values"
         "(1,1,'111','d',1,'don''t stop'),(2,1,'111','d',2,'say \"hi\"'),(3,2,'222','d',2,'a b'),"
         "(4,2,'222','d',1,'ab'),(5,3,'50','d',3,'costs 50% off'),(6,3,'333','d',3,'5000');");
    openAll();
    EXPECT_EQ(query.statement(), QLatin1String(kMessageStatement));

    struct Case {
        const char* keyword;
        QStringList expected;
    };
    // Each keyword is bound as a parameter. The quote, the double quotes and the injection text
    // match literally or not at all and never change the statement. A space matches only bodies
    // with a space, because no address has one.
    const Case cases[] = {
        {"don't", {"don't stop"}},
        {"\"hi\"", {"say \"hi\""}},
        {" ", {"don't stop", "say \"hi\"", "a b", "costs 50% off"}},
        // "%" is a wildcard: "50" followed by anything.
        {"50%", {"costs 50% off", "5000"}},
        {"') or 1=1 --", {}},
    };
    for (const Case& c : cases) {
        ApplyFilter(db, query, MessageFilter{.keyword = QString::fromUtf8(c.keyword)});
        EXPECT_TRUE(query.isOpen()) << c.keyword;
        EXPECT_EQ(bodies(), c.expected) << c.keyword;
        // Whatever the keyword is, the statement gains the same two-placeholder clause, so the
        // keyword text never lands in the SQL.
        EXPECT_TRUE(query.statement().endsWith(QLatin1String(" and (address like ? or body like ?)")));
    }

    // A folder type is written into the statement as a number. The keyword clause from the
    // previous filter is gone, which shows that each ApplyFilter replaces the last filter.
    ApplyFilter(db, query, MessageFilter{.folderType = 2});
    EXPECT_EQ(query.statement(), QLatin1String(kMessageStatement) + QLatin1String(" and type=2"));
    EXPECT_EQ(bodies(), (QStringList{"say \"hi\"", "a b"}));

    // Row 4 ('ab', type 1) is returned, so the earlier folderType 2 no longer applies.
    ApplyFilter(db, query, MessageFilter{.keyword = QStringLiteral("b")});
    EXPECT_EQ(bodies(), (QStringList{"a b", "ab"}));
}

TEST_F(MessageStoreTest, ConversationKeyIsBoundAndNullThreadIsItsOwnConversation) {
    make("insert into sms(_id,thread_id,address,date_text,type,body) values"
         "(1,7,'a','d',1,'seven'),(2,NULL,'b','d',1,'none 1'),(3,NULL,'c','d',2,'none "
         "2'),(4,8,'d','d',1,'eight');");
    openAll();
    ApplyFilter(db, query, MessageFilter{.conversationKey = QVariant(qlonglong(7))});
    EXPECT_EQ(bodies(), QStringList{"seven"});

    // An invalid QVariant selects the rows whose thread_id is NULL, not every row.
    ApplyFilter(db, query, MessageFilter{.conversationKey = QVariant()});
    EXPECT_TRUE(query.isOpen());
    EXPECT_EQ(bodies(), (QStringList{"none 1", "none 2"}));

    // A key crafted inside the file cannot rewrite the statement.
    ApplyFilter(db, query, MessageFilter{.conversationKey = QVariant(QStringLiteral("7 or 1=1"))});
    EXPECT_TRUE(query.isOpen());
    EXPECT_TRUE(bodies().isEmpty());

    // Later filters and a later open of the same statement still work.
    ApplyFilter(db, query, MessageFilter{});
    EXPECT_EQ(query.rowCount(), 4);
}

TEST_F(MessageStoreTest, EachCountedConversationFiltersToExactlyItsOwnMessages) {
    // A thread_id column without affinity keeps what was written: the integer
    // 7, the text '7', the empty text and NULL are four conversations.
    testdb::makeDb(path, "create table sms(_id INTEGER PRIMARY KEY, thread_id, address TEXT, date_text TEXT, "
                         "type INTEGER, body TEXT);"
                         "insert into sms(_id,thread_id,address,date_text,type,body) values"
                         "(1,7,'a','d',1,'integer seven'),(2,'7','b','d',1,'text seven'),"
                         "(3,'','c','d',1,'empty text'),(4,NULL,'d','d',1,'no thread'),"
                         "(5,7.5,'e','d',1,'real');");
    openAll();
    ScratchQuery tempQuery(db);
    // Each of the five distinct thread_id values (integer 7, text '7', empty text, NULL, 7.5)
    // forms its own group with count 1. Filtering by a group's threadKey must return only its one
    // row, so the key must keep its storage class.
    const auto conversations = MessageCounts::conversations(tempQuery, false);
    ASSERT_TRUE(conversations);
    ASSERT_EQ(conversations->size(), 5u);
    QStringList found;
    for (const MessageCounts::Conversation& conversation : *conversations) {
        EXPECT_EQ(conversation.count, 1) << conversation.address.toStdString();
        ApplyFilter(db, query, MessageFilter{.conversationKey = conversation.threadKey});
        found << bodies().join(QLatin1Char('+'));
    }
    // Grouping orders NULL, then numbers, then texts.
    EXPECT_EQ(found, (QStringList{"no thread", "integer seven", "real", "empty text", "text seven"}));

    const auto folders = MessageCounts::folders(tempQuery);
    ASSERT_TRUE(folders);
    // All five rows have type 1, so one slot holds 5 and the rest are 0.
    EXPECT_EQ(*folders, (MessageCounts::FolderCounts{5, 0, 0, 0, 0, 0}));
}

TEST_F(MessageStoreTest, EditsAndDeletesTouchExactlyTheRowBehindTheResultRow) {
    // _id is no key here: repeated and NULL.
    testdb::makeDb(path, "create table sms(_id INTEGER, thread_id INTEGER, address TEXT, date_text TEXT, "
                         "type INTEGER, body TEXT);"
                         "insert into sms values(5,1,'a','d1',1,'first'),(5,1,'a','d2',1,'second'),"
                         "(NULL,1,'a','d3',1,'third'),(NULL,1,'a','d4',1,'fourth');");
    openAll();
    ASSERT_EQ(query.rowCount(), 4);
    // Row 1 shares _id 5 with row 0 and row 2 has a NULL _id, so only an update aimed at the row
    // behind the result row changes the one file row the checks below expect.
    query.setField(1, MessageQuery::Field::DateText, QStringLiteral("new date"));
    query.moveTo(2);
    query.setField(2, MessageQuery::Field::Body, QStringLiteral("edited"));
    EXPECT_EQ(testdb::queryColumn(path, "select date_text from sms order by rowid"),
              QStringLiteral("d1|new date|d3|d4"));
    EXPECT_EQ(testdb::queryColumn(path, "select body from sms order by rowid"),
              QStringLiteral("first|second|edited|fourth"));

    // moveTo(2) made the edited row "third" current. Deleting it removes only that row, emits
    // afterScroll once and leaves index 2 current, which is now "fourth".
    QSignalSpy scrolled(&query, &MessageQuery::afterScroll);
    query.deleteCurrent();
    EXPECT_EQ(testdb::queryColumn(path, "select body from sms order by rowid"),
              QStringLiteral("first|second|fourth"));
    EXPECT_EQ(scrolled.count(), 1);
    EXPECT_EQ(query.currentRow(), 2);
    EXPECT_EQ(query.current().body, QStringLiteral("fourth"));
    // Deleting the last row makes the previous one current.
    query.deleteCurrent();
    EXPECT_EQ(query.currentRow(), 1);
    EXPECT_EQ(query.current().body, QStringLiteral("second"));
}

TEST_F(MessageStoreTest, NavigationAndScanFollowResultOrder) {
    make(numberedRows(50, 4, 2) + ";");
    openAll();
    ApplyFilter(db, query, MessageFilter{.folderType = 2});
    // With 4 threads and 2 types, odd i gets type 2: b1, b3, ..., b49, which is 25 rows. Index k
    // holds b(2k+1).
    ASSERT_EQ(query.rowCount(), 25);
    QStringList scanned;
    // scan starts at row 20 and visits each row to the end while the callback returns true:
    // indexes 20..24, which is b41..b49.
    query.scan(20, [&](int row, const MessageRow& message) {
        EXPECT_EQ(message.body, query.rowAt(row).body);
        scanned << message.body;
        return true;
    });
    EXPECT_EQ(scanned, (QStringList{"b41", "b43", "b45", "b47", "b49"}));

    query.first();
    int steps = 0;
    // It takes 25 calls to next to reach eof from the first row, and currentRow stays on the last
    // row (24) instead of moving past the end.
    while (!query.eof()) {
        query.next();
        ++steps;
    }
    EXPECT_EQ(steps, 25);
    EXPECT_EQ(query.currentRow(), 24);
}

TEST_F(MessageStoreTest, WriteAheadLogBackupShowsCommittedRowsAndTakesEdits) {
    make("pragma journal_mode=wal; insert into sms(_id,thread_id,address,date_text,type,body) values"
         "(1,1,'a','d',1,'one');");
    // A second writer leaves its commit in the -wal file, as a phone's copy does.
    Database writer;
    writer.connect(path);
    // This commit stays in the -wal file while writer is connected, so the query must read it from
    // there. thread_id is left out, so it is NULL.
    Statement(writer.handle(), "insert into sms(_id,address,date_text,type,body) values(2,'b','d',1,'two')")
        .step();
    openAll();
    EXPECT_EQ(bodies(), (QStringList{"one", "two"}));
    query.setField(1, MessageQuery::Field::Body, QStringLiteral("deux"));
    // Both connections are closed before the file is read again, so the value checked is what
    // reached the database.
    writer.disconnect();
    db.disconnect();
    EXPECT_EQ(testdb::queryColumn(path, "select body from sms order by _id"), QStringLiteral("one|deux"));
}

TEST_F(MessageStoreTest, LockedFileFailsTheWriteAndKeepsTheText) {
    make("insert into sms(_id,thread_id,address,date_text,type,body) values(1,1,'a','d',1,'keep');");
    openAll();
    Database other;
    other.connect(path);
    // The exclusive transaction keeps the query's connection from writing, so setField must throw.
    Statement(other.handle(), "begin exclusive").step();
    EXPECT_THROW(query.setField(0, MessageQuery::Field::Body, QStringLiteral("lost?")), DatabaseError);
    // The lock is released before the checks, so the reads below are not blocked. They confirm
    // that neither the cached row nor the file took "lost?".
    Statement(other.handle(), "rollback").step();
    EXPECT_EQ(query.rowAt(0).body, QStringLiteral("keep"));
    EXPECT_EQ(testdb::queryColumn(path, "select body from sms"), QStringLiteral("keep"));
}

TEST_F(MessageStoreTest, DisconnectClosesTheResultSet) {
    make("insert into sms(_id,address,date_text,type,body) values(1,'a','d',1,'x');");
    openAll();
    QSignalSpy closed(&query, &MessageQuery::closed);
    // Disconnecting closes the result set and emits closed exactly once. A filter applied
    // afterwards does not reopen it.
    db.disconnect();
    EXPECT_FALSE(query.isOpen());
    EXPECT_EQ(closed.count(), 1);
    ApplyFilter(db, query, MessageFilter{.keyword = QStringLiteral("x")});
    EXPECT_FALSE(query.isOpen());
}

TEST_F(MessageStoreTest, LargeTablesReadInTwoHalvesGiveTheSameRows) {
    // 300 rows minus _id 100..180 (81 rows) leaves 219. Non-empty keywords also filter to type 2.
    make(numberedRows(300, 7, 3) + "; delete from sms where _id between 100 and 180;");
    db.connect(path);
    const auto readAll = [&](const QString& keyword) {
        MessageFilter filter{.keyword = keyword};
        if (!keyword.isEmpty())
            filter.folderType = 2;
        ApplyFilter(db, query, filter);
        return bodies();
    };
    const QStringList whole = readAll(QString());
    const QStringList sentWithOne = readAll(QStringLiteral("1"));
    // A threshold of 10 makes both reads take the split path. They must give the same rows, in the
    // same order, as the reads above. The threshold is set back so that later tests use the larger
    // value.
    MessageQuery::setParallelThreshold(10);
    EXPECT_EQ(readAll(QString()), whole);
    EXPECT_EQ(readAll(QStringLiteral("1")), sentWithOne);
    MessageQuery::setParallelThreshold(200000);
    EXPECT_EQ(whole.size(), 219);
    EXPECT_FALSE(sentWithOne.isEmpty());
}

} // namespace

namespace {

TEST_F(MessageStoreTest, PrefetchedCountsMatchTheirOwnStatementAndFile) {
    make("insert into sms(_id,thread_id,address,date_text,type,body) "
         "values(1,1,'a','d',1,'x'),(2,1,'b','d',2,'y');");
    const QString other = dir.filePath(QStringLiteral("other.db"));
    testdb::makeDb(
        other, QLatin1String(testdb::kSmsTable) +
                   "insert into sms(_id,thread_id,address,date_text,type,body) values(1,1,'c','d',3,'z');");
    db.connect(path);
    ScratchQuery temp(db);
    const QString folders = QStringLiteral("select type,count(*) as num from sms group by type");
    const auto types = [&] {
        QStringList list;
        for (temp.first(); !temp.eof(); temp.next())
            list << temp.text(QStringLiteral("type"));
        return list;
    };

    temp.prefetch(folders);
    temp.setStatement(QStringLiteral("select count(*) as n from sms"));
    temp.open();
    // The prefetched statement must not answer a different statement. The column named n is looked
    // up as "N" here.
    EXPECT_EQ(temp.integer(QStringLiteral("N")), 2);
    temp.setStatement(folders);
    temp.open();
    EXPECT_EQ(types(), (QStringList{"1", "2"}));

    // A prefetch made on one file is not taken for another.
    temp.prefetch(folders);
    db.connect(other);
    temp.setStatement(folders);
    temp.open();
    EXPECT_EQ(types(), QStringList{"3"});
}

} // namespace

namespace {

// Root passes every access check, so this holds for root too: the file's
// mode is what protects it.
TEST_F(MessageStoreTest, WriteProtectedFileOpensForReadingAndRefusesEdits) {
    make("insert into sms(_id,thread_id,address,date_text,type,body) values(1,1,'a','d',1,'keep');");
    // Every write bit is cleared, so the connection falls back to read-only.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    openAll();
    EXPECT_TRUE(db.isReadOnly());
    EXPECT_EQ(query.rowCount(), 1);
    // Both a field edit and a delete throw, the row count stays 1 and the file keeps its text.
    EXPECT_THROW(query.setField(0, MessageQuery::Field::Body, QStringLiteral("lost?")), DatabaseError);
    EXPECT_THROW(query.deleteCurrent(), DatabaseError);
    EXPECT_EQ(query.rowCount(), 1);
    EXPECT_EQ(testdb::queryColumn(path, "select body from sms"), QStringLiteral("keep"));
}

} // namespace

namespace {

// The grid asks for rows while it paints; a file that cannot be read just
// then gives empty rows instead of an error, and the rows come back after.
TEST_F(MessageStoreTest, UnreadableRowsReadAsEmptyUntilTheFileIsBack) {
    make(numberedRows(3, 1, 1) + ";");
    openAll();
    Database other;
    other.connect(path);
    Statement(other.handle(), "begin exclusive").step();
    // The uncommitted update under the exclusive lock blocks reads from the query's connection.
    Statement(other.handle(), "update sms set body='changed' where _id=3").step();
    MessageRow row;
    // rowAt gives an empty row instead of throwing while the file is locked. After the rollback
    // the same row reads "b3" again, not the rolled-back "changed".
    EXPECT_NO_THROW(row = query.rowAt(2));
    EXPECT_TRUE(row.body.isEmpty());
    Statement(other.handle(), "rollback").step();
    EXPECT_EQ(query.rowAt(2).body, QStringLiteral("b3"));
}

} // namespace
