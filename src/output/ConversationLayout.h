#pragma once

#include "output/BubbleContent.h"
#include "output/FontKey.h"
#include "text/Links.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFontMetrics;
class QPainter;
struct ConversationMessage;
class WordShapes;
struct WordLayout;

// How a conversation looks: fonts, sizes and colours of its bubbles, shared
// by the window and by whatever paints a conversation onto pages.
struct ConversationStyle {
    QFont font;      // the text of a bubble
    QFont smallFont; // times, names, day separators, chips
    int margin = 12; // between the bubbles and the sides
    int padding = 8; // inside a bubble
    int radius = 14;
    int gap = 6;         // between one message and the next
    int maxPercent = 72; // the widest a bubble gets, in percent of the width
    int thumbWidth = 240;
    int thumbHeight = 170;
    int chipHeight = 28;
    QColor background = QColor(0xf4, 0xf5, 0xf7);
    QColor received = QColor(0xe4, 0xe6, 0xeb);
    QColor sent = QColor(0x1f, 0x7a, 0xec);
    QColor sentText = Qt::white;
    QColor receivedText = QColor(0x10, 0x10, 0x10);
    QColor unsent = QColor(0xc9, 0xd8, 0xee); // drafts, outbox, queued
    QColor failed = QColor(0xf6, 0xd3, 0xd3);
    QColor muted = QColor(0x60, 0x66, 0x70);
    QColor link = QColor(0x0b, 0x57, 0xd0);
    QColor sentLink = QColor(0xff, 0xff, 0xff);
    QColor highlight = QColor(0xff, 0xd5, 0x4f);
    QColor currentHighlight = QColor(0xff, 0x8c, 0x1a); // the find's current match
    QColor selection = QColor(0x99, 0xc2, 0xff);
    // Emoji laid out in stand-ins of the colour font (see emojiStandInFamily()).
    bool emojiStandIns = false;

    // The look on the screen, from the application's font.
    static ConversationStyle standard(const QFont& font);
};

// A link in a bubble's text: `start` and `length` in the shown text.
using BubbleLink = TextLink;

// The geometry of one message at one width: every rectangle is relative to
// the message's top left corner, which is at the left edge of the whole width.
struct BubbleLayout {
    int width = 0;
    int height = 0; // day separator, name, bubble, time and the gap below
    bool outgoing = false;
    QRect day;     // empty when no day starts here
    QRect dayPill; // the day's name in its pill, inside `day`
    QRect sender;  // empty when no name is shown
    QRect bubble;
    QRect text; // where the paragraphs sit inside the bubble
    QRect time;
    std::vector<QRect> attachments; // in the order of BubbleContent::attachments
    QRect showAll;                  // the "Show all" link of a long text; empty when all shows
    QRect unsent;                   // "Unsent" in place of the text; empty otherwise
    QRect note;                     // the message's note, under its text; empty for none
    struct Reaction {
        QRect box;     // a pill under the bubble
        QPoint textAt; // where `text` is drawn
        std::shared_ptr<QTextLayout> text;
    };
    std::vector<Reaction> reactions; // in the order of BubbleContent::reactions
    QString shownText;               // the part of the body laid out: paragraphs joined by '\n'
    struct Paragraph {
        int start = 0; // in shownText
        bool rightToLeft = false;
        std::shared_ptr<QTextLayout> layout; // positioned relative to `text`; none when `words` is
        // Laid out from words shaped once, for pages alone (see ParagraphLayouts),
        // its top `wordsTop` below that of `text`.
        std::shared_ptr<const WordLayout> words;
        qreal wordsTop = 0;

        struct Line {
            qreal top = 0; // relative to `text`
            qreal height = 0;
            int start = 0; // in the paragraph
            int length = 0;
        };
        std::vector<Line> lines() const;
        qreal height() const;
        void setTop(qreal y);
    };
    std::vector<Paragraph> paragraphs;
    std::vector<BubbleLink> links;

    // The position in shownText under `point` (relative to the message), or -1
    // when the point is not over the text.
    int textPositionAt(const QPoint& point) const;
    // The link under `point`, if any.
    const BubbleLink* linkAt(const QPoint& point) const;
    // The attachment under `point`, or -1.
    int attachmentAt(const QPoint& point) const;
};

// Bodies longer than this many characters show only their start, with "Show all".
inline constexpr int kBubbleShownChars = 16384;

// The word in place of an unsent message's text.
QString unsentText();

// A chip's label in `width` pixels: a name too long is cut in its middle,
// keeping its start and its ending, and the attachment's detail after it
// ("ticket...2024.pdf (84 bytes)").
QString chipText(const BubbleContent::Attachment& attachment, const QFontMetrics& metrics, int width);

// Reaction pills laid out once and shared by the bubbles that show the same
// one: a conversation repeats a few reactions (a kind and who gave it)
// thousands of times, and an emoji laid out anew has the font engine decode
// the emoji font's picture of it, which costs more than the rest of a bubble.
// Bounded. For one thread: the layouts it hands out are drawn as they are.
class ReactionLayouts {
public:
    struct Laid {
        std::shared_ptr<QTextLayout> text;
        int width = 0;
        int height = 0;
    };
    // The pill's text laid out in `font` within `width`, made when not kept.
    Laid get(const QString& text, const QFont& font, int width, bool emojiStandIns = false);

private:
    static constexpr size_t kMaxKept = 256;
    struct Kept {
        QString text;
        QString font;
        int width;
        Laid laid;
    };
    std::vector<Kept> m_kept;
    LastFontKey m_fontKey;
};

// Paragraphs laid out once and handed out again for the same text, font,
// formats and width while no bubble still holds them: a long conversation
// repeats many texts, and an emoji shaped anew has the font engine decode
// the emoji font's picture of it. Bounded. For one thread that lays out a
// message and is done with it before the next, as pages are made.
//
// For pages of our own PDF, plain paragraphs are laid out from their words
// instead (see WordShapes): a conversation's texts differ in their numbers
// and names, and its words recur. Those paragraphs have no QTextLayout:
// they are drawn with PdfPages::drawWords(), marked and hit by nothing.
class ParagraphLayouts {
public:
    explicit ParagraphLayouts(bool fromWords = false);
    ~ParagraphLayouts();
    // `text` laid out from its words when it can be and this lays out from
    // words, else nothing.
    std::shared_ptr<const WordLayout> fromWords(const QString& text, const QFont& font, int width);

    struct Laid {
        std::shared_ptr<QTextLayout> layout;
        qreal widest = 0;
    };
    // The paragraph laid out by `layOut` when not kept or kept in use.
    Laid get(const QString& text, const QFont& font, const QList<QTextLayout::FormatRange>& formats,
             int width, bool rightToLeft, const std::function<Laid()>& layOut);
    // QFontMetrics::horizontalAdvance() of a short text beside the
    // paragraphs (a time, a day, a label), measured once: they recur too.
    int advance(const QFont& font, const QString& text);

private:
    std::unique_ptr<WordShapes> m_words; // when laying out from words
    // Two generations: the kept ones asked for again move to the newer,
    // and the older goes when the newer is full. A few thousand keep
    // nearly all that a conversation repeats, in some megabytes.
    static constexpr qsizetype kMaxKept = 1024;
    QHash<QString, Laid> m_kept, m_older;
    LastFontKey m_fontKey;
    // Every minute of a day and a few years of days: some hundred kilobytes.
    static constexpr qsizetype kMaxAdvances = 8192;
    QHash<QString, int> m_advances;
    LastFontKey m_advanceFont;
};

// Lays out one paragraph of a bubble in lines `lineWidth` wide, from the top
// left corner; returns the widest line.
qreal layOutBubbleParagraph(QTextLayout& layout, qreal lineWidth, bool rightToLeft);

// Lays out one message for a window or page `width` pixels wide; `reactions`
// and `paragraphs`, when given, keep their layouts for the next messages.
BubbleLayout layoutBubble(const BubbleContent& content, int width, const ConversationStyle& style,
                          ReactionLayouts* reactions = nullptr, ParagraphLayouts* paragraphs = nullptr);

// What a painter adds beside the layout: pictures, the selection, finds.
struct BubblePaintState {
    // The thumbnail of a picture part, or a null image while it is not decoded.
    std::function<QImage(std::int64_t partId)> picture;
    int selectionStart = -1; // in shownText; -1 for none
    int selectionEnd = -1;
    std::vector<std::pair<int, int>> highlights; // (start, length) in shownText
    bool highlightsCurrent = false;              // they are the find's current match
    bool current = false;                        // drawn with a focus frame
};

// Paints one message with its top left corner at `topLeft`.
void paintBubble(QPainter& painter, const QPoint& topLeft, const BubbleLayout& layout,
                 const BubbleContent& content, const ConversationStyle& style,
                 const BubblePaintState& state = {});
