#include "output/ConversationWalk.h"

#include "output/ConversationLayout.h"
#include "store/ConversationReader.h"

#include <QDateTime>
#include <QLocale>

#include <optional>

namespace {

std::optional<QDate> dayOf(std::optional<std::int64_t> ms) {
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms).date();
}

} // namespace

QString conversationDayText(ConversationReader& reader, int index) {
    const std::optional<QDate> day = dayOf(reader.dateAt(index));
    if (!day || (index > 0 && dayOf(reader.dateAt(index - 1)) == day))
        return {};
    return QLocale::system().toString(*day, QLocale::LongFormat);
}

bool walkConversation(ConversationReader& reader, const ConversationExportOptions& options,
                      ConversationExportResult& result,
                      const std::function<void(const ConversationMessage&, const BubbleContent&)>& write) {
    const int count = reader.count();
    for (int i = 0; i < count; ++i) {
        if (options.cancel && options.cancel->load())
            return false;
        if (options.progress && i % 64 == 0)
            options.progress(double(i) / count);
        const std::shared_ptr<const ConversationMessage> message = reader.message(i);
        if (message->gone) {
            ++result.leftOut;
            continue;
        }
        write(*message, BubbleContent::of(*message, conversationDayText(reader, i)));
        ++result.messages;
    }
    if (options.cancel && options.cancel->load())
        return false;
    if (options.progress)
        options.progress(1.0);
    return true;
}
