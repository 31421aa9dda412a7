/*
 * Builds a throwaway backup file from a list of messages and opens it through the same Database,
 * MessageQuery and MessageReport chain that the program uses. The constructor writes one SQL
 * script: the sms table, then one insert per message inside a single transaction, with ids
 * counting up from 1 and every message in thread 1. It then connects and applies an empty
 * MessageFilter. Members are built in declaration order, so query and report are made from db
 * before the constructor body creates the file and connects to it.
 */
#pragma once

#include "support/TestDb.h"

#include "output/MessageReport.h"
#include "store/Database.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A backup file with the given messages, opened as `MainQuery` with the
// report that reads it. A NULL type is written as std::nullopt.
struct ReportMessage {
    std::optional<int> type;
    QString address;
    QString body;
    QString date = QStringLiteral("2024-05-01 10:00");
};

// Doubles each single quote and wraps the text in quotes, so it's becomes 'it''s' and an empty
// text becomes ''.
inline QString sqlText(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

class ReportTestDb {
public:
    explicit ReportTestDb(const std::vector<ReportMessage>& messages) {
        path = dir.filePath(QStringLiteral("backup.db"));
        QString sql = QString::fromLatin1(testdb::kSmsTable) + QStringLiteral("begin;");
        int id = 1;
        for (const ReportMessage& m : messages) {
            // A missing type is written as the bare word NULL, not quoted, so the column holds SQL
            // NULL rather than text.
            sql += QStringLiteral(
                       "insert into sms(_id,thread_id,address,date_text,type,body) values(%1,1,%2,%3,%4,%5);")
                       .arg(id++)
                       .arg(sqlText(m.address), sqlText(m.date),
                            m.type ? QString::number(*m.type) : QStringLiteral("NULL"), sqlText(m.body));
        }
        testdb::makeDb(path, sql + QStringLiteral("commit;"));
        db.connect(path);
        ApplyFilter(db, query, MessageFilter{});
    }

    QTemporaryDir dir;
    QString path;
    Database db;
    MessageQuery query{db};
    MessageReport report{query};
};

// A body of `lines` short lines.
inline QString linesOfText(int lines) {
    QStringList parts;
    for (int i = 0; i < lines; ++i)
        parts << QStringLiteral("line %1").arg(i + 1);
    return parts.join(QLatin1Char('\n'));
}
