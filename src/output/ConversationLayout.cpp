/*
 * Lays out and paints one message of a conversation. layoutBubble measures a BubbleContent at a
 * given width into a BubbleLayout whose rectangles are relative to the message's top left corner,
 * and paintBubble draws that layout with the same content and style. The body is cut at
 * kBubbleShownChars and split at '\n' into paragraphs. Each paragraph becomes either a QTextLayout
 * carrying emoji and link formats, or a WordLayout when a ParagraphLayouts lays out from words.
 * ReactionLayouts and ParagraphLayouts are optional bounded caches keyed by text, font key and
 * width; without them every layout is made anew. The hit tests read only QTextLayout paragraphs,
 * and paint and hit tests rely on the positions that layoutBubble sets with setTop.
 */
#include "output/ConversationLayout.h"

#include "output/ColourGlyphs.h"
#include "output/PdfPages.h"
#include "output/WordShapes.h"
#include "platform/SystemFonts.h"
#include "store/MessageType.h"
#include "text/TextRules.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Vertical space below each attachment box. When the bubble has nothing but attachments, the last
// gap is taken back from the bottom padding.
constexpr int kAttachmentGap = 4;

QString showAllText() {
    return QStringLiteral("Show all");
}

// Drafts, outbox and queued messages share the unsent fill. Any type not listed here falls to the
// received colour.
QColor bubbleColour(const BubbleContent& content, const ConversationStyle& style) {
    switch (content.type) {
    case MessageType::Sent:
        return style.sent;
    case MessageType::Failed:
        return style.failed;
    case MessageType::Draft:
    case MessageType::Outbox:
    case MessageType::Queued:
        return style.unsent;
    default:
        return style.received;
    }
}

// Whether `c` is drawn as an emoji, or joins or modifies one.
bool isEmojiPart(char32_t c) {
    // Tests single code points only. A run in emojiFormats therefore extends across any sequence
    // whose every code point falls in these ranges or equals these values.
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           (c >= 0x2300 && c <= 0x23FF) || c == 0x200D || c == 0xFE0F || c == 0x20E3 ||
           (c >= 0xE0020 && c <= 0xE007F);
}

// The runs of emoji in `text`, drawn with a colour font: the text's own font
// may have plain outlines of some of them, which would win otherwise. A font
// of pictures is asked for only where the system can measure it.
QList<QTextLayout::FormatRange> emojiFormats(const QString& text, const QFont& font, bool standIns) {
    // The list is a function-local static, built on the first call. The systemDrawsPictureFonts()
    // check made then holds for the rest of the process.
    static const QStringList system =
        systemDrawsPictureFonts()
            ? QStringList{QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                          QStringLiteral("Apple Color Emoji")}
            : QStringList{QStringLiteral("Segoe UI Emoji"), QStringLiteral("Apple Color Emoji")};
    const QString standIn = standIns ? emojiStandInFamily(font.pixelSize()) : QString();
    const QStringList families = standIn.isEmpty() ? system : QStringList{standIn} + system;
    QList<QTextLayout::FormatRange> formats;
    qsizetype i = 0;
    // Each outer pass either collects a maximal run of emoji parts starting at i, or steps past
    // one non-emoji UTF-16 unit. Example: "a", then U+1F44D as a surrogate pair, then "b". The
    // pair is decoded and in range, so i moves by 2, and "b" breaks the run, giving the range
    // start 1, length 2.
    while (i < text.size()) {
        const qsizetype start = i;
        while (i < text.size()) {
            // A high surrogate at the very end, with no unit after it, is tested on its own value
            // and so never counts as emoji.
            const char32_t c = QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size()
                                   ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                   : text[i].unicode();
            if (!isEmojiPart(c))
                break;
            // Code points above 0xFFFF take two UTF-16 units, so the range lengths are in UTF-16
            // units, as QTextLayout's FormatRange expects.
            i += c > 0xFFFF ? 2 : 1;
        }
        if (i > start) {
            QTextLayout::FormatRange range;
            range.start = int(start);
            range.length = int(i - start);
            range.format.setFontFamilies(families);
            formats << range;
        } else {
            // A non-emoji surrogate pair is stepped over one unit at a time. Its low half falls
            // outside every range and is skipped on the next pass.
            ++i;
        }
    }
    return formats;
}

QColor textColour(const BubbleContent& content, const ConversationStyle& style) {
    // Only Sent gets sentText. Failed, unsent and received bubbles all use receivedText, which
    // matches their lighter fills.
    return content.type == MessageType::Sent ? style.sentText : style.receivedText;
}

// Lays out one paragraph at `lineWidth`; returns the widest line.
qreal layOut(QTextLayout& layout, qreal lineWidth, bool rightToLeft) {
    // The option is set on every call. Re-laying an existing layout at another width, as
    // layoutBubble does for right-to-left paragraphs, therefore also resets its direction and
    // alignment. Words wrap, and a word wider than the line breaks anywhere instead of
    // overflowing.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    qreal widest = 0;
    layout.beginLayout();
    // Lines are stacked from y 0 with no spacing, and the layout's own position is left for
    // setTop. The widest value uses naturalTextWidth, not lineWidth, so a short paragraph yields a
    // narrow bubble.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return widest;
}

QFont italic(const QFont& font) {
    QFont slanted = font;
    slanted.setItalic(true);
    return slanted;
}

// The note's box at the widest `width`: as tall as its lines wrap to.
QRect noteBox(const QString& note, const QFont& font, int width) {
    // The 1 << 20 height leaves room for any number of wrapped lines. Callers use the returned
    // width, which may be less than `width` for a short note, and the wrapped height.
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, note);
}

constexpr int kReactionPadding = 8;

} // namespace

// Gives callers elsewhere the same wrapping, direction and alignment options that bubbles get.
qreal layOutBubbleParagraph(QTextLayout& layout, qreal lineWidth, bool rightToLeft) {
    return layOut(layout, lineWidth, rightToLeft);
}

QString unsentText() {
    return QStringLiteral("Unsent");
}

ConversationStyle ConversationStyle::standard(const QFont& font) {
    ConversationStyle style;
    style.font = font;
    // The text font is one point above the application's, never below 10. A font sized in pixels
    // reports a non-positive pointSizeF() and gets 10. Examples: 9pt gives 10, and 11pt gives 12.
    // The small font is two points under that, not below 7.5: 12 gives 10, and 10 gives 8.
    style.font.setPointSizeF(std::max(10.0, font.pointSizeF() > 0 ? font.pointSizeF() + 1 : 10.0));
    style.smallFont = font;
    style.smallFont.setPointSizeF(std::max(7.5, style.font.pointSizeF() - 2));
    return style;
}

namespace {

ReactionLayouts::Laid layOutReaction(const QString& text, const QFont& font, int width, bool emojiStandIns) {
    auto layout = std::make_shared<QTextLayout>(text, font);
    layout->setFormats(emojiFormats(text, font, emojiStandIns));
    // Reactions are always laid out left to right. Width and height are both rounded up, the
    // height taken from the bounding rectangle after layout.
    const int textWidth = int(std::ceil(layOut(*layout, width, false)));
    return {layout, textWidth, int(std::ceil(layout->boundingRect().height()))};
}

} // namespace

ReactionLayouts::Laid ReactionLayouts::get(const QString& text, const QFont& font, int width,
                                           bool emojiStandIns) {
    const QString fontKey = m_fontKey.of(font) + QLatin1Char(emojiStandIns ? '+' : '-');
    // A linear search over at most kMaxKept entries. Width, text and font key must all match.
    for (const Kept& kept : m_kept) {
        if (kept.width == width && kept.text == text && kept.font == fontKey)
            return kept.laid;
    }
    // A full cache is dropped whole rather than evicting one entry. Layouts already handed out
    // stay alive through their shared_ptr.
    if (m_kept.size() >= kMaxKept)
        m_kept.clear();
    m_kept.push_back({text, fontKey, width, layOutReaction(text, font, width, emojiStandIns)});
    // The returned Laid shares its QTextLayout with the cache, so every bubble showing this pill
    // draws the same layout object.
    return m_kept.back().laid;
}

ParagraphLayouts::ParagraphLayouts(bool fromWords)
    : m_words(fromWords ? std::make_unique<WordShapes>() : nullptr) {}

// Defined here, where WordShapes is a complete type, as destroying the unique_ptr requires.
ParagraphLayouts::~ParagraphLayouts() = default;

std::shared_ptr<const WordLayout> ParagraphLayouts::fromWords(const QString& text, const QFont& font,
                                                              int width) {
    // layoutBubble treats a null result as the signal to fall back to a QTextLayout.
    return m_words ? m_words->layOut(text, font, width) : nullptr;
}

ParagraphLayouts::Laid ParagraphLayouts::get(const QString& text, const QFont& font,
                                             const QList<QTextLayout::FormatRange>& formats, int width,
                                             bool rightToLeft, const std::function<Laid()>& layOut) {
    // The key holds the font key, direction and width, then each format's start, length,
    // foreground colour and underline, and the text last. Two requests share a layout only when
    // all of these agree.
    QString key = m_fontKey.of(font) + QLatin1Char(rightToLeft ? 'r' : 'l') + QString::number(width);
    for (const QTextLayout::FormatRange& range : formats)
        key += QStringLiteral("|%1,%2,%3,%4")
                   .arg(range.start)
                   .arg(range.length)
                   .arg(range.format.foreground().color().rgba())
                   .arg(range.format.fontUnderline());
    key += QLatin1Char('|') + text;
    const auto found = m_kept.constFind(key);
    // One that a bubble still holds keeps its place there: this one is made anew.
    if (found != m_kept.constEnd())
        return found->layout.use_count() == 1 ? *found : layOut();
    if (m_kept.size() >= kMaxKept)
        m_older = std::exchange(m_kept, {});
    const auto older = m_older.find(key);
    if (older != m_older.end()) {
        const Laid laid = *m_kept.insert(key, std::move(*older));
        m_older.erase(older);
        // After the move, the entry in m_kept and `laid` hold one reference each. A count of 2
        // therefore means no bubble holds it.
        return laid.layout.use_count() == 2 ? laid : layOut();
    }
    // A new layout is stored and returned, so the cache and the caller's bubble share it until
    // that bubble is dropped.
    return *m_kept.insert(key, layOut());
}

int ParagraphLayouts::advance(const QFont& font, const QString& text) {
    // QChar(0) separates the font key from the text, so the two parts cannot run together into
    // another key.
    const QString key = m_advanceFont.of(font) + QChar(0) + text;
    const auto found = m_advances.constFind(key);
    if (found != m_advances.constEnd())
        return *found;
    // Cleared wholesale when full, like the reaction cache.
    if (m_advances.size() >= kMaxAdvances)
        m_advances.clear();
    return *m_advances.insert(key, QFontMetrics(font).horizontalAdvance(text));
}

// Builds the layout top to bottom, with y as the running top: day separator, sender name, then the
// bubble holding attachments, text, "Show all", "Unsent" and the note. Reaction rows and the time
// line follow below it. The bubble's inner width is the widest of its parts, most of them capped
// at maxText.
BubbleLayout layoutBubble(const BubbleContent& content, int width, const ConversationStyle& style,
                          ReactionLayouts* reactions, ParagraphLayouts* paragraphs) {
    BubbleLayout out;
    out.width = width;
    out.outgoing = content.outgoing();
    const QFontMetrics small(style.smallFont);
    const QFontMetrics metrics(style.font);
    // Times, days and labels measured once where the paragraphs are kept.
    const auto advance = [paragraphs](const QFontMetrics& measure, const QFont& font, const QString& text) {
        // Without a ParagraphLayouts each text is measured directly with the metrics passed in.
        return paragraphs ? paragraphs->advance(font, text) : measure.horizontalAdvance(text);
    };
    int y = 0;
    if (!content.dayText.isEmpty()) {
        // The day row spans the full width, below a gap. The centred pill is the day text's
        // advance plus 20. Example: width 600 and an advance of 80 give a pill 100 wide starting
        // at x 250.
        out.day = QRect(0, y + style.gap, width, small.height() + 8);
        const int w = advance(small, style.smallFont, content.dayText) + 20;
        out.dayPill = QRect(out.day.center().x() - w / 2, out.day.top(), w, out.day.height());
        y = out.day.bottom() + 1 + style.gap;
    }
    // At least 80 pixels. Example: width 500 at 72% gives 360, and with padding 8 maxText is 344.
    // Width 100 gives 72, so the bubble gets 80 instead.
    const int maxBubble = std::max(80, width * style.maxPercent / 100);
    const int maxText = maxBubble - 2 * style.padding;
    // The sender's name is shown only above incoming bubbles.
    if (!content.senderName.isEmpty() && !out.outgoing) {
        out.sender = QRect(style.margin + style.padding, y, maxText, small.height());
        y = out.sender.bottom() + 3;
    }

    // The text, cut where a long one stops showing.
    QString shown = TextRules::unifyLineBreaks(content.body);
    // The length is counted in UTF-16 units after line breaks are unified. characterBoundary moves
    // the cut so it does not split a character.
    const bool cut = shown.size() > kBubbleShownChars;
    if (cut)
        shown.truncate(TextRules::characterBoundary(shown, kBubbleShownChars));
    out.shownText = shown;
    // Links are found in the cut text, so their positions index shownText, as the hit tests and
    // paintBubble expect.
    out.links = findLinks(shown);

    qreal widest = 0;
    if (!shown.isEmpty()) {
        qsizetype start = 0;
        // With `<=`, a text ending in '\n' gets a final empty paragraph, and "a\n\nb" gives "a",
        // "" and "b". When no '\n' remains, end is the size, and start becomes size + 1, which
        // ends the loop.
        while (start <= shown.size()) {
            qsizetype end = shown.indexOf(QLatin1Char('\n'), start);
            if (end < 0)
                end = shown.size();
            BubbleLayout::Paragraph paragraph;
            paragraph.start = int(start);
            const QString text = shown.mid(start, end - start);
            paragraph.rightToLeft = text.isRightToLeft();
            QList<QTextLayout::FormatRange> formats = emojiFormats(text, style.font, style.emojiStandIns);
            // Each link is clipped to this paragraph's span and rebased to the paragraph's start.
            // Links outside the span are skipped.
            for (const BubbleLink& link : out.links) {
                const int from = std::max<int>(link.start, int(start));
                const int to = std::min<int>(link.start + link.length, int(end));
                if (from >= to)
                    continue;
                QTextLayout::FormatRange range;
                range.start = from - int(start);
                range.length = to - from;
                range.format.setFontUnderline(true);
                range.format.setForeground(content.type == MessageType::Sent ? style.sentLink : style.link);
                formats << range;
            }
            // Only plain paragraphs are laid out from words: no emoji, no links, and left to
            // right. Any format keeps a paragraph as a QTextLayout.
            if (paragraphs && formats.isEmpty() && !paragraph.rightToLeft)
                paragraph.words = paragraphs->fromWords(text, style.font, maxText);
            if (paragraph.words) {
                widest = std::max(widest, paragraph.words->widest);
                out.paragraphs.push_back(std::move(paragraph));
                start = end + 1;
                continue;
            }
            // Built only on demand, so a kept layout costs no shaping. It captures text, formats
            // and paragraph by reference, so it is called only within this iteration.
            const auto layOutParagraph = [&]() -> ParagraphLayouts::Laid {
                auto laid = std::make_shared<QTextLayout>(text, style.font);
                laid->setFormats(formats);
                const qreal widest = layOut(*laid, maxText, paragraph.rightToLeft);
                return {std::move(laid), widest};
            };
            const ParagraphLayouts::Laid laid = paragraphs
                                                    ? paragraphs->get(text, style.font, formats, maxText,
                                                                      paragraph.rightToLeft, layOutParagraph)
                                                    : layOutParagraph();
            paragraph.layout = laid.layout;
            widest = std::max(widest, laid.widest);
            out.paragraphs.push_back(std::move(paragraph));
            start = end + 1;
        }
    }

    // The inner width starts at the widest text line, rounded up, and grows to fit each other part
    // in turn.
    int inner = int(std::ceil(widest));
    for (const BubbleContent::Attachment& attachment : content.attachments) {
        const int w = attachment.picture
                          ? std::min(style.thumbWidth, maxText)
                          : std::min(maxText, advance(small, style.smallFont, attachment.label) + 24);
        inner = std::max(inner, w);
    }
    if (cut)
        inner = std::max(inner, metrics.horizontalAdvance(showAllText()));
    const QFont noteFont = italic(style.smallFont);
    if (!content.note.isEmpty())
        inner = std::max(inner, std::min(maxText, noteBox(content.note, noteFont, maxText).width() + 1));
    const QFont unsentFont = italic(style.font);
    if (content.unsent)
        inner = std::max(inner, QFontMetrics(unsentFont).horizontalAdvance(unsentText()) + 1);
    // Whatever the content, the bubble is at least half as wide as the time text and at least 8
    // pixels.
    inner = std::max(inner, advance(small, style.smallFont, content.timeText) / 2);
    inner = std::max(inner, 8);

    // Right-to-left paragraphs align right in the bubble's own width.
    qreal textHeight = 0;
    for (BubbleLayout::Paragraph& paragraph : out.paragraphs) {
        // Right-to-left paragraphs were laid out at maxText and aligned right there. When the
        // bubble came out narrower, they are laid out again at `inner` so their right edge meets
        // the bubble's. These paragraphs never come from words, so `layout` is set.
        if (paragraph.rightToLeft && inner < maxText)
            layOut(*paragraph.layout, inner, true);
        // Paragraphs are stacked with no gap between them. setTop moves a possibly cached layout,
        // which is why ParagraphLayouts avoids handing out layouts still in use.
        paragraph.setTop(textHeight);
        textHeight += paragraph.height();
    }

    const int bubbleWidth = inner + 2 * style.padding;
    // Outgoing bubbles sit against the right margin, others against the left.
    const int bubbleX = out.outgoing ? width - style.margin - bubbleWidth : style.margin;
    int inside = y + style.padding;
    // Widths are recomputed as in the sizing loop, so each box matches what sized the bubble.
    for (const BubbleContent::Attachment& attachment : content.attachments) {
        const int w = attachment.picture
                          ? std::min(style.thumbWidth, maxText)
                          : std::min(maxText, advance(small, style.smallFont, attachment.label) + 24);
        const int h = attachment.picture ? style.thumbHeight : style.chipHeight;
        out.attachments.push_back(QRect(bubbleX + style.padding, inside, w, h));
        inside += h + kAttachmentGap;
    }
    out.text = QRect(bubbleX + style.padding, inside, inner, int(std::ceil(textHeight)));
    inside += out.text.height();
    if (cut) {
        out.showAll = QRect(bubbleX + style.padding, inside + 2, metrics.horizontalAdvance(showAllText()),
                            metrics.height());
        inside = out.showAll.bottom() + 1;
    }
    if (content.unsent) {
        out.unsent = QRect(bubbleX + style.padding, inside, inner, QFontMetrics(unsentFont).height());
        inside = out.unsent.bottom() + 1;
    }
    if (!content.note.isEmpty()) {
        // The note gets 4 pixels above it only when something is drawn above it inside the bubble.
        const bool above = !out.paragraphs.empty() || cut || content.unsent || !content.attachments.empty();
        const int top = inside + (above ? 4 : 0);
        out.note =
            QRect(bubbleX + style.padding, top, inner, noteBox(content.note, noteFont, inner).height());
        inside = out.note.bottom() + 1 + kAttachmentGap;
    }
    // When attachments are the only thing in the bubble, the last attachment's trailing gap comes
    // out of the bottom padding, so the padding above and below match.
    if (content.attachments.empty() || !out.paragraphs.empty() || cut)
        inside += style.padding;
    else
        inside += style.padding - kAttachmentGap;
    // Never shorter than one text line plus padding, for example for an empty message with no
    // attachments.
    out.bubble = QRect(bubbleX, y, bubbleWidth, std::max(inside - y, metrics.height() + 2 * style.padding));
    y = out.bubble.bottom() + 1 + 2;
    // The reactions in pills under the bubble, on its side, as many rows as they need.
    int x = 0;
    std::vector<BubbleLayout::Reaction> row;
    // Pills are placed from x 0, then shifted a row at a time. Outgoing: bubble right 499, pills
    // 30 and 40 wide leave x at 78, so the shift is 426. The pills then sit at 426..455 and
    // 460..499, ending at the bubble's right edge, since the +4 cancels the trailing gap.
    const auto endRow = [&] {
        int shift = out.outgoing ? out.bubble.right() + 1 - x + 4 : out.bubble.left();
        for (BubbleLayout::Reaction& reaction : row) {
            reaction.box.translate(shift, 0);
            reaction.textAt += QPoint(shift, 0);
            out.reactions.push_back(std::move(reaction));
        }
        row.clear();
        x = 0;
    };
    const int pillHeight = small.height() + 6;
    for (const BubbleContent::Reaction& reaction : content.reactions) {
        // A pill's text may wrap within the bubble's widest width, less the pill's padding.
        const int textRoom = maxBubble - 2 * kReactionPadding;
        const ReactionLayouts::Laid laid =
            reactions ? reactions->get(reaction.text(), style.smallFont, textRoom, style.emojiStandIns)
                      : layOutReaction(reaction.text(), style.smallFont, textRoom, style.emojiStandIns);
        const int textHeight = laid.height;
        const int w = laid.width + 2 * kReactionPadding;
        // A pill that would pass maxBubble starts a new row unless it is first in its row, so one
        // wide pill still gets a row of its own.
        if (x > 0 && x + w > maxBubble) {
            endRow();
            y += pillHeight + 4;
        }
        // At least pillHeight, taller when the text wraps, with the text centred vertically.
        const QRect box(x, y, w, std::max(pillHeight, textHeight + 6));
        row.push_back({box, QPoint(x + kReactionPadding, y + (box.height() - textHeight) / 2), laid.text});
        x += w + 4;
    }
    if (!row.empty()) {
        // The last row's bottom is read before endRow, which moves the pills out of `row`.
        const int bottom = row.back().box.bottom();
        endRow();
        y = bottom + 1 + 2;
    }
    const QString time = content.timeLine();
    const int timeWidth = advance(small, style.smallFont, time) + 2;
    // Right aligned under an outgoing bubble, and 2 pixels in from the left under an incoming one.
    out.time = QRect(out.outgoing ? out.bubble.right() + 1 - timeWidth : out.bubble.left() + 2, y, timeWidth,
                     small.height());
    y = out.time.bottom() + 1;
    // The height includes the gap below, so consecutive messages can be stacked by height alone.
    out.height = y + style.gap;
    return out;
}

QString chipText(const BubbleContent::Attachment& attachment, const QFontMetrics& metrics, int width) {
    // What fits by the measure the chip was made wide by is shown whole:
    // elidedText measures finer and would cut a label a fraction too wide.
    if (metrics.horizontalAdvance(attachment.label) <= width)
        return attachment.label;
    // When the label ends with the detail, only the name part is cut and the detail is kept whole.
    // An empty detail also passes this test, and is caught below.
    if (!attachment.label.endsWith(attachment.detail))
        return metrics.elidedText(attachment.label, Qt::ElideMiddle, width);
    const int room = width - metrics.horizontalAdvance(attachment.detail);
    // Too narrow even for a little of the name: cut the whole.
    if (attachment.detail.isEmpty() || room < metrics.horizontalAdvance(QStringLiteral("W\u2026W")))
        return metrics.elidedText(attachment.label, Qt::ElideMiddle, width);
    // Example: label "holiday-archive.zip, 3 MB" with detail ", 3 MB". The name is elided into
    // `room`, and the detail is appended unchanged.
    return metrics.elidedText(attachment.label.chopped(attachment.detail.size()), Qt::ElideMiddle, room) +
           attachment.detail;
}

// Tops are relative to `text` in both forms: word lines are offset by wordsTop, and QTextLayout
// lines by the position setTop gave the layout.
std::vector<BubbleLayout::Paragraph::Line> BubbleLayout::Paragraph::lines() const {
    std::vector<Line> out;
    if (words) {
        for (const WordLayout::Line& line : words->lines)
            out.push_back({wordsTop + line.y, words->lineHeight, line.start, line.length});
        return out;
    }
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        out.push_back(
            {layout->position().y() + line.y(), line.height(), line.textStart(), line.textLength()});
    }
    return out;
}

qreal BubbleLayout::Paragraph::height() const {
    // After layout, a QTextLayout's bounding rectangle covers all its lines.
    return words ? words->height() : layout->boundingRect().height();
}

void BubbleLayout::Paragraph::setTop(qreal y) {
    if (words)
        wordsTop = y;
    else
        layout->setPosition(QPointF(0, y));
}

// The text area plus a 4-pixel margin counts as a hit. A point below a paragraph goes on to the
// next, and a point below all of them lands on the last line of the last paragraph. Within a
// paragraph, the first line whose bottom lies below the point is used. Word-laid paragraphs are
// skipped.
int BubbleLayout::textPositionAt(const QPoint& point) const {
    if (!text.adjusted(-4, -4, 4, 4).contains(point))
        return -1;
    const QPointF local = point - text.topLeft();
    for (const Paragraph& paragraph : paragraphs) {
        if (!paragraph.layout)
            continue;
        const QRectF box = paragraph.layout->boundingRect().translated(paragraph.layout->position());
        if (local.y() > box.bottom() && &paragraph != &paragraphs.back())
            continue;
        const QTextLayout& layout = *paragraph.layout;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const qreal top = layout.position().y() + line.y();
            if (local.y() < top + line.height() || i == layout.lineCount() - 1)
                return paragraph.start + line.xToCursor(local.x() - layout.position().x());
        }
    }
    return -1;
}

// Stricter than textPositionAt: the point must lie within a line's height and between its start
// and natural end. CursorOnCharacter picks the character under x, so the link is matched by
// character.
const BubbleLink* BubbleLayout::linkAt(const QPoint& point) const {
    if (!text.contains(point))
        return nullptr;
    const QPointF local = point - text.topLeft();
    for (const Paragraph& paragraph : paragraphs) {
        if (!paragraph.layout)
            continue;
        const QTextLayout& layout = *paragraph.layout;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const qreal top = layout.position().y() + line.y();
            if (local.y() < top || local.y() >= top + line.height())
                continue;
            if (local.x() < line.x() || local.x() > line.x() + line.naturalTextWidth())
                return nullptr;
            const int position = paragraph.start + line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
            for (const BubbleLink& link : links) {
                if (position >= link.start && position < link.start + link.length)
                    return &link;
            }
            return nullptr;
        }
    }
    return nullptr;
}

// Returns an index into `attachments`, which parallels content.attachments.
int BubbleLayout::attachmentAt(const QPoint& point) const {
    for (size_t i = 0; i < attachments.size(); ++i) {
        if (attachments[i].contains(point))
            return int(i);
    }
    return -1;
}

void paintBubble(QPainter& painter, const QPoint& topLeft, const BubbleLayout& layout,
                 const BubbleContent& content, const ConversationStyle& style,
                 const BubblePaintState& state) {
    // save and restore bracket every change of state. From here on, coordinates are relative to
    // the message.
    painter.save();
    painter.translate(topLeft);
    painter.setRenderHint(QPainter::Antialiasing, true);

    if (!layout.day.isEmpty()) {
        painter.setFont(style.smallFont);
        const QRect& pill = layout.dayPill;
        painter.setPen(Qt::NoPen);
        painter.setBrush(style.received.lighter(104));
        // A radius of half the height makes the ends of the pill round.
        PdfPages::drawRoundedRect(painter, pill, pill.height() / 2.0, pill.height() / 2.0);
        painter.setPen(style.muted);
        PdfPages::drawText(painter, pill, Qt::AlignCenter, content.dayText);
    }
    if (!layout.sender.isEmpty()) {
        QFont bold = style.smallFont;
        bold.setBold(true);
        painter.setFont(bold);
        painter.setPen(style.muted);
        PdfPages::drawText(
            painter, layout.sender, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(bold).elidedText(content.senderName, Qt::ElideRight, layout.sender.width()));
    }

    // The brush is set first and cleared only for unsent messages. A draft keeps its fill under a
    // dashed outline.
    const QColor fill = bubbleColour(content, style);
    painter.setBrush(fill);
    if (content.unsent) {
        // Nothing is left of it: an outline where it was.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(style.muted, 1, Qt::DashLine));
    } else if (content.type == MessageType::Draft)
        painter.setPen(QPen(style.muted, 1, Qt::DashLine));
    else
        painter.setPen(Qt::NoPen);
    // The half-pixel inset keeps a 1-pixel antialiased pen inside the bubble's rectangle.
    PdfPages::drawRoundedRect(painter, QRectF(layout.bubble).adjusted(0.5, 0.5, -0.5, -0.5), style.radius,
                              style.radius);

    // Bounded by both lists, so a layout made from other content never reads beyond either one.
    for (size_t i = 0; i < layout.attachments.size() && i < content.attachments.size(); ++i) {
        const QRect box = layout.attachments[i];
        const BubbleContent::Attachment& attachment = content.attachments[i];
        // A picture with a note draws a placeholder with its label and note instead of the image.
        // The clip keeps the wrapped text inside the box.
        if (attachment.picture && !attachment.note.isEmpty()) {
            // Its bytes are not the picture: what the backup says of them instead.
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill.darker(110));
            PdfPages::drawRoundedRect(painter, box, 8, 8);
            painter.setPen(style.muted);
            painter.setFont(style.smallFont);
            const QRect inside = box.adjusted(8, 6, -8, -6);
            painter.save();
            painter.setClipRect(box, Qt::IntersectClip);
            PdfPages::drawText(
                painter, inside, Qt::AlignCenter | Qt::TextWordWrap,
                QFontMetrics(style.smallFont).elidedText(attachment.label, Qt::ElideMiddle, inside.width()) +
                    QLatin1Char('\n') + attachment.note);
            painter.restore();
        } else if (attachment.picture) {
            // With no callback, or while it returns a null image, a "Picture" placeholder is
            // drawn.
            const QImage image = state.picture ? state.picture(attachment.partId) : QImage();
            if (image.isNull()) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(fill.darker(110));
                PdfPages::drawRoundedRect(painter, box, 8, 8);
                painter.setPen(style.muted);
                painter.setFont(style.smallFont);
                PdfPages::drawText(painter, box, Qt::AlignCenter, QStringLiteral("Picture"));
            } else {
                // The image is scaled down to fit, keeping its aspect, but one that already fits
                // is never scaled up. It is centred and clipped to rounded corners. Example:
                // 480×200 into 240×170 gives 240×100, 35 pixels below the box's top.
                QSize size = image.size().scaled(box.size(), Qt::KeepAspectRatio);
                if (image.width() <= box.width() && image.height() <= box.height())
                    size = image.size();
                const QRect target(box.left() + (box.width() - size.width()) / 2,
                                   box.top() + (box.height() - size.height()) / 2, size.width(),
                                   size.height());
                QPainterPath clip;
                clip.addRoundedRect(target, 8, 8);
                painter.save();
                painter.setClipPath(clip, Qt::IntersectClip);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(target, image);
                painter.restore();
            }
        } else {
            painter.setPen(QPen(style.muted, 1));
            painter.setBrush(fill.lighter(115));
            PdfPages::drawRoundedRect(painter, QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), box.height() / 2.0,
                                      box.height() / 2.0);
            painter.setFont(style.smallFont);
            painter.setPen(content.type == MessageType::Sent ? style.sentText : style.receivedText);
            // The 12-pixel insets on each side match the 24 added to the chip's width in
            // layoutBubble.
            const QRect label = box.adjusted(12, 0, -12, 0);
            PdfPages::drawText(painter, label, Qt::AlignVCenter | Qt::AlignLeft,
                               chipText(attachment, QFontMetrics(style.smallFont), label.width()));
        }
    }

    painter.setPen(textColour(content, style));
    painter.setFont(style.font);
    for (const BubbleLayout::Paragraph& paragraph : layout.paragraphs) {
        // Word paragraphs are drawn at the text's top plus wordsTop, and get no highlights or
        // selection.
        if (paragraph.words) {
            PdfPages::drawWords(painter, *paragraph.words,
                                layout.text.topLeft() + QPointF(0, paragraph.wordsTop));
            continue;
        }
        const int length = int(paragraph.layout->text().size());
        QList<QTextLayout::FormatRange> marks;
        // Converts a shownText span to this paragraph's offsets, clipped to it. Example: a
        // paragraph starting at 10 with 5 characters and a highlight (8, 4) give a range at 0 of
        // length 2.
        auto mark = [&](int start, int count, const QColor& colour) {
            const int from = std::max(start, paragraph.start);
            const int to = std::min(start + count, paragraph.start + length);
            if (from >= to)
                return;
            QTextLayout::FormatRange range;
            range.start = from - paragraph.start;
            range.length = to - from;
            range.format.setBackground(colour);
            range.format.setForeground(QColor(Qt::black));
            marks << range;
        };
        for (const auto& [start, count] : state.highlights)
            mark(start, count, state.highlightsCurrent ? style.currentHighlight : style.highlight);
        // Selection marks are added after the highlights, and only for a non-empty selection.
        if (state.selectionStart >= 0 && state.selectionEnd > state.selectionStart)
            mark(state.selectionStart, state.selectionEnd - state.selectionStart, style.selection);
        PdfPages::drawLayout(painter, paragraph.layout, layout.text.topLeft(), marks);
    }
    if (!layout.showAll.isEmpty()) {
        QFont underlined = style.font;
        underlined.setUnderline(true);
        painter.setFont(underlined);
        painter.setPen(content.type == MessageType::Sent ? style.sentLink : style.link);
        PdfPages::drawText(painter, layout.showAll, Qt::AlignLeft | Qt::AlignVCenter, showAllText());
    }

    // Translucent sentText on sent bubbles that were not unsent, muted otherwise. It is used for
    // the note.
    const QColor quiet =
        content.type == MessageType::Sent && !content.unsent
            ? QColor(style.sentText.red(), style.sentText.green(), style.sentText.blue(), 200)
            : style.muted;
    if (!layout.unsent.isEmpty()) {
        painter.setFont(italic(style.font));
        painter.setPen(style.muted);
        PdfPages::drawText(painter, layout.unsent, Qt::AlignLeft | Qt::AlignVCenter, unsentText());
    }
    if (!layout.note.isEmpty()) {
        painter.setFont(italic(style.smallFont));
        painter.setPen(quiet);
        PdfPages::drawText(painter, layout.note, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                           content.note);
    }
    for (const BubbleLayout::Reaction& reaction : layout.reactions) {
        // Pills look the same on both sides and use receivedText whatever the message type.
        painter.setPen(QPen(style.received.darker(115), 1));
        painter.setBrush(style.background.lighter(103));
        PdfPages::drawRoundedRect(painter, QRectF(reaction.box).adjusted(0.5, 0.5, -0.5, -0.5),
                                  reaction.box.height() / 2.0, reaction.box.height() / 2.0);
        painter.setPen(style.receivedText);
        PdfPages::drawLayout(painter, reaction.text, reaction.textAt);
    }

    const QString time = content.timeLine();
    painter.setFont(style.smallFont);
    // A failed message's time gets a fixed colour of its own. Others are muted.
    painter.setPen(content.type == MessageType::Failed ? QColor(0xb0, 0x20, 0x20) : style.muted);
    PdfPages::drawText(painter, layout.time,
                       Qt::AlignVCenter | (layout.outgoing ? Qt::AlignRight : Qt::AlignLeft), time);

    // The focus frame sits 3 pixels outside the bubble, its radius grown by 2 to follow the
    // corners.
    if (state.current) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(style.link, 2, Qt::DotLine));
        PdfPages::drawRoundedRect(painter, QRectF(layout.bubble).adjusted(-3, -3, 3, 3), style.radius + 2,
                                  style.radius + 2);
    }
    painter.restore();
}
