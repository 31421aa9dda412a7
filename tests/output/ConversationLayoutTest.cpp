// The rules of a conversation's bubbles: sides, days, names in groups,
// right-to-left text, links, long texts, and the painter.

#include "output/ConversationLayout.h"
#include "store/BackupDetails.h"
#include "store/ConversationReader.h"
#include "store/MessageType.h"
#include "support/QtPrinters.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Width of the view that every layout in these tests is made for. Right-side bubbles are checked
// against it: with a margin of 10, a right bubble's last pixel column is 600 - 10 - 1 = 589.
constexpr int kWidth = 600;

// Builds the standard style from the application font, so the tests measure text with the same
// font the layout uses. Each test calls it rather than sharing one instance.
ConversationStyle style() {
    return ConversationStyle::standard(QGuiApplication::font());
}

// Makes a bubble with only a type, a body and a fixed time text. Day, sender, reactions and
// attachments stay at their defaults, so each test adds only what it checks.
BubbleContent content(int type, const QString& body) {
    BubbleContent c;
    c.type = type;
    c.body = body;
    c.timeText = QStringLiteral("12:30");
    return c;
}

// Checks each message type's side and marker. Type 0 is none of the listed types and gets the
// received treatment: left side, no marker.
TEST(ConversationLayoutTest, ReceivedLeftEverythingElseRightWithItsMarker) {
    const struct {
        int type;
        bool right;
        const char* marker;
    } cases[] = {
        {MessageType::Received, false, ""},
        {MessageType::Sent, true, ""},
        {MessageType::Draft, true, "Draft"},
        {MessageType::Outbox, true, "Outbox"},
        {MessageType::Failed, true, "Not sent"},
        {MessageType::Queued, true, "Queued"},
        {0, false, ""},
    };
    const ConversationStyle s = style();
    for (const auto& c : cases) {
        const BubbleContent bubble = content(c.type, QStringLiteral("hello"));
        const BubbleLayout layout = layoutBubble(bubble, kWidth, s);
        // The loop shares one set of expectations, so each failure is labelled with the type
        // number.
        SCOPED_TRACE(c.type);
        EXPECT_EQ(bubble.marker(), QLatin1String(c.marker));
        if (c.right) {
            // QRect::right() is left + width - 1, which is where the -1 comes from for a bubble
            // that ends one margin short of the view's edge.
            EXPECT_EQ(layout.bubble.right(), kWidth - s.margin - 1);
            EXPECT_EQ(layout.time.right(), layout.bubble.right());
        } else {
            EXPECT_EQ(layout.bubble.left(), s.margin);
            // A received "hello" is far narrower than half of 600, so its right edge stays in the
            // left half.
            EXPECT_LT(layout.bubble.right(), kWidth / 2);
        }
        // The time sits below the bubble, and the total height leaves some room under the time.
        EXPECT_GT(layout.time.top(), layout.bubble.bottom());
        EXPECT_GT(layout.height, layout.time.bottom());
    }
}

TEST(ConversationLayoutTest, DaySeparatorAndGroupNameStandAboveTheBubble) {
    const ConversationStyle s = style();
    BubbleContent plain = content(MessageType::Received, QStringLiteral("hi"));
    const BubbleLayout alone = layoutBubble(plain, kWidth, s);
    // With no day or sender text, both rectangles stay empty and take no height.
    EXPECT_TRUE(alone.day.isEmpty());
    EXPECT_TRUE(alone.sender.isEmpty());

    BubbleContent named = plain;
    named.dayText = QStringLiteral("Monday 3 March 2025");
    named.senderName = QStringLiteral("Ann");
    const BubbleLayout full = layoutBubble(named, kWidth, s);
    EXPECT_FALSE(full.day.isEmpty());
    // The vertical order is the day separator, then the sender name, then the bubble.
    EXPECT_LT(full.day.bottom(), full.sender.top());
    EXPECT_LT(full.sender.bottom(), full.bubble.top());
    // The extra lines add height above the bubble but leave the bubble's own height unchanged.
    EXPECT_EQ(full.bubble.height(), alone.bubble.height());
    EXPECT_GT(full.height, alone.height);

    // A sent message never carries a name, even in a group.
    BubbleContent mine = named;
    mine.type = MessageType::Sent;
    EXPECT_TRUE(layoutBubble(mine, kWidth, s).sender.isEmpty());
}

TEST(ConversationLayoutTest, RightToLeftParagraphsAlignRightInTheBubble) {
    const ConversationStyle s = style();
    // A long left-to-right line makes the bubble wider than the Hebrew one.
    const BubbleContent mixed =
        content(MessageType::Received, QStringLiteral("A rather longer line of English words here\n"
                                                      "\u05e9\u05dc\u05d5\u05dd"));
    const BubbleLayout layout = layoutBubble(mixed, kWidth, s);
    // The newline splits the body into two paragraphs, and each paragraph gets its own direction.
    ASSERT_EQ(layout.paragraphs.size(), 2u);
    EXPECT_FALSE(layout.paragraphs[0].rightToLeft);
    EXPECT_TRUE(layout.paragraphs[1].rightToLeft);
    const QTextLine english = layout.paragraphs[0].layout->lineAt(0);
    const QTextLine hebrew = layout.paragraphs[1].layout->lineAt(0);
    // The left-to-right line starts at the text box's left edge, within 1 px. The right-to-left
    // line ends within 2 px of the text width, and its start lies past the middle, so it is
    // aligned right and not just wide.
    EXPECT_LT(english.naturalTextRect().left(), 1);
    EXPECT_NEAR(hebrew.naturalTextRect().right(), layout.text.width(), 2);
    EXPECT_GT(hebrew.naturalTextRect().left(), layout.text.width() / 2);
}

// Only the https, mailto and tel schemes count as links; file, javascript and ftp do not.
TEST(ConversationLayoutTest, OnlyWebMailAndPhoneLinksAreLinks) {
    const QString text = QStringLiteral("see https://example.org/a?b=1, mailto:x@y.z and tel:+4412; "
                                        "not file:///etc/passwd nor javascript:alert(1) nor ftp://h/f");
    QStringList found;
    for (const BubbleLink& link : findLinks(text))
        found << text.mid(link.start, link.length);
    // The comma after the first URL is left out of its link.
    EXPECT_EQ(found, (QStringList{"https://example.org/a?b=1", "mailto:x@y.z", "tel:+4412"}));

    const ConversationStyle s = style();
    const BubbleLayout layout =
        layoutBubble(content(MessageType::Received, QStringLiteral("https://e.org")), kWidth, s);
    // linkAt maps a point to the link under it. Five pixels into a body that is only a URL lands
    // on that URL's first glyphs.
    const BubbleLink* link = layout.linkAt(layout.text.topLeft() + QPoint(5, 5));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->url, QUrl("https://e.org"));
    // The bubble's top-left corner is in its padding, outside the text, so no link is found there.
    EXPECT_EQ(layout.linkAt(layout.bubble.topLeft() + QPoint(1, 1)), nullptr);
}

TEST(ConversationLayoutTest, LinksAreFoundInAnyCaseAndNotInTextsWithoutThem) {
    const struct {
        QString text;
        QStringList links;
    } cases[] = {
        {QStringLiteral("call TEL:+4412"), {"TEL:+4412"}},
        {QStringLiteral("write to MailTo:x@y.z"), {"MailTo:x@y.z"}},
        {QStringLiteral("HTTPS://Example.org/A and x:hTtP://e.org."),
         {"HTTPS://Example.org/A", "hTtP://e.org"}},
        {QStringLiteral("Message 5: see you at 7:30, tel: none, mailto:"), {}},
        {QStringLiteral("tel:1"), {"tel:1"}},
        {QString(), {}},
    };
    for (const auto& c : cases) {
        QStringList found;
        for (const BubbleLink& link : findLinks(c.text))
            found << c.text.mid(link.start, link.length);
        EXPECT_EQ(found, c.links) << c.text.toStdString();
    }
}

// "hi " takes units 0 to 2, so the emoji run starts at 3. Each of the three code points lies above
// the 16-bit range and takes two UTF-16 units, which gives a length of 6.
TEST(ConversationLayoutTest, EmojiTakeAColourFontAndTimesShowNoSeconds) {
    // A face, then a thumb with a skin tone: one run of six code units.
    const BubbleLayout layout =
        layoutBubble(content(MessageType::Received, QStringLiteral("hi \U0001F60D\U0001F44D\U0001F3FD ok")),
                     kWidth, style());
    bool found = false;
    // Every system's list of colour emoji fonts holds this one.
    for (const QTextLayout::FormatRange& range : layout.paragraphs[0].layout->formats()) {
        // This is the format range whose font family list includes the colour family the test
        // looks for.
        if (range.format.fontFamilies().toStringList().contains("Segoe UI Emoji")) {
            EXPECT_EQ(range.start, 3);
            EXPECT_EQ(range.length, 6);
            found = true;
        }
    }
    EXPECT_TRUE(found);

    ConversationMessage message;
    // The clock time is 10:31:07, so the time text must keep the minute "31" and drop the seconds
    // "07".
    message.date = QDateTime(QDate(2025, 6, 14), QTime(10, 31, 7)).toMSecsSinceEpoch();
    const QString time = BubbleContent::of(message, {}).timeText;
    EXPECT_TRUE(time.contains("31")) << time.toStdString();
    EXPECT_FALSE(time.contains("07")) << time.toStdString();
}

TEST(ConversationLayoutTest, ReactionPillsKeptForReuseAreSharedAndPlacedAsFreshOnes) {
    // Reactions are given as a kind, an emoji and the names of who reacted.
    BubbleContent reacted = content(MessageType::Sent, QStringLiteral("See you"));
    reacted.reactions = {{QStringLiteral("loved"), QStringLiteral("\u2764\uFE0F"), {QStringLiteral("Anna")}},
                         {QStringLiteral("laughed"),
                          QStringLiteral("\U0001F602"),
                          {QStringLiteral("Ben"), QStringLiteral("You")}}};
    // This copy keeps only the first reaction and gives it a different name, so its pill text
    // differs.
    BubbleContent other = reacted;
    other.reactions.pop_back();
    other.reactions.front().who = {QStringLiteral("Carl")};

    // Cache passed by pointer to layoutBubble. Layouts made with it must match one made without
    // it.
    ReactionLayouts kept;
    const BubbleLayout fresh = layoutBubble(reacted, kWidth, style());
    const BubbleLayout first = layoutBubble(reacted, kWidth, style(), &kept);
    const BubbleLayout again = layoutBubble(reacted, kWidth, style(), &kept);
    const BubbleLayout narrow = layoutBubble(reacted, kWidth / 2, style(), &kept);
    const BubbleLayout otherWho = layoutBubble(other, kWidth, style(), &kept);
    ASSERT_EQ(fresh.reactions.size(), 2u);
    // Layouts from the cache equal the uncached one in height, pill boxes, text positions and pill
    // text.
    for (const BubbleLayout* layout : {&first, &again}) {
        ASSERT_EQ(layout->reactions.size(), 2u);
        EXPECT_EQ(layout->height, fresh.height);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(layout->reactions[i].box, fresh.reactions[i].box);
            EXPECT_EQ(layout->reactions[i].textAt, fresh.reactions[i].textAt);
            EXPECT_EQ(layout->reactions[i].text->text(), fresh.reactions[i].text->text());
        }
    }
    // The same pill is laid out once; another text or width is its own.
    EXPECT_EQ(again.reactions[0].text, first.reactions[0].text);
    EXPECT_EQ(again.reactions[1].text, first.reactions[1].text);
    EXPECT_NE(first.reactions[0].text, first.reactions[1].text);
    EXPECT_NE(narrow.reactions[0].text, first.reactions[0].text);
    EXPECT_NE(otherWho.reactions[0].text, first.reactions[0].text);
    // A pill's text is the emoji, a space, then the name.
    EXPECT_EQ(otherWho.reactions[0].text->text(), QStringLiteral("\u2764\uFE0F Carl"));
}

// The body is kBubbleShownChars - 1 x's followed by a surrogate pair. A cut at kBubbleShownChars
// would keep only the pair's first half, so the shown text stops one unit earlier. For example,
// with a limit of 2000, the pair sits at units 1999 and 2000, and 1999 units are shown.
TEST(ConversationLayoutTest, ALongTextShowsItsStartWithShowAll) {
    const ConversationStyle s = style();
    // The cut falls inside a surrogate pair and must not split it.
    QString body(kBubbleShownChars - 1, QLatin1Char('x'));
    body += QStringLiteral("\U0001F600 and more");
    const BubbleLayout layout = layoutBubble(content(MessageType::Sent, body), kWidth, s);
    EXPECT_EQ(layout.shownText.size(), kBubbleShownChars - 1);
    // A cut text gets a "show all" control inside the bubble; a short text gets none.
    EXPECT_FALSE(layout.showAll.isEmpty());
    EXPECT_TRUE(layout.bubble.contains(layout.showAll));
    EXPECT_TRUE(
        layoutBubble(content(MessageType::Sent, QStringLiteral("short")), kWidth, s).showAll.isEmpty());
}

TEST(ConversationLayoutTest, PicturesAndChipsHaveTheirPlacesAndPaint) {
    const ConversationStyle s = style();
    BubbleContent c = content(MessageType::Received, QStringLiteral("look"));
    // Attachment 1 is a picture and is shown as a thumbnail of the style's size. Attachment 2 is
    // not a picture and becomes a chip of chipHeight. Both sit above the text.
    c.attachments = {{1, true, QStringLiteral("a.jpg")}, {2, false, QStringLiteral("card.vcf (1 KB)")}};
    const BubbleLayout layout = layoutBubble(c, kWidth, s);
    ASSERT_EQ(layout.attachments.size(), 2u);
    EXPECT_EQ(layout.attachments[0].size(), QSize(s.thumbWidth, s.thumbHeight));
    EXPECT_EQ(layout.attachments[1].height(), s.chipHeight);
    EXPECT_LT(layout.attachments[1].bottom(), layout.text.top());
    EXPECT_TRUE(layout.bubble.contains(layout.attachments[0]));
    // attachmentAt returns the attachment's index (1), not its id (2).
    EXPECT_EQ(layout.attachmentAt(layout.attachments[1].center()), 1);

    // The thumbnail is painted where the layout put it.
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage page(kWidth, layout.height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    BubblePaintState state;
    // The picture callback returns the red image for id 1 and a null image for any other id.
    state.picture = [&](std::int64_t id) { return id == 1 ? red : QImage(); };
    paintBubble(painter, QPoint(0, 0), layout, c, s, state);
    painter.end();
    // The thumbnail's centre is red, so the picture is painted at the box the layout gave it.
    EXPECT_EQ(page.pixelColor(layout.attachments[0].center()), QColor(Qt::red));
    // A pixel on the text row at the bubble's horizontal middle is not white, so the bubble
    // background was painted.
    EXPECT_NE(page.pixelColor(layout.bubble.center().x(), layout.text.center().y()), QColor(Qt::white));
}

TEST(ConversationLayoutTest, TheBodyLeavesOutTheLinesOfTheAttachmentsShown) {
    // Makes a part with data, the given type and name, and a size of 84.
    const auto part = [](const char* type, const char* name) {
        MessagePartInfo p;
        p.contentType = QString::fromUtf8(type);
        p.name = QString::fromUtf8(name);
        p.hasData = true;
        p.size = 84;
        return p;
    };
    const struct {
        const char* body;
        std::vector<MessagePartInfo> parts;
        const char* shown;
    } cases[] = {
        // Between text parts, as a phone's MMS and an XML backup write them.
        {"hello\n[attachment: image/jpeg beach.jpg]\nworld",
         {part("image/jpeg", "beach.jpg")},
         "hello\nworld"},
        {"[attachment: text/x-vCard Ann.vcf]\r\n[attachment: image/png]",
         {part("text/x-vcard", "Ann.vcf"), part("image/png", "")},
         ""},
        // An iPhone's, with a space where the name is; a part that gave no type.
        {"look\n[attachment: image/heic ]", {part("image/heic", "")}, "look"},
        {"[attachment: application/octet-stream x.bin]", {part("", "x.bin")}, ""},
        // Lines for no part the bubble shows stay, and so does a second one alike.
        {"[attachment: video/mp4 v.mp4]\n[attachment: image/jpeg a.jpg]\n[attachment: image/jpeg a.jpg]",
         {part("image/jpeg", "a.jpg"), part("text/plain", "words.txt")},
         "[attachment: video/mp4 v.mp4]\n[attachment: image/jpeg a.jpg]"},
        {"[attachment: image/jpeg a.jpg] and more",
         {part("image/jpeg", "a.jpg")},
         "[attachment: image/jpeg a.jpg] and more"},
    };
    // Each case checks that BubbleContent::of drops from the body the "[attachment: ...]" lines
    // that match the attachments it shows. The content type matches in any case (x-vCard against
    // x-vcard), and CRLF line ends are handled. A trailing space stands for an empty name, and a
    // part with no type matches an octet-stream line. Each part removes at most one line, so a
    // repeated line stays. A line with other text after it stays too.
    for (const auto& c : cases) {
        ConversationMessage message;
        message.body = QString::fromUtf8(c.body);
        message.parts = c.parts;
        const BubbleContent content = BubbleContent::of(message, {}, {});
        EXPECT_EQ(content.body, QString::fromUtf8(c.shown)) << c.body;
        // The bubble has one attachment for each attachment the message itself lists.
        EXPECT_EQ(content.attachments.size(), message.attachments().size()) << c.body;
    }
}

TEST(ConversationLayoutTest, AChipTooNarrowCutsTheNameAndKeepsTheSize) {
    const QFontMetrics metrics(style().smallFont);
    // The fourth field is the size suffix that chipText keeps at the end of the label.
    const BubbleContent::Attachment chip{1, false,
                                         QStringLiteral("ticket-for-the-concert-in-the-park.pdf (84 bytes)"),
                                         QStringLiteral(" (84 bytes)")};
    // Half of the label's full measured width forces a cut.
    const int width = metrics.horizontalAdvance(chip.label) / 2;
    const QString shown = chipText(chip, metrics, width);
    // The cut keeps the start of the name, and keeps the extension and size suffix at the end.
    EXPECT_TRUE(shown.startsWith("tick")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".pdf (84 bytes)")) << shown.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
    // A chip is made as wide as its label measures: that label shows whole.
    for (const double points : {7.5, 8.0, 9.0, 10.5}) {
        QFont font = style().smallFont;
        font.setPointSizeF(points);
        const QFontMetrics sized(font);
        for (const char* name :
             {"bob.vcf", "ticket-for-the-concert-in-the-park-2024.pdf", "IMG_0001.HEIC", "a"}) {
            const BubbleContent::Attachment fits{2, false, QString::fromUtf8(name) + " (41 bytes)",
                                                 " (41 bytes)"};
            EXPECT_EQ(chipText(fits, sized, sized.horizontalAdvance(fits.label)), fits.label)
                << name << points;
        }
    }
}

// A part whose bytes are not the picture shows its note where the picture
// would be, and nothing is decoded for it; a drawing is a chip.
TEST(ConversationLayoutTest, APictureWithANoteShowsTheNoteAndADrawingIsAChip) {
    ConversationMessage message;
    MessagePartInfo part;
    part.contentType = QStringLiteral("image/png");
    part.name = QStringLiteral("corrupt_image.png");
    part.hasData = true;
    // kSourceTextNote gives the part a note, which the bubble shows in place of the picture.
    part.note = QLatin1String(kSourceTextNote);
    MessagePartInfo drawing = part;
    drawing.contentType = QStringLiteral("image/svg+xml");
    drawing.name = QStringLiteral("d.svg");
    drawing.note.clear();
    message.parts = {part, drawing};
    const BubbleContent c = BubbleContent::of(message, {}, QStringLiteral("12:30"));
    ASSERT_EQ(c.attachments.size(), 2u);
    // The noted part is still a picture attachment and carries its note. The svg part is not a
    // picture, so it is painted as a chip.
    EXPECT_TRUE(c.attachments[0].picture);
    EXPECT_EQ(c.attachments[0].note, part.note);
    EXPECT_FALSE(c.attachments[1].picture);

    const ConversationStyle s = style();
    const BubbleLayout layout = layoutBubble(c, kWidth, s);
    QImage page(kWidth, layout.height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    BubblePaintState state;
    int asked = 0;
    // Counts calls for a picture. Zero calls means the painter never asks for an image for a noted
    // part or for the drawing chip.
    state.picture = [&](std::int64_t) {
        ++asked;
        return QImage();
    };
    paintBubble(painter, QPoint(0, 0), layout, c, s, state);
    painter.end();
    EXPECT_EQ(asked, 0);
    // The note's words in the picture's place, in the muted colour.
    const QRect box = layout.attachments[0];
    int words = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            words += page.pixelColor(x, y).value() < 140;
    }
    EXPECT_GT(words, 200);
}

} // namespace
