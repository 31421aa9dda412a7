#include "store/Database.h"
#include "store/DatabaseError.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"
#include "support/TestDb.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Six messages b1..b6 (in _id order) in a table of the given shape, whose
// own columns named like the rowid repeat values, as a phone's export may.
QString sixMessages(const char* table, const char* shadowColumns, const char* shadowValues) {
    QString sql = QString::fromUtf8(table) + ";";
    const char* values[] = {"1", "1", "1", "1", "2", "2"};
    for (int i = 0; i < 6; ++i) {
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
    const char* shadowValues;
};

void PrintTo(const ShadowCase& c, std::ostream* os) {
    *os << c.name;
}

class RowidShadowTest : public ::testing::TestWithParam<ShadowCase> {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("backup.db"));
    Database db;
    MessageQuery query{db};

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
    query.scan(0, [&](int, const MessageRow& row) {
        scanned << row.body;
        return true;
    });
    EXPECT_EQ(scanned, shownBodies());

    query.setField(1, MessageQuery::Field::Body, QStringLiteral("edited"));
    EXPECT_EQ(fileBodies(), QStringLiteral("b1|edited|b3|b4|b5|b6"));
    query.moveTo(4);
    query.deleteCurrent();
    EXPECT_EQ(fileBodies(), QStringLiteral("b1|edited|b3|b4|b6"));
    EXPECT_EQ(shownBodies(), (QStringList{"b1", "edited", "b3", "b4", "b6"}));
}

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

// Tables whose rows have no rowid to tell them apart are refused at open,
// with the reason in the error's text; the file is left as it was.
TEST(RowidRefusedTest, TablesWithoutAUsableRowidFailToOpenWithTheReason) {
    const struct {
        const char* sql;
        const char* reason;
    } cases[] = {
        {"create table sms(_id INTEGER, thread_id INTEGER, address TEXT, date_text TEXT, type INTEGER, "
         "body TEXT, rowid INTEGER, _rowid_ INTEGER, oid INTEGER);"
         "insert into sms values(1,1,'a','d',1,'b',1,1,1);",
         "rowid, _rowid_ and oid"},
        {"create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date_text TEXT, "
         "type INTEGER, body TEXT) WITHOUT ROWID;"
         "insert into sms values(1,1,'a','d',1,'b');",
         "WITHOUT ROWID"},
        {"create table messages(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date_text TEXT, "
         "type INTEGER, body TEXT); insert into messages values(1,1,'a','d',1,'b');"
         "create view sms as select * from messages;",
         "view"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backup.db"));
        testdb::makeDb(path, QString::fromUtf8(c.sql));
        Database db;
        MessageQuery query(db);
        db.connect(path);
        try {
            query.open();
            ADD_FAILURE() << c.reason << ": opened";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_FALSE(query.isOpen()) << c.reason;
        // A later filter cannot open it either.
        ApplyFilter(db, query, MessageFilter{});
        EXPECT_FALSE(query.isOpen()) << c.reason;
        EXPECT_EQ(testdb::queryColumn(path, "select body from sms"), QStringLiteral("b")) << c.reason;
    }
}

} // namespace
