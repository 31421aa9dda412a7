#include "backup/FileHash.h"
#include "output/AttachmentPicture.h"
#include "output/ColourGlyphs.h"
#include "output/ConversationExport.h"
#include "output/ConversationLayout.h"
#include "output/ConversationWalk.h"
#include "output/ExportFile.h"
#include "output/PageFlow.h"
#include "output/PdfPages.h"
#include "store/ConversationReader.h"
#include "store/DatabaseError.h"
#include "store/ReadSnapshot.h"
#include "text/TextRules.h"

#include <QDir>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <tuple>

namespace {

// The pages are laid out in pixels of a 96 dpi screen, as the window is,
// and scaled to the device: text, bubbles and pictures keep their
// proportions on paper.
constexpr double kLayoutDpi = 96.0;
// A picture is read whole to be decoded; a larger one is shown as a placeholder.
constexpr std::int64_t kMaxPictureBytes = 64 * 1024 * 1024;

struct Stop {
    ConversationExportResult::Status status;
    QString error;
};

// The window's style in pixel sizes, so that text is as large on any device;
// for a PDF of ours, emoji laid out in their stand-in (it has their
// pictures drawn over them).
ConversationStyle pageStyle(bool pdf) {
    QFont base = QGuiApplication::font();
    if (base.pointSizeF() <= 0)
        base.setPointSizeF(10);
    ConversationStyle style = ConversationStyle::standard(base);
    for (QFont* font : {&style.font, &style.smallFont}) {
        font->setPixelSize(std::max(8, int(std::lround(font->pointSizeF() * kLayoutDpi / 72.0))));
        font->setHintingPreference(QFont::PreferNoHinting);
    }
    style.emojiStandIns = pdf;
    return style;
}

struct PageBubble {
    BubbleContent content;
    BubbleLayout layout;
};

// Where each line of a laid-out text ends: its bottom (relative to the
// message) and the position after it in the shown text.
struct LineEnd {
    int bottom;
    qsizetype end;
};

std::vector<LineEnd> lineEnds(const BubbleLayout& layout) {
    std::vector<LineEnd> ends;
    for (const BubbleLayout::Paragraph& paragraph : layout.paragraphs)
        for (const BubbleLayout::Paragraph::Line& line : paragraph.lines())
            ends.push_back({layout.text.top() + int(std::ceil(line.top + line.height)),
                            paragraph.start + line.start + line.length});
    return ends;
}

// What goes below a message's text, in the last of its bubbles alone.
void leaveEndToLast(BubbleContent& content) {
    content.timeText.clear();
    content.edited = false;
    content.note.clear();
    content.reactions.clear();
}

// A message as bubbles that each fit on a page, where the text allows: a
// text too long for one page goes on in further bubbles, cut after a whole
// line. The first has the day, the name and the attachments, the last the
// time. The window shows the start of a very long text only; the pages
// hold all of it.
std::vector<PageBubble> pageBubbles(const BubbleContent& whole, int width, int pageHeight,
                                    const ConversationStyle& style, ReactionLayouts& reactions,
                                    ParagraphLayouts& paragraphs) {
    std::vector<PageBubble> bubbles;
    const QString body = TextRules::unifyLineBreaks(whole.body);
    qsizetype at = 0;
    do {
        BubbleContent content = whole;
        if (!bubbles.empty()) {
            content.dayText.clear();
            content.senderName.clear();
            content.attachments.clear();
        }
        // No more than a bubble shows, ending at a line break where one is near.
        qsizetype end = std::min<qsizetype>(body.size(), at + kBubbleShownChars);
        if (end < body.size()) {
            const qsizetype lineBreak = body.lastIndexOf(QLatin1Char('\n'), end - 1);
            const qsizetype boundary = TextRules::characterBoundary(body, end);
            end = lineBreak > at + kBubbleShownChars / 2 ? lineBreak : boundary > at ? boundary : end;
        }
        content.body = body.mid(at, end - at);
        if (end < body.size())
            leaveEndToLast(content);
        BubbleLayout layout = layoutBubble(content, width, style, &reactions, &paragraphs);
        if (layout.height > pageHeight && !layout.paragraphs.empty()) {
            // Keep the lines that fit, with room for what goes below the text.
            const int below = layout.height - layout.text.bottom() - 1;
            qsizetype fits = 0;
            for (const LineEnd& line : lineEnds(layout)) {
                if (line.bottom + below > pageHeight)
                    break;
                fits = line.end;
            }
            while (fits > 0) {
                BubbleContent first = content;
                first.body = content.body.left(fits);
                if (first.body.endsWith(QLatin1Char('\n')))
                    first.body.chop(1);
                leaveEndToLast(first);
                BubbleLayout firstLayout = layoutBubble(first, width, style, &reactions, &paragraphs);
                if (firstLayout.height <= pageHeight) {
                    content = std::move(first);
                    layout = std::move(firstLayout);
                    end = at + fits;
                    break;
                }
                // Laid out alone the lines came out taller: one line fewer.
                const std::vector<LineEnd> ends = lineEnds(firstLayout);
                fits = ends.size() > 1 ? ends[ends.size() - 2].end : 0;
            }
        }
        bubbles.push_back({std::move(content), std::move(layout)});
        at = end < body.size() && body[end] == QLatin1Char('\n') ? end + 1 : end;
    } while (at < body.size());
    return bubbles;
}

// Where a bubble still taller than a page may be cut: below a line of its text.
std::vector<int> lineCuts(const BubbleLayout& layout) {
    std::vector<int> cuts;
    for (const LineEnd& line : lineEnds(layout))
        cuts.push_back(line.bottom);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// A message read ahead of the painting, its pictures decoding on other
// threads meanwhile: a photo takes longer to decode than its message to be
// laid out and painted, and the web page writes its photos as they are.
struct MessageAhead {
    // A picture decoded, or a JPEG that a PDF holds as it is, drawn at `shown`.
    struct Decoded {
        QImage image;
        QByteArray jpeg;
        QSize shown;
    };
    struct Picture {
        std::int64_t partId;
        qsizetype bytes;
        std::future<Decoded> image;
    };
    BubbleContent whole;
    std::vector<Picture> pictures;
};

// The size a picture of `size` is drawn at, as decodeAttachmentPicture() makes it.
QSize shownSize(QSize size, QSize box) {
    if (size.width() > box.width() || size.height() > box.height())
        size = size.scaled(box, Qt::KeepAspectRatio);
    return size.expandedTo(QSize(1, 1));
}

// How far the reading runs ahead of the painting: a few photos, and no more
// bytes than one of the largest read whole, as when each was decoded in turn.
constexpr size_t kMessagesAhead = 32;
constexpr size_t kPicturesAhead = 4;
constexpr std::int64_t kBytesAhead = kMaxPictureBytes;

// The export's record as a block of labelled lines, laid out at a width.
class RecordBlock {
public:
    RecordBlock(const ExportRecord& record, const ConversationStyle& style, int width)
        : m_lines(record.lines()), m_font(style.smallFont), m_colour(style.muted),
          m_text(style.receivedText) {
        // Without ligatures: a checksum or name copied from the page must be
        // its own letters ("ff", not one joined glyph).
        m_font.setStyleStrategy(QFont::PreferNoShaping);
        const QFontMetrics metrics(m_font);
        for (const auto& line : m_lines)
            m_labelWidth = std::max(m_labelWidth, metrics.horizontalAdvance(line.first));
        m_labelWidth += 12;
        const int valueWidth = std::max(40, width - m_labelWidth - 2 * kInset);
        int y = kInset;
        for (const auto& line : m_lines) {
            const QRect value = metrics.boundingRect(QRect(0, 0, valueWidth, 1 << 20),
                                                     Qt::TextWordWrap | Qt::TextWrapAnywhere, line.second);
            m_boxes.push_back(
                QRect(kInset + m_labelWidth, y, valueWidth, std::max(value.height(), metrics.height())));
            y = m_boxes.back().bottom() + 1 + 2;
        }
        m_box = QRect(0, 0, width, y + kInset);
    }

    int height() const { return m_box.height() + 8; }

    void paint(QPainter& painter, const QPoint& topLeft) const {
        painter.save();
        painter.translate(topLeft);
        painter.setPen(QPen(m_colour, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(m_box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.setFont(m_font);
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const QRect value = m_boxes[i];
            painter.setPen(m_colour);
            painter.drawText(QRect(kInset, value.top(), m_labelWidth, value.height()),
                             Qt::AlignLeft | Qt::AlignTop, m_lines[i].first);
            painter.setPen(m_text);
            painter.drawText(value, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere,
                             m_lines[i].second);
        }
        painter.restore();
    }

private:
    static constexpr int kInset = 8;
    std::vector<std::pair<QString, QString>> m_lines;
    QFont m_font;
    QColor m_colour, m_text;
    int m_labelWidth = 0;
    std::vector<QRect> m_boxes;
    QRect m_box;
};

// The emoji of one export, each asked of the font engine once: it decodes a
// colour glyph's picture anew on every ask, for its box as well, and the PDF
// keeps one copy of an image it is given again, where a picture made anew
// would be written again. A conversation uses few emoji, but the store is
// bounded all the same.
class GlyphPictures {
public:
    ColourGlyph operator()(const QRawFont& font, quint32 glyph, qreal scale) {
        const Key key{font.familyName(), font.styleName(), font.pixelSize(), glyph, scale};
        const auto found = m_glyphs.find(key);
        if (found != m_glyphs.end())
            return found->second;
        if (m_glyphs.size() >= kMaxPictures)
            m_glyphs.clear();
        ColourGlyph made = colourGlyph(font, glyph, scale);
        made.picture = made.picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        m_glyphs.emplace(key, made);
        return made;
    }

private:
    static constexpr size_t kMaxPictures = 512;
    using Key = std::tuple<QString, QString, qreal, quint32, qreal>;
    std::map<Key, ColourGlyph> m_glyphs;
};

// What the pages are painted on: a printer's or a PDF's pages, the PDF's
// own when `pdf` is set, which takes what is known only at the end later.
struct PageDevice {
    QPaintDevice& device;
    std::function<bool()> newPage;
    PdfPages* pdf = nullptr;
};

QString pageNumber(int page, int total) {
    return QStringLiteral("Page %1 of %2").arg(page).arg(total);
}

class PagePainter {
public:
    PagePainter(const PageDevice& pages, QPainter& painter, const QString& title)
        : m_device(pages.device), m_newPage(pages.newPage), m_pdf(pages.pdf), m_painter(painter),
          m_title(title), m_style(pageStyle(m_pdf != nullptr)) {
        const QPaintDevice& device = m_device;
        const double scale = device.logicalDpiY() / kLayoutDpi;
        painter.scale(scale, scale);
        m_width = int(device.width() / scale);
        const QFontMetrics small(m_style.smallFont);
        m_top = small.height() + 12;
        m_height = int(device.height() / scale) - m_top;
        if (m_pdf)
            m_pdf->setGlyphPictures(m_glyphPicture);
    }

    const ConversationStyle& style() const { return m_style; }
    int width() const { return m_width; }
    int contentHeight() const { return m_height; }
    int pages() const { return m_page + 1; }
    // How many pages there will be, for "Page N of M".
    void setTotal(int total) { m_total = total; }

    void header() {
        m_painter.save();
        m_painter.setFont(m_style.smallFont);
        m_painter.setPen(m_style.muted);
        const QRect band = headerBand();
        // A PDF has its page numbers written at the end: room for five digits of a total.
        const QString number = pageNumber(m_page + 1, m_pdf ? 99999 : m_total);
        const QFontMetrics small(m_style.smallFont);
        const int numberWidth = small.horizontalAdvance(number) + 8;
        // The title is cut once for each width the number leaves it.
        if (m_titleWidth != band.width() - numberWidth) {
            m_titleWidth = band.width() - numberWidth;
            m_shownTitle = small.elidedText(m_title, Qt::ElideRight, m_titleWidth);
        }
        PdfPages::drawText(m_painter, band.adjusted(0, 0, -numberWidth, 0), Qt::AlignLeft | Qt::AlignVCenter,
                           m_shownTitle);
        if (m_pdf)
            m_pdf->holdLate(m_painter);
        else
            PdfPages::drawText(m_painter, band, Qt::AlignRight | Qt::AlignVCenter, number);
        m_painter.drawLine(0, m_top - 5, m_width, m_top - 5);
        m_painter.restore();
    }

    // A PDF's "Page N of M" on every page, once M is known.
    void numberLate() {
        if (!m_pdf)
            return;
        for (int page = 0; page < m_pdf->lateCount(); ++page)
            m_pdf->paintLate(m_painter, page, [&](QPainter& painter) {
                painter.save();
                painter.setFont(m_style.smallFont);
                painter.setPen(m_style.muted);
                PdfPages::drawText(painter, headerBand(), Qt::AlignRight | Qt::AlignVCenter,
                                   pageNumber(page + 1, pages()));
                painter.restore();
            });
    }

    void toPage(int page) {
        while (m_page < page) {
            if (!m_newPage())
                throw Stop{ConversationExportResult::Status::Failed,
                           QStringLiteral("cannot start a new page")};
            ++m_page;
            header();
        }
    }

    void paint(const PagePiece& piece, const BubbleLayout& layout, const BubbleContent& content,
               const BubblePaintState& state) {
        toPage(piece.page);
        m_painter.save();
        // Only a message cut between pages is clipped: one whole stays inside its room.
        if (piece.from > 0 || piece.to < layout.height)
            m_painter.setClipRect(QRect(0, m_top + piece.y, m_width, piece.to - piece.from));
        const QPoint topLeft(0, m_top + piece.y - piece.from);
        paintBubble(m_painter, topLeft, layout, content, m_style, state);
        // A PDF of ours draws the pictures with their text.
        if (!m_pdf) {
            for (const BubbleLayout::Paragraph& paragraph : layout.paragraphs)
                if (paragraph.layout)
                    paintColourGlyphs(m_painter, QPointF(topLeft + layout.text.topLeft()), *paragraph.layout,
                                      m_glyphPicture);
            for (const BubbleLayout::Reaction& reaction : layout.reactions)
                paintColourGlyphs(m_painter, QPointF(topLeft + reaction.textAt), *reaction.text,
                                  m_glyphPicture);
        }
        m_painter.restore();
    }

    void paintRecord(const PagePiece& piece, const RecordBlock& block) {
        toPage(piece.page);
        m_painter.save();
        m_painter.setClipRect(QRect(0, m_top + piece.y, m_width, piece.to - piece.from));
        block.paint(m_painter, QPoint(0, m_top + piece.y - piece.from));
        m_painter.restore();
    }

private:
    QRect headerBand() const { return QRect(0, 0, m_width, m_top - 8); }

    QPaintDevice& m_device;
    std::function<bool()> m_newPage;
    PdfPages* m_pdf;
    QPainter& m_painter;
    QString m_title;
    QString m_shownTitle; // cut to m_titleWidth
    int m_titleWidth = -1;
    ConversationStyle m_style;
    int m_width = 0;
    int m_height = 0;
    int m_top = 0;
    int m_page = 0;
    int m_total = 1;
    GlyphPictures m_glyphPictures;
    // Refers to m_glyphPictures, made once rather than on every paint.
    const GlyphPicture m_glyphPicture = std::ref(m_glyphPictures);
};

// The options with progress reported within `from` to `to` of the whole.
ConversationExportOptions partOfProgress(const ConversationExportOptions& options, double from, double to) {
    ConversationExportOptions part = options;
    if (options.progress)
        part.progress = [&options, from, to](double fraction) {
            options.progress(from + fraction * (to - from));
        };
    return part;
}

ConversationExportResult paint(sqlite3* db, const QVariant& threadKey, const PageDevice& device,
                               QPainter& painter, const ConversationExportOptions& options) {
    ConversationExportResult result;
    const QString backupPath = recordedBackupPath(db, options);
    BackgroundFileHash backupHash(backupPath, options.cancel);
    ReadSnapshot snapshot(db);
    ConversationReader reader(db, threadKey);
    reader.reload(kExportTextBytes);
    const std::optional<ExportRecord> record =
        makeExportRecord(reader, options.period, backupPath, backupHash, options.cancel);
    if (!record)
        throw Stop{ConversationExportResult::Status::Cancelled, {}};
    PagePainter pages(device, painter, reader.title());
    ReactionLayouts reactions;
    // Our PDF draws plain paragraphs from their words.
    ParagraphLayouts paragraphs(device.pdf != nullptr);
    const RecordBlock recordBlock(*record, pages.style(), pages.width());

    // A printer's pages are counted first, for "Page N of M": the same
    // layout without the pictures or the painting, which cost the most. A
    // PDF writes its numbers once it has them.
    PdfPages* const pdf = device.pdf;
    const double painting = pdf ? 0 : 0.3;
    if (!pdf) {
        PageFlow counting(pages.contentHeight());
        counting.place(recordBlock.height());
        ConversationExportResult uncounted;
        const bool counted = walkConversation(
            reader, partOfProgress(options, 0, 0.3), uncounted,
            [&](const ConversationMessage&, const BubbleContent& whole) {
                for (const PageBubble& bubble : pageBubbles(whole, pages.width(), pages.contentHeight(),
                                                            pages.style(), reactions, paragraphs))
                    counting.place(bubble.layout.height, lineCuts(bubble.layout));
            });
        if (!counted)
            throw Stop{ConversationExportResult::Status::Cancelled, {}};
        pages.setTotal(counting.pageCount());
    }
    pages.header();
    PageFlow flow(pages.contentHeight());
    for (const PagePiece& piece : flow.place(recordBlock.height()))
        pages.paintRecord(piece, recordBlock);
    // Twice the size a picture is shown at, so that it stays sharp on paper.
    const QSize box = QSize(pages.style().thumbWidth, pages.style().thumbHeight) * 2;
    std::deque<MessageAhead> ahead;
    size_t picturesAhead = 0;
    std::int64_t bytesAhead = 0;
    const auto paintFirst = [&] {
        MessageAhead message = std::move(ahead.front());
        ahead.pop_front();
        std::map<std::int64_t, QImage> pictures;
        for (MessageAhead::Picture& picture : message.pictures) {
            const MessageAhead::Decoded decoded = picture.image.get();
            pictures[picture.partId] =
                decoded.jpeg.isEmpty() ? decoded.image : pdf->jpegStandIn(decoded.jpeg, decoded.shown);
            --picturesAhead;
            bytesAhead -= picture.bytes;
        }
        BubblePaintState state;
        state.picture = [&pictures](std::int64_t partId) {
            const auto found = pictures.find(partId);
            return found == pictures.end() ? QImage() : found->second;
        };
        for (const PageBubble& bubble : pageBubbles(message.whole, pages.width(), pages.contentHeight(),
                                                    pages.style(), reactions, paragraphs)) {
            for (const PagePiece& piece : flow.place(bubble.layout.height, lineCuts(bubble.layout)))
                pages.paint(piece, bubble.layout, bubble.content, state);
        }
    };
    const bool done = walkConversation(
        reader, partOfProgress(options, painting, 1), result,
        [&](const ConversationMessage& message, const BubbleContent& whole) {
            MessageAhead read{whole, {}};
            for (const MessagePartInfo& part : message.attachments()) {
                if (!decodedAsPicture(part) || part.size > kMaxPictureBytes)
                    continue;
                // The earlier messages are painted first when these bytes would be too many.
                while (!ahead.empty() && bytesAhead + part.size > kBytesAhead)
                    paintFirst();
                QByteArray bytes = reader.details().partBytes(part.id, kMaxPictureBytes);
                const qsizetype size = bytes.size();
                ++picturesAhead;
                bytesAhead += size;
                // Decoded here when no thread can be had.
                read.pictures.push_back({part.id, size,
                                         std::async(std::launch::async | std::launch::deferred,
                                                    [bytes = std::move(bytes), box,
                                                     asItIs = pdf != nullptr]() -> MessageAhead::Decoded {
                                                        if (asItIs) {
                                                            if (const std::optional<QSize> size =
                                                                    PdfPages::jpegSize(bytes))
                                                                return {{}, bytes, shownSize(*size, box)};
                                                        }
                                                        return {decodeAttachmentPicture(bytes, box), {}, {}};
                                                    })});
            }
            ahead.push_back(std::move(read));
            while (!ahead.empty() && (ahead.size() > kMessagesAhead || picturesAhead > kPicturesAhead))
                paintFirst();
        });
    if (!done)
        throw Stop{ConversationExportResult::Status::Cancelled, {}};
    while (!ahead.empty())
        paintFirst();
    pages.numberLate();
    result.pages = pages.pages();
    return result;
}

// Paints with `paint` on `device`, a stop or a failure to read as the result.
ConversationExportResult paintOn(QPaintDevice& device,
                                 const std::function<ConversationExportResult(QPainter&)>& paint) {
    ConversationExportResult result;
    QPainter painter;
    if (!painter.begin(&device)) {
        result.status = ConversationExportResult::Status::Failed;
        result.error = QStringLiteral("the pages cannot be painted");
        return result;
    }
    try {
        result = paint(painter);
    } catch (const Stop& stop) {
        result.status = stop.status;
        result.error = stop.error;
    } catch (const DatabaseError& error) {
        result.status = ConversationExportResult::Status::Failed;
        result.error =
            QStringLiteral("cannot read the conversation: %1").arg(QString::fromUtf8(error.what()));
    }
    painter.end();
    return result;
}

} // namespace

ConversationExportResult paintConversation(sqlite3* db, const QVariant& threadKey, QPagedPaintDevice& device,
                                           const ConversationExportOptions& options) {
    const PageDevice pages{device, [&device] { return device.newPage(); }};
    return paintOn(device, [&](QPainter& painter) { return paint(db, threadKey, pages, painter, options); });
}

ConversationExportResult exportConversationPdf(sqlite3* db, const QVariant& threadKey, const QString& path,
                                               const ConversationExportOptions& options) {
    ConversationExportResult result;
    ExportFile file(path, options.replace);
    if (!file.isOpen()) {
        result.status = ConversationExportResult::Status::Failed;
        result.error = QStringLiteral("Cannot write the PDF \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), file.error());
        return result;
    }
    {
        PdfPages pdf(file.device(), QStringLiteral("Quillet " QUILLET_VERSION),
                     QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 12, 15, 15),
                                 QPageLayout::Millimeter));
        const PageDevice pages{pdf, [&pdf] { return pdf.newPage(); }, &pdf};
        result =
            paintOn(pdf, [&](QPainter& painter) { return paint(db, threadKey, pages, painter, options); });
        if (result.ok() && !pdf.finish()) {
            result.status = ConversationExportResult::Status::Failed;
            result.error = pdf.failure();
        } else if (result.status == ConversationExportResult::Status::Failed) {
            // A page not begun for a write that failed: the system's reason.
            if (const QString why = pdf.failure(); !why.isEmpty())
                result.error = why;
        } else if (result.ok()) {
            result.sha256 = QString::fromStdString(pdf.sha256());
        }
    }
    QString error;
    if (result.ok() && !file.commit(&error)) {
        result.status = ConversationExportResult::Status::Failed;
        result.sha256.clear();
        result.error =
            QStringLiteral("Cannot write the PDF \"%1\": %2").arg(QDir::toNativeSeparators(path), error);
    } else if (!result.ok() && result.status == ConversationExportResult::Status::Failed) {
        result.error = QStringLiteral("Cannot write the PDF \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), result.error);
    }
    return result;
}
