/*
 * Runs the header's two grouping statements on the scratch query and turns their rows into
 * conversations and folder counts. Both functions close and reopen that one query, so each call
 * replaces what it showed before, and a failing open gives an empty result.
 */
#include "store/MessageCounts.h"

#include "store/MessageType.h"
#include "store/ScratchQuery.h"

#include <exception>

namespace MessageCounts {

namespace {

// Turns any std::exception from open() into false, leaving the query with the new statement.
bool reopen(ScratchQuery& tempQuery, const QString& statement) {
    tempQuery.close();
    tempQuery.setStatement(statement);
    try {
        tempQuery.open();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

std::optional<std::vector<Conversation>> conversations(ScratchQuery& tempQuery, bool foldersNext) {
    // Handed over before the conversations statement reopens, so the folder counts can start
    // reading during this one.
    if (foldersNext)
        tempQuery.prefetch(foldersStatement());
    if (!reopen(tempQuery, QLatin1String(kConversations)))
        return std::nullopt;
    std::vector<Conversation> result;
    result.reserve(size_t(tempQuery.rowCount()));
    for (tempQuery.first(); !tempQuery.eof(); tempQuery.next()) {
        result.push_back(Conversation{
            tempQuery.text(QStringLiteral("ADress")), tempQuery.text(QStringLiteral("thread_id")),
            tempQuery.value(QStringLiteral("thread_id")), tempQuery.integer(QStringLiteral("num"))});
    }
    return result;
}

QString foldersStatement() {
    QString statement = QStringLiteral("select type,count(*) as num");
    for (int type = MessageType::Received; type <= MessageType::Queued; ++type)
        statement += QLatin1Char(',') + MessageType::folderCondition(type);
    return statement + QStringLiteral(" from sms group by type");
}

std::optional<FolderCounts> folders(ScratchQuery& tempQuery) {
    if (!reopen(tempQuery, foldersStatement()))
        return std::nullopt;
    FolderCounts counts{};
    for (tempQuery.first(); !tempQuery.eof(); tempQuery.next()) {
        // A folder's messages may come in several groups (the integer 2
        // and the real 2.0 group apart in some columns): they add up.
        for (int type = MessageType::Received; type <= MessageType::Queued; ++type) {
            // Each condition is a result column named by its own text, and 1 puts this type group
            // in that folder; type t adds to element t - 1.
            if (tempQuery.integer(MessageType::folderCondition(type)) == 1)
                counts[size_t(type - 1)] += tempQuery.integer(QStringLiteral("num"));
        }
    }
    return counts;
}

} // namespace MessageCounts
