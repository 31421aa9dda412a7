/*
 * Turns a conversation message into what its bubble paints: the body without the "[attachment: …]"
 * lines of parts the bubble shows itself, one entry per attachment (a thumbnail or a chip whose
 * label is its name and size), the reactions grouped by kind, and the line under the bubble. The
 * two-argument of() words the time from the message's date in the locale's short format without
 * seconds, then hands over to the three-argument of(), which does the rest. The reaction texts and
 * the time line are built when asked, from the fields of().
 */
#include "output/BubbleContent.h"

#include "output/AttachmentPicture.h"
#include "store/ConversationReader.h"
#include "store/MessageType.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

// Sent to Queued form one range of values: by the header, 2 is sent and 3 to 6 did not go, so only
// 1 (received) and anything outside the range stay on the left.
bool BubbleContent::outgoing() const {
    return type >= MessageType::Sent && type <= MessageType::Queued;
}

QString BubbleContent::marker() const {
    switch (type) {
    case MessageType::Draft:
        return QStringLiteral("Draft");
    case MessageType::Outbox:
        return QStringLiteral("Outbox");
    case MessageType::Failed:
        return QStringLiteral("Not sent");
    case MessageType::Queued:
        return QStringLiteral("Queued");
    default:
        return {};
    }
}

// Example: "9:41 · Edited · Draft"; an empty time is left out rather than leaving a leading " · ".
QString BubbleContent::timeLine() const {
    QStringList words;
    if (!timeText.isEmpty())
        words << timeText;
    if (edited)
        words << QStringLiteral("Edited");
    if (!marker().isEmpty())
        words << marker();
    return words.join(QStringLiteral(" · "));
}

// With no names only the symbol shows; otherwise "👍 You, Ben".
QString BubbleContent::Reaction::text() const {
    return who.isEmpty() ? symbol : symbol + QLatin1Char(' ') + who.join(QStringLiteral(", "));
}

QString BubbleContent::Reaction::description() const {
    static const std::pair<const char*, const char*> kWords[] = {
        {"loved", "Loved"},        {"liked", "Liked"},           {"disliked", "Disliked"},
        {"laughed", "Laughed at"}, {"emphasized", "Emphasized"}, {"questioned", "Questioned"},
    };
    // A kind not in the table (an emoji reaction) keeps its symbol as the word: "😀 by Ben".
    QString done = symbol;
    for (const auto& [name, words] : kWords) {
        if (kind == QLatin1String(name))
            done = QLatin1String(words);
    }
    return who.isEmpty() ? done : done + QStringLiteral(" by ") + who.join(QStringLiteral(", "));
}

namespace {

// How a phone draws a reaction of this kind; an emoji reaction is its emoji.
QString reactionSymbol(const QString& kind) {
    static const std::pair<const char*, const char16_t*> kSymbols[] = {
        {"loved", u"\u2764\uFE0F"}, {"liked", u"\U0001F44D"},        {"disliked", u"\U0001F44E"},
        {"laughed", u"\U0001F602"}, {"emphasized", u"\u203C\uFE0F"}, {"questioned", u"\u2753"},
    };
    for (const auto& [name, symbol] : kSymbols) {
        if (kind == QLatin1String(name))
            return QString::fromUtf16(symbol);
    }
    // An unknown kind is returned unchanged, because an emoji reaction is stored as its emoji.
    return kind;
}

// The reactions grouped by kind, as phones show them.
std::vector<BubbleContent::Reaction> groupedReactions(const std::vector<MessageReaction>& reactions) {
    // Groups keep the order in which each kind first appears; each reaction is added to the group
    // of its kind, found by a linear search.
    std::vector<BubbleContent::Reaction> groups;
    for (const MessageReaction& reaction : reactions) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const BubbleContent::Reaction& g) { return g.kind == reaction.kind; });
        if (group == groups.end()) {
            groups.push_back({reaction.kind, reactionSymbol(reaction.kind), {}});
            group = groups.end() - 1;
        }
        // The phone's owner is "You", and a reaction without a sender is "Someone", so every
        // reaction gets a name.
        group->who << (reaction.fromMe          ? QStringLiteral("You")
                       : reaction.who.isEmpty() ? QStringLiteral("Someone")
                                                : reaction.who);
    }
    return groups;
}

} // namespace

QString BubbleContent::sizeText(std::int64_t bytes) {
    // One decimal place, with units in powers of 1024 as the locale names them.
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString shortTimeFormat() {
    // Worked out again only when the locale's format changes.
    thread_local QString localeFormat;
    thread_local QString format;
    const QString now = QLocale::system().timeFormat(QLocale::ShortFormat);
    // The result is kept per thread, and isNull() marks the first call.
    if (format.isNull() || now != localeFormat) {
        localeFormat = now;
        format = now;
        format.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    }
    return format;
}

BubbleContent BubbleContent::of(const ConversationMessage& message, const QString& dayText) {
    // A message without a date shows the date text the backup holds, as it is.
    return of(message, dayText,
              message.date ? QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(*message.date).time(),
                                                        shortTimeFormat())
                           : message.dateText);
}

namespace {

// Whether `line` is the line a conversion wrote into the body for `part`:
// "[attachment: TYPE NAME]", "[attachment: TYPE]" without a name, and with
// the type the readers put for a part that gave none.
bool isLineOf(QStringView line, const MessagePartInfo& part) {
    static const QLatin1String start("[attachment: ");
    // The body is split on '\n', so a line from a CRLF body still ends in '\r'.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    if (!line.startsWith(start) || !line.endsWith(QLatin1Char(']')))
        return false;
    const QStringView inside = line.sliced(start.size(), line.size() - start.size() - 1).trimmed();
    // Compares "TYPE NAME" without regard to case, trimmed so that a part without a name matches
    // "[attachment: image/jpeg]".
    const auto is = [&](const QString& type) {
        return inside.compare(QString(type + QLatin1Char(' ') + part.name).trimmed(), Qt::CaseInsensitive) ==
               0;
    };
    return is(part.contentType) ||
           (part.contentType.isEmpty() && is(QStringLiteral("application/octet-stream")));
}

// The body without the line of each attachment in `shown`: the bubble shows
// those itself. Lines of parts it does not show, and any the user typed
// alike beyond that number, stay.
QString withoutAttachmentLines(const QString& body, const std::vector<MessagePartInfo>& shown) {
    // Without the marker text no line can match, so the body comes back untouched.
    if (shown.empty() || !body.contains(QLatin1String("[attachment: ")))
        return body;
    // Each shown part removes at most one line, the first unmatched one that fits it, so a second
    // identical line stays.
    std::vector<bool> matched(shown.size(), false);
    QString kept;
    bool first = true;
    for (const QStringView line : QStringView(body).split(QLatin1Char('\n'))) {
        bool drop = false;
        for (size_t i = 0; i < shown.size() && !drop; ++i) {
            if (!matched[i] && isLineOf(line, shown[i]))
                matched[i] = drop = true;
        }
        if (drop)
            continue;
        // The kept lines are joined again with '\n'.
        if (!first)
            kept += QLatin1Char('\n');
        kept += line;
        first = false;
    }
    return kept;
}

} // namespace

BubbleContent BubbleContent::of(const ConversationMessage& message, const QString& dayText,
                                const QString& timeText) {
    BubbleContent content;
    content.type = message.type;
    content.senderName = message.senderName;
    content.dayText = dayText;
    content.timeText = timeText;
    const std::vector<MessagePartInfo> attachments = message.attachments();
    content.body = withoutAttachmentLines(message.body, attachments);
    for (const MessagePartInfo& part : attachments) {
        Attachment attachment;
        attachment.partId = part.id;
        // A picture here needs bytes and must not be a drawing; its note does not affect this
        // choice.
        attachment.picture = part.isPicture() && part.hasData && !isDrawingType(part.contentType);
        // A note is shown only for a part that has bytes; a part missing from the backup gets the
        // detail " (not in the backup)".
        if (part.hasData)
            attachment.note = part.note;
        // The label's name falls back to the content type, and then to "attachment".
        QString name = part.name.isEmpty() ? part.contentType : part.name;
        if (name.isEmpty())
            name = QStringLiteral("attachment");
        attachment.detail = part.hasData ? QStringLiteral(" (") + sizeText(part.size) + QLatin1Char(')')
                                         : QStringLiteral(" (not in the backup)");
        attachment.label = name + attachment.detail;
        content.attachments.push_back(attachment);
    }
    content.edited = message.facts.edited;
    // "Unsent" replaces the bubble's text only when nothing else is left: no body after the
    // attachment lines are removed, and no attachments.
    content.unsent = message.facts.unsent && content.body.trimmed().isEmpty() && content.attachments.empty();
    content.note = message.facts.note;
    content.reactions = groupedReactions(message.facts.reactions);
    return content;
}
