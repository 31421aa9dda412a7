// Paragraphs laid out from words shaped once come out as QTextLayout lays
// them out: the same lines, widths, heights and glyphs at the same places,
// and those it cannot lay out so are left to QTextLayout.

#include "output/WordShapes.h"
#include "output/ConversationLayout.h"
#include "output/PdfPages.h"
#include "store/MessageType.h"

#include <QBuffer>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The text font of the pages, as they set it: in pixels, not hinted.
QFont pageFont(bool bold = false) {
    // Point size becomes pixels at 96 per inch: for instance 9 points gives 9 × 96 / 72 = 12
    // pixels, and 10 points gives 13.33, rounded to 13.
    QFont font = ConversationStyle::standard(QGuiApplication::font()).font;
    font.setPixelSize(int(std::lround(font.pointSizeF() * 96 / 72)));
    // Unhinted glyph advances keep widths independent of the screen, as on the pages, so both
    // layouts see the same numbers.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setBold(bold);
    return font;
}

// As a bubble lays out a paragraph.
void layOutWithQt(QTextLayout& layout, int width) {
    layOutBubbleParagraph(layout, width, false);
}

// Checks a word-built layout against QTextLayout line by line: the same text range, exact natural
// width, top and height, and the same glyph runs with glyph positions within a millionth of a
// pixel.
void expectAsQt(const QString& text, const QFont& font, int width, const WordLayout& words) {
    SCOPED_TRACE(QStringLiteral("\"%1\" at %2").arg(text).arg(width).toStdString());
    QTextLayout qt(text, font);
    layOutWithQt(qt, width);
    // The line counts must match before the loop indexes words.lines by Qt's line number.
    ASSERT_EQ(size_t(qt.lineCount()), words.lines.size());
    qreal widest = 0;
    for (int i = 0; i < qt.lineCount(); ++i) {
        const QTextLine line = qt.lineAt(i);
        const WordLayout::Line& mine = words.lines[size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(mine.start, line.textStart());
        EXPECT_EQ(mine.length, line.textLength());
        EXPECT_EQ(mine.naturalWidth, line.naturalTextWidth());
        EXPECT_EQ(mine.y, line.y());
        EXPECT_EQ(words.lineHeight, line.height());
        widest = std::max(widest, line.naturalTextWidth());
        const QList<QGlyphRun> runs = line.glyphRuns();
        ASSERT_EQ(mine.runs.size(), runs.size());
        for (qsizetype r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(mine.runs[r].rawFont(), runs[r].rawFont());
            EXPECT_EQ(mine.runs[r].glyphIndexes(), runs[r].glyphIndexes());
            const QList<QPointF> positions = runs[r].positions(), placed = mine.runs[r].positions();
            ASSERT_EQ(placed.size(), positions.size());
            for (qsizetype g = 0; g < positions.size(); ++g)
                EXPECT_LT(QLineF(positions[g], placed[g]).length(), 1e-6) << g;
        }
    }
    EXPECT_EQ(words.widest, widest);
    // The paragraph's total height must equal the height of Qt's bounding rectangle, not just
    // agree line by line.
    EXPECT_EQ(words.height(), qt.boundingRect().height());
}

// The widest word, the spaces before the first counted with it.
qreal widestWord(const QString& text, const QFont& font) {
    qreal widest = 0;
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // indexOf of the first word is the number of leading spaces: "  leading spaces" yields "
    // leading" as the first word to measure.
    if (!words.isEmpty())
        words.front().prepend(QString(text.indexOf(words.front()), QLatin1Char(' ')));
    for (const QString& word : words) {
        QTextLayout alone(word, font);
        // A width of 1 << 20 keeps the word on one line, so its natural width is its whole width.
        layOutWithQt(alone, 1 << 20);
        widest = std::max(widest, alone.lineAt(0).naturalTextWidth());
    }
    return widest;
}

// Whether the word path must take the plain paragraphs below: with the
// fonts of the Linux build it does; the Windows test run's font may leave
// some of them to QTextLayout, which lays them out as ever.
#ifdef _WIN32
constexpr bool kWordsExpected = false;
#else
constexpr bool kWordsExpected = true;
#endif

} // namespace

TEST(WordShapesTest, PlainParagraphsBreakAsQtBreaksThemAtEveryWidth) {
    const QString texts[] = {
        QStringLiteral("Total was £42.80, so €48,20 each; fine?"),
        QStringLiteral("He's \"busy\" again; typical. Reply STOP to opt out"),
        QStringLiteral("Card ending 952752 used for £23.50 at CORNER SHOP; not you? Call 0800 000 0000."),
        QStringLiteral("Reminder: appointment on Tuesday at 09:40, reply \"C\" to cancel"),
        QStringLiteral("two  spaces   then    four     and more"),
        QStringLiteral("  leading spaces and a few words after them"),
        QStringLiteral("trailing spaces after words   "),
        QStringLiteral("Straße café Ångström naïve “quoted” fjord ffi waffle… 5°C ½ ×"),
        // A number's breaks depend on its neighbours; a last glyph that reaches past its advance.
        QStringLiteral("Price went up 5.5% again, to £5.50 or so at the corner"),
        QStringLiteral("lol"),
        QStringLiteral("   "),
        QString(),
    };
    WordShapes shapes;
    for (const bool bold : {false, true}) {
        const QFont font = pageFont(bold);
        for (const QString& text : texts) {
            const qreal longest = widestWord(text, font);
            // Every whole width from 20 to 420 is tried, so each place where a line break moves is
            // met.
            for (int width = 20; width <= 420; ++width) {
                const std::shared_ptr<const WordLayout> words = shapes.layOut(text, font, width);
                // Only where a word does not fit may QTextLayout have to break inside it.
                if (kWordsExpected && width >= longest + 2) {
                    ASSERT_TRUE(words) << text.toStdString() << " at " << width;
                }
                // Whenever layOut gives a layout, at any width, it must match Qt exactly.
                if (words)
                    expectAsQt(text, font, width, *words);
            }
        }
    }
}

TEST(WordShapesTest, AWordThatJustFitsStaysOnItsLine) {
    // Two words whose line is a whole number of pixels wide: at that width
    // the second fits exactly, and a third goes on the next line.
    const QFont font = pageFont();
    const QStringList vocabulary = QStringLiteral("a an to be we it is do go up so no me my of on or at by "
                                                  "cat dog sun run ten top web fix joy key mix now")
                                       .split(QLatin1Char(' '));
    WordShapes shapes;
    int found = 0;
    for (const QString& first : vocabulary) {
        for (const QString& second : vocabulary) {
            const QString pair = first + QLatin1Char(' ') + second;
            QTextLayout alone(pair, font);
            layOutWithQt(alone, 1 << 20);
            const qreal wide = alone.lineAt(0).naturalTextWidth();
            // Only pairs whose width is a whole number are kept, so a line width of int(wide)
            // equals the pair's width exactly and the second word just fits.
            if (wide != std::floor(wide))
                continue;
            const QString text = pair + QStringLiteral(" end");
            const std::shared_ptr<const WordLayout> words = shapes.layOut(text, font, int(wide));
            if (!words) {
                // A missing layout is allowed only where kWordsExpected is false.
                EXPECT_FALSE(kWordsExpected) << text.toStdString();
                continue;
            }
            // The third word, " end", cannot fit a line as wide as the pair, so there must be at
            // least two lines.
            ASSERT_GE(words->lines.size(), 2u);
            // Elsewhere the pair's line may end narrower than the pair alone.
            if (kWordsExpected) {
                EXPECT_EQ(words->lines[0].naturalWidth, wide) << text.toStdString();
            }
            expectAsQt(text, font, int(wide), *words);
            ++found;
        }
    }
    if (kWordsExpected) {
        // Fails if no pair in the vocabulary had a whole-number width, since then the exact-fit
        // case was never tried.
        EXPECT_GT(found, 0) << "no pair of words a whole number of pixels wide";
    }
}

TEST(WordShapesTest, TextsItCannotLayOutAsQtDoesAreLeftToQt) {
    const QFont font = pageFont();
    const struct {
        const char* what;
        QString text;
        int width;
    } cases[] = {
        {"a tab", QStringLiteral("tab\there"), 300},
        {"a hyphen Qt breaks after", QStringLiteral("a well-known word"), 300},
        {"a slash", QStringLiteral("this and/or that"), 300},
        {"a non-breaking space", QStringLiteral("10\u00A0km"), 300},
        {"a soft hyphen", QStringLiteral("hy\u00ADphen"), 300},
        {"a combining mark", QStringLiteral("cafe\u0301"), 300},
        {"a control character", QStringLiteral("bell\u0007"), 300},
        {"right to left", QStringLiteral("שלום, מה שלומך?"), 300},
        {"another font's characters", QStringLiteral("你好 friend"), 300},
        {"an emoji", QStringLiteral("OK 👍"), 300},
        {"a word wider than the line", QStringLiteral("see Supercalifragilisticexpialidocious"), 60},
        {"spaces wider than the line", QString(80, QLatin1Char(' ')), 60},
    };
    WordShapes shapes;
    // Each case must give a null layout, so that paragraph goes to QTextLayout instead.
    for (const auto& c : cases)
        EXPECT_FALSE(shapes.layOut(c.text, font, c.width)) << c.what;
}

TEST(WordShapesTest, BubblesFromWordsAreAsLargeAsFromQtAndKeepTheRestToQt) {
    ConversationStyle style = ConversationStyle::standard(QGuiApplication::font());
    style.font = pageFont();
    const QString bodies[] = {
        QStringLiteral("Your parcel 965888 will arrive today between 10:00 and 12:00."),
        QStringLiteral(
            "First line\n\nthird line after an empty one\nsee https://example.org/a now\nwell-known"),
        QStringLiteral("Delays of up to 30 min expected on your route; we're sorry. ") +
            QStringLiteral("Sale now on: 50% off selected lines, this weekend only! ").repeated(4),
    };
    ParagraphLayouts fromWords(true);
    for (const QString& body : bodies) {
        BubbleContent content;
        content.type = MessageType::Received;
        content.body = body;
        content.timeText = QStringLiteral("12:30");
        // The same bubble laid out twice, once by QTextLayout alone and once with fromWords, must
        // come out the same size and with the same text area.
        const BubbleLayout qt = layoutBubble(content, 500, style);
        const BubbleLayout words = layoutBubble(content, 500, style, nullptr, &fromWords);
        SCOPED_TRACE(body.toStdString());
        EXPECT_EQ(words.bubble, qt.bubble);
        EXPECT_EQ(words.text, qt.text);
        EXPECT_EQ(words.height, qt.height);
        ASSERT_EQ(words.paragraphs.size(), qt.paragraphs.size());
        for (size_t i = 0; i < qt.paragraphs.size(); ++i) {
            // Paragraph i is line i of the body, empty lines included, so the second body gives
            // five paragraphs.
            const QString text = body.section(QLatin1Char('\n'), int(i), int(i));
            // In these bodies only the URL's slashes and the hyphen in "well-known" make a
            // paragraph unsuitable for words, so those alone must have a QTextLayout and the rest
            // a WordLayout.
            const bool plain = !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('-'));
            EXPECT_EQ(bool(words.paragraphs[i].words), plain) << i;
            EXPECT_EQ(bool(words.paragraphs[i].layout), !plain) << i;
            // Whichever path built a paragraph, its lines' tops, heights and text ranges must
            // equal Qt's.
            const auto mine = words.paragraphs[i].lines(), theirs = qt.paragraphs[i].lines();
            ASSERT_EQ(mine.size(), theirs.size());
            for (size_t l = 0; l < mine.size(); ++l) {
                EXPECT_EQ(mine[l].top, theirs[l].top);
                EXPECT_EQ(mine[l].height, theirs[l].height);
                EXPECT_EQ(mine[l].start, theirs[l].start);
                EXPECT_EQ(mine[l].length, theirs[l].length);
            }
        }
    }
}

TEST(WordShapesTest, APdfDrawsAParagraphFromWordsAsFromItsLayout) {
    // Written both ways, the pages are the same bytes but for the time they were made.
    const QFont font = pageFont();
    const QString text = QStringLiteral("Straße café fjord ffi waffle, “quoted” and   spaced out ") +
                         QStringLiteral("words over several lines at £42.80 each");
    const auto write = [&](bool fromWords) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        {
            PdfPages pdf(out, QStringLiteral("test"),
                         QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
            QPainter painter(&pdf);
            painter.setPen(Qt::darkBlue);
            painter.setFont(font);
            WordShapes shapes;
            const std::shared_ptr<const WordLayout> words = shapes.layOut(text, font, 150);
            EXPECT_TRUE(words);
            QTextLayout layout(text, font);
            layOutWithQt(layout, 150);
            // The second origin has a fractional x, so positions that are not whole pixels are
            // drawn the same both ways.
            for (const QPointF at : {QPointF(20, 30), QPointF(40.5, 300)}) {
                if (fromWords && words)
                    PdfPages::drawWords(painter, *words, at);
                else
                    PdfPages::drawLayout(painter, layout, at);
            }
            painter.end();
            EXPECT_TRUE(pdf.finish());
        }
        // The creation timestamp is removed, so two PDFs written at different moments compare as
        // equal bytes.
        return QString::fromLatin1(out.data())
            .remove(QRegularExpression(QStringLiteral("/CreationDate\\([^)]*\\)")));
    };
    const QString words = write(true), qt = write(false);
    // The size check rules out both runs producing the same near-empty output and passing only for
    // that reason.
    EXPECT_GT(words.size(), 1000);
    EXPECT_TRUE(words == qt);
}
