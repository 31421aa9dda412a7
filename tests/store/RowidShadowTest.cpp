/*
 * Checks that a message query reads, edits and deletes each table row by the row's real SQLite
 * rowid, even when the table has columns of its own named rowid, _rowid_ or oid holding repeated
 * values, and that tables with no reachable rowid open read-only with the reason. The
 * parameterised test builds six messages with sixMessages, connects a Database and opens a
 * MessageQuery on it. It applies an empty filter, then compares what rowAt and scan show with the
 * file read back through testdb::queryColumn after setField and deleteCurrent. The second test
 * loops over three table shapes and checks filtering, counts and the refused writes.
 */
#include "store/Database.h"
#include "store/DatabaseError.h"
#include "store/MessageCounts.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"
#include "store/ScratchQuery.h"
#include "support/TestDb.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Six messages b1..b6 (in _id order) in a table of the given shape, whose
// own columns named like the rowid repeat values, as a phone's export may.
QString sixMessages(const char* table, const char* shadowColumns, const char* shadowValues) {
    // The create statement ends in a semicolon so the inserts follow it in one script.
    QString sql = QString::fromUtf8(table) + ";";
    // Rows 1 to 4 share the shadow value 1 and rows 5 and 6 share 2, so a lookup through those
    // columns would match several rows.
    const char* values[] = {"1", "1", "1", "1", "2", "2"};
    for (int i = 0; i < 6; ++i) {
        // The arg calls fill %1, then %2, then %3; for ",rowid" and ",%1", row 5 becomes "insert
        // into sms(_id,...,body,rowid) values(5,1,'n5','d5',1,'b5',2);".
        sql += QStringLiteral("insert into sms(_id,thread_id,address,date_text,type,body%1) "
                              "values(%2,1,'n%2','d%2',1,'b%2'%3);")
                   .arg(QString::fromUtf8(shadowColumns))
                   .arg(i + 1)
                   .arg(QString::fromUtf8(shadowValues).arg(QLatin1String(values[i])));
    }
    return sql;
}

struct ShadowCase {
    const char* name;
    const char* table;
    const char* shadowColumns; // the columns that take rowid names, for the inserts
    // A pattern with one %1 per shadow column, each replaced by the row's repeated value.
    const char* shadowValues;
};

// Lets GoogleTest print a case by its name.
void PrintTo(const ShadowCase& c, std::ostream* os) {
    *os << c.name;
}

class RowidShadowTest : public ::testing::TestWithParam<ShadowCase> {
protected:
    // Members initialise in declaration order: dir must exist before path is taken from it, and db
    // before query, which is built on it.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("backup.db"));
    Database db;
    MessageQuery query{db};

    // Reads the file itself, not through db, with bodies joined by '|'.
    QString fileBodies() { return testdb::queryColumn(path, "select body from sms order by _id"); }
    QStringList shownBodies() {
        QStringList bodies;
        for (int i = 0; i < query.rowCount(); ++i)
            bodies << query.rowAt(i).body;
        return bodies;
    }
};

// Each result row reads, edits and deletes its own table row, whatever the
// table's own columns called rowid, _rowid_ or oid hold.
TEST_P(RowidShadowTest, EveryRowIsReadEditedAndDeletedAlone) {
    const ShadowCase& c = GetParam();
    testdb::makeDb(path, sixMessages(c.table, c.shadowColumns, c.shadowValues));
    db.connect(path);
    query.open();
    ApplyFilter(db, query, MessageFilter{});
    ASSERT_EQ(query.rowCount(), 6);
    EXPECT_EQ(shownBodies(), (QStringList{"b1", "b2", "b3", "b4", "b5", "b6"}));
    QStringList scanned;
    // The callback returns true at each row, and the rows scan visits must match the ones rowAt
    // gives.
    query.scan(0, [&](int, const MessageRow& row) {
        scanned << row.body;
        return true;
    });
    EXPECT_EQ(scanned, shownBodies());

    // Result row 1 is b2; only it may change, though rows 1 to 4 hold the same shadow value.
    query.setField(1, MessageQuery::Field::Body, QStringLiteral("edited"));
    EXPECT_EQ(fileBodies(), QStringLiteral("b1|edited|b3|b4|b5|b6"));
    // Row 4 is b5, which shares its shadow value 2 with b6; b6 must survive the delete.
    query.moveTo(4);
    query.deleteCurrent();
    EXPECT_EQ(fileBodies(), QStringLiteral("b1|edited|b3|b4|b6"));
    EXPECT_EQ(shownBodies(), (QStringList{"b1", "edited", "b3", "b4", "b6"}));
}

// In the first case _id INTEGER PRIMARY KEY is SQLite's rowid alias, while the column named rowid
// hides that name. SQLite names ignore case, so RowId and _ROWID_ shadow both names in the second
// case. In the second and third cases the one unshadowed name still reaches the rowid.
INSTANTIATE_TEST_SUITE_P(
    Shadows, RowidShadowTest,
    ::testing::Values(
        ShadowCase{
            "RowidColumn",
            "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date_text TEXT, "
            "type INTEGER, body TEXT, rowid INTEGER)",
            ",rowid", ",%1"},
        ShadowCase{"RowidAndUnderscoreRowidInOtherCapitals",
                   "create table sms(_id INTEGER, thread_id INTEGER, address TEXT, date_text TEXT, "
                   "type INTEGER, body TEXT, RowId INTEGER, _ROWID_ INTEGER)",
                   ",RowId,_ROWID_", ",%1,%1"},
        ShadowCase{"OidOnly",
                   "create table sms(_id INTEGER, thread_id INTEGER, address TEXT, date_text TEXT, "
                   "type INTEGER, body TEXT, oid INTEGER)",
                   ",oid", ",%1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tables whose rows have no rowid to point at open read-only: every message
// is listed, found by folder, conversation and keyword, counted and read in
// a scan; an edit or a delete is refused with the reason and changes nothing
// in the file.
TEST(RowidReadOnlyTest, TablesWithoutAUsableRowidOpenReadOnlyWithTheReason) {
    // Threads 7 and 8 and types 1 and 2, so folder 1 holds "one" and "three".
    const char* const rows = "(1,7,'a','d1',1,'one'),(2,8,'b','d2',2,'two'),(3,7,'a','d3',1,'three')";
    // The first case shadows all three rowid names, the second has no rowid at all, and the third
    // is a view over another table.
    const struct {
        const char* sql;
        const char* reason;
    } cases[] = {
        {"create table sms(_id INTEGER, thread_id INTEGER, address TEXT, date_text TEXT, type INTEGER, "
         "body TEXT, rowid INTEGER, _rowid_ INTEGER, oid INTEGER);"
         "insert into sms(_id,thread_id,address,date_text,type,body) values %1;"
         "update sms set rowid=1,_rowid_=1,oid=1;",
         "rowid, _rowid_ and oid"},
        {"create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date_text TEXT, "
         "type INTEGER, body TEXT) WITHOUT ROWID;"
         "insert into sms values %1;",
         "WITHOUT ROWID"},
        {"create table messages(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date_text TEXT, "
         "type INTEGER, body TEXT); insert into messages values %1;"
         "create view sms as select * from messages;",
         "view"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backup.db"));
        // The cases' %1 takes the three rows.
        testdb::makeDb(path, QString::fromUtf8(c.sql).arg(QLatin1String(rows)));
        // Taken before connecting, for the check that the file is left unchanged.
        const QString before = testdb::queryColumn(path, "select body from sms order by _id");
        Database db;
        MessageQuery query(db);
        ASSERT_NO_THROW(db.connect(path));
        EXPECT_TRUE(db.isReadOnly());
        EXPECT_TRUE(db.readOnlyReason().contains(QLatin1String(c.reason)))
            << db.readOnlyReason().toStdString();
        ASSERT_NO_THROW(query.open());
        EXPECT_EQ(query.rowCount(), 3);

        // Applies the filter, then collects the bodies through scan, joined by '|'.
        const auto bodies = [&query](const MessageFilter& filter) {
            ApplyFilter(query.database(), query, filter);
            QStringList shown;
            query.scan(0, [&shown](int, const MessageRow& row) {
                shown << row.body;
                return true;
            });
            return shown.join(QLatin1Char('|'));
        };
        EXPECT_EQ(bodies(MessageFilter{}), QStringLiteral("one|two|three"));
        EXPECT_EQ(bodies(MessageFilter{.folderType = 1}), QStringLiteral("one|three"));
        EXPECT_EQ(bodies(MessageFilter{.conversationKey = QVariant(8)}), QStringLiteral("two"));
        // "two" and "three" have only a lowercase t and "one" has none, so the keyword must match
        // regardless of case.
        EXPECT_EQ(bodies(MessageFilter{.keyword = QStringLiteral("T")}), QStringLiteral("two|three"));
        // Under the keyword filter, row 1 is "three", from address 'a'.
        EXPECT_EQ(query.rowAt(1).address, QStringLiteral("a"));
        ScratchQuery counts(db);
        const auto folders = MessageCounts::folders(counts);
        ASSERT_TRUE(folders.has_value());
        // Inbox holds "one" and "three", Sentbox "two".
        EXPECT_EQ(*folders, (MessageCounts::FolderCounts{2, 1, 0, 0, 0, 0}));

        // The edit must throw a DatabaseError whose text names the reason.
        try {
            query.setField(0, MessageQuery::Field::Body, QStringLiteral("edited"));
            ADD_FAILURE() << "edited";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_THROW(query.deleteCurrent(), DatabaseError);
        // The refused delete leaves the keyword filter's two rows in place, with "two" still
        // first.
        EXPECT_EQ(query.rowCount(), 2);
        EXPECT_EQ(query.rowAt(0).body, QStringLiteral("two"));
        // Disconnected before the file is read directly for the last comparison.
        db.disconnect();
        EXPECT_EQ(testdb::queryColumn(path, "select body from sms order by _id"), before);
    }
}

} // namespace
