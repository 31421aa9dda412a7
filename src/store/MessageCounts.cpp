#include "store/MessageCounts.h"

#include "store/ScratchQuery.h"

#include <exception>

namespace MessageCounts {

namespace {

bool reopen(ScratchQuery& tempQuery, const char* statement) {
    tempQuery.close();
    tempQuery.setStatement(QLatin1String(statement));
    try {
        tempQuery.open();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

std::optional<std::vector<Conversation>> conversations(ScratchQuery& tempQuery, bool foldersNext) {
    if (foldersNext)
        tempQuery.prefetch(QLatin1String(kFolders));
    if (!reopen(tempQuery, kConversations))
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

std::optional<std::vector<Folder>> folders(ScratchQuery& tempQuery) {
    if (!reopen(tempQuery, kFolders))
        return std::nullopt;
    std::vector<Folder> result;
    for (tempQuery.first(); !tempQuery.eof(); tempQuery.next())
        result.push_back(
            Folder{tempQuery.integer(QStringLiteral("type")), tempQuery.integer(QStringLiteral("num"))});
    return result;
}

} // namespace MessageCounts
