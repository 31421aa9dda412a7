// The phone's MMS read on a connection and thread of their own, ahead of the
// writing: every MMS comes once, in order, with its own addresses and parts,
// across many batches; a failure there reaches the one taking them, and
// leaving early stops the reading.

#include "formats/android/MmsRows.h"

#include "backup/ConversionError.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace {

constexpr int kMms = 3000; // over a dozen batches of 256

// A phone's tables with kMms MMS, each with two addresses (one the phone's
// own word for itself) and three parts, its layout last by id; with
// `partsBackwards` the parts are stored from the last MMS's to the first's.
std::string makeDatabase(const QString& folder, bool partsBackwards) {
    const std::string path = (folder + QStringLiteral("/mmssms.db")).toStdString();
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string order = partsBackwards ? "desc" : "asc";
    const std::string sql =
        "create table pdu(_id INTEGER PRIMARY KEY, thread_id INTEGER, date INTEGER, date_sent INTEGER, "
        "msg_box INTEGER, read INTEGER, sub TEXT, seen INTEGER, sub_id INTEGER, locked INTEGER, m_type "
        "INTEGER);"
        "create table part(_id INTEGER PRIMARY KEY, mid INTEGER, seq INTEGER, ct TEXT, name TEXT, chset "
        "INTEGER, "
        "cid TEXT, cl TEXT, fn TEXT, _data TEXT, text TEXT, cd TEXT);"
        "create table addr(_id INTEGER PRIMARY KEY, msg_id INTEGER, address TEXT, type INTEGER);"
        "with recursive n(i) as (select 1 union all select i+1 from n where i<" +
        std::to_string(kMms) +
        ") insert into pdu select i,i%7,1600000000+i,0,1+i%2,1,'s'||i,1,-1,0,128 from n;"
        "insert into addr(msg_id,address,type) select _id,'+1555'||_id,137 from pdu;"
        "insert into addr(msg_id,address,type) select _id,'insert-address-token',151 from pdu;"
        "insert into part(mid,seq,ct,text,cd) select _id,seq,ct,text,cd from (select _id,0 as seq,"
        "'text/plain' as ct,'text '||_id as text,NULL as cd from pdu union all select "
        "_id,1,'image/jpeg',NULL,"
        "'inline' from pdu union all select _id,-1,'application/smil','<smil/>',NULL from pdu) order by "
        "_id " +
        order + ", seq >= 0 desc, seq;";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return path;
}

MmsQueries queries() {
    MmsQueries q;
    q.pdu = "select p._id,p.thread_id,p.date,p.date_sent,p.msg_box,p.read,p.sub,p.seen,p.sub_id,p.locked,"
            "p.m_type from main.pdu as p order by p._id";
    q.pduOthers = {"m_type"};
    q.partKeys = "select t.mid,t.seq,t._id from main.part as t where t.mid is not null order by t._id";
    const std::string parts =
        "select t.mid,t.ct,t.name,t.chset,t.cid,t.cl,t.fn,t._data,t.text,t.cd from main.part as t "
        "where t.mid is not null order by ";
    q.partsById = parts + "t._id";
    q.partsSorted = parts + "t.mid,t.seq,t._id";
    q.partOthers = {"cd"};
    q.addresses = "select a.msg_id,a.type,a.address from main.addr as a where a.msg_id is not null order by "
                  "a.msg_id,a._id";
    return q;
}

sqlite3* open(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    return db;
}

const Statement::Failure kFailure = [](sqlite3* db, int) { throw ConversionError(sqlite3_errmsg(db)); };

TEST(MmsRowsTest, EveryMmsComesOnceInOrderWithItsOwnAddressesAndParts) {
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "parts stored backwards" : "parts stored in order");
        QTemporaryDir dir;
        MmsReadAhead ahead(open(makeDatabase(dir.path(), backwards)), queries(), kFailure, nullptr);
        int k = 0;
        while (const MmsRow* next = ahead.next()) {
            const MmsRow& row = *next;
            ++k;
            ASSERT_EQ(row.key, k);
            EXPECT_EQ(row.thread, k % 7);
            EXPECT_EQ(row.box, 1 + k % 2);
            EXPECT_EQ(row.taken[2].integer, 1600000000 + k);
            EXPECT_EQ(row.extra, R"({"m_type":128})");
            ASSERT_EQ(row.addressCount, 1U); // the phone's own word is no one's
            EXPECT_EQ(row.addresses[0], std::make_pair(137, "+1555" + std::to_string(k)));
            ASSERT_EQ(row.partCount, 3U);
            EXPECT_EQ(row.parts[0].type.view(), "application/smil");
            EXPECT_EQ(row.parts[1].text.view(), "text " + std::to_string(k));
            EXPECT_EQ(row.parts[2].type.view(), "image/jpeg");
            EXPECT_EQ(row.parts[2].text.view(), std::nullopt);
            EXPECT_EQ(row.parts[2].extra, R"({"cd":"inline"})");
            EXPECT_EQ(row.parts[1].extra, "");
        }
        EXPECT_EQ(k, kMms);
    }
}

TEST(MmsRowsTest, AFailureReachesTheTakerAndLeavingEarlyStopsTheReading) {
    QTemporaryDir dir;
    const std::string path = makeDatabase(dir.path(), false);
    {
        MmsQueries broken = queries();
        broken.addresses = "select msg_id from main.no_such_table";
        MmsReadAhead ahead(open(path), broken, kFailure, nullptr);
        EXPECT_THROW(ahead.next(), ConversionError);
    }
    {
        // Taken a few, then left while the reading waits for room.
        MmsReadAhead ahead(open(path), queries(), kFailure, nullptr);
        for (int i = 0; i < 5; ++i)
            ASSERT_NE(ahead.next(), nullptr);
    }
    {
        const std::atomic<bool> cancel{true};
        MmsReadAhead ahead(open(path), queries(), kFailure, &cancel);
        int taken = 0;
        try {
            while (ahead.next())
                ++taken;
        } catch (const ConversionError&) {
            // interrupted inside a statement
        }
        EXPECT_LT(taken, kMms);
    }
}

} // namespace
