#pragma once

// A phone's own database as tests build it: its tables, one SMS and one sent
// group MMS; and what a backup converted from it holds, as a person sees it.

#include "store/BackupDetails.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

// The tables as phones keep them, and one SMS that every case shares: its
// _id is 1, as is the first MMS's.
inline constexpr const char* kPhoneTables =
    "create table sms(_id INTEGER PRIMARY KEY AUTOINCREMENT, thread_id INTEGER, address TEXT, person "
    "INTEGER, "
    "date INTEGER, date_sent INTEGER DEFAULT 0, read INTEGER DEFAULT 0, status INTEGER DEFAULT -1, "
    "type INTEGER, subject TEXT, body TEXT, service_center TEXT, locked INTEGER DEFAULT 0, "
    "sub_id INTEGER DEFAULT -1, error_code INTEGER DEFAULT 0, creator TEXT, seen INTEGER DEFAULT 0);"
    "create table pdu(_id INTEGER PRIMARY KEY AUTOINCREMENT, thread_id INTEGER, date INTEGER, "
    "date_sent INTEGER DEFAULT 0, msg_box INTEGER, read INTEGER DEFAULT 0, m_id TEXT, sub TEXT, "
    "sub_cs INTEGER, ct_t TEXT, m_type INTEGER, locked INTEGER DEFAULT 0, sub_id INTEGER DEFAULT -1, "
    "seen INTEGER DEFAULT 0, text_only INTEGER DEFAULT 0);"
    "create table part(_id INTEGER PRIMARY KEY AUTOINCREMENT, mid INTEGER, seq INTEGER DEFAULT 0, ct TEXT, "
    "name TEXT, chset INTEGER, cd TEXT, fn TEXT, cid TEXT, cl TEXT, ctt_s INTEGER, ctt_t TEXT, _data TEXT, "
    "text TEXT);"
    "create table addr(_id INTEGER PRIMARY KEY, msg_id INTEGER, contact_id INTEGER, address TEXT, "
    "type INTEGER, charset INTEGER);";
inline constexpr const char* kOneSms = "insert into sms(_id,thread_id,address,date,type,body,read) "
                                       "values(1,4,'+15550001',1609491600000,1,'hi',1);";

// A sent MMS to two people (10:00 UTC): a layout part, a picture in a file,
// a text; and a delivery report, which is no message.
inline constexpr const char* kSentGroup =
    "insert into pdu(_id,thread_id,date,msg_box,read,sub,m_type) values(1,5,1609495200,2,1,'Trip',128);"
    "insert into pdu(_id,thread_id,date,msg_box,m_type) values(2,5,1609495300,1,134);"
    "insert into part(mid,seq,ct,text) values(1,-1,'application/smil','<smil/>');"
    "insert into part(mid,seq,ct,name,_data) values(1,0,'image/jpeg','pic.jpg',"
    "'/data/user/0/com.android.providers.telephony/app_parts/PART_100');"
    "insert into part(mid,seq,ct,chset,text) values(1,1,'text/plain',106,'Look!');"
    "insert into addr(msg_id,type,address) values(1,137,'insert-address-token'),(1,151,'+15550003'),"
    "(1,151,'+15550002');";

// The backup as a person sees it: each message (type, where it came from,
// date, address, body with "/" for a line break, sender), its parts (type,
// name, size, bytes or why not), and each group's members.
inline QString summary(const QString& backup) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(backup.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QStringList lines;
    {
        BackupDetails details(db);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(
            db,
            "select s._id,s.type,i.source_table||'#'||i.source_id,s.date_text,s.address,s.body,"
            "s.thread_id from sms s left join message_info i on i.message_id=s._id order by s._id",
            -1, &s, nullptr);
        QList<qint64> threads;
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto text = [&](int column) {
                return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)));
            };
            const qint64 id = sqlite3_column_int64(s, 0);
            QString line = QStringLiteral("%1 %2 %3 %4 [%5] %6")
                               .arg(QString::number(id), text(1), text(2), text(3), text(4),
                                    text(5).replace(QLatin1Char('\n'), '/'));
            if (const auto sender = details.sender(id))
                line += QStringLiteral(" from ") + sender->address;
            lines << line;
            for (const MessagePartInfo& part : details.parts(id)) {
                lines << QStringLiteral("  %1 %2 %3 %4")
                             .arg(part.contentType, part.name.isEmpty() ? QStringLiteral("-") : part.name)
                             .arg(part.size)
                             .arg(part.hasData ? QString::fromUtf8(details.partBytes(part.id, 64))
                                               : QStringLiteral("(") + part.note + QLatin1Char(')'));
            }
            if (!threads.contains(sqlite3_column_int64(s, 6)))
                threads << sqlite3_column_int64(s, 6);
        }
        sqlite3_finalize(s);
        for (const qint64 thread : threads) {
            QStringList members;
            for (const PersonInfo& member : details.members(thread))
                members << member.address;
            if (!members.isEmpty())
                lines << QStringLiteral("thread %1: %2").arg(thread).arg(members.join(QStringLiteral(", ")));
        }
    }
    sqlite3_close(db);
    return lines.join(QLatin1Char('\n'));
}
