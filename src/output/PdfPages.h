#pragma once

#include "output/ColourGlyphs.h"
#include "output/WordShapes.h"
#include <QByteArray>
#include <QImage>
#include <QList>

#include <QPaintDevice>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QIODevice;
class QPageLayout;
class QPainter;
class PdfEngine;

// A PDF written as it is painted, page after page, straight to a device, in
// pixels of a 96 dpi screen from the top left corner inside the margins. Its text stays text: each
// font's glyphs are embedded once (the TrueType glyphs used, or, for a font
// without them, its outlines drawn) with their characters, so a reader finds
// and copies the words. Pictures are written once however often they are
// drawn, and a JPEG handed over with jpegStandIn() goes in as its own bytes.
// Memory stays bounded by a page and the fonts' lists of glyphs used.
class PdfPages : public QPaintDevice {
public:
    // `creator` names the program in the document's information.
    PdfPages(QIODevice& out, const QString& creator, const QPageLayout& layout);
    ~PdfPages() override;
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    QPaintEngine* paintEngine() const override;
    // Ends the page painted and starts the next.
    bool newPage();

    // Keeps room on this page for what is known only once every page is
    // made (such as how many there are): painted with paintLate(), in the
    // page's coordinates, after the last page and before the painter ends.
    void holdLate(QPainter& painter);
    int lateCount() const;
    // Paints the held room `index` (in the order held) with `painter`, which
    // paints on this device.
    void paintLate(QPainter& painter, int index, const std::function<void(QPainter&)>& paint);

    // Ends the document (after the painter has ended); false when it could
    // not be written whole.
    bool finish();
    // The SHA-256, in lower-case hex, of every byte of the document written
    // to the device, after finish(); call once.
    std::string sha256();
    // Why writing the document failed, as the device said; empty while all
    // is well. Waits until what is painted is written.
    QString failure();

    // A picture that stands for the JPEG `bytes` when drawn here, which the
    // document then holds as they are; `shown` is the size it is drawn at
    // when not scaled. Nothing when the bytes are no JPEG a reader shows as
    // they are (such as one turned by its own data, or in CMYK).
    static std::optional<QSize> jpegSize(const QByteArray& bytes);
    QImage jpegStandIn(const QByteArray& bytes, QSize shown);

    // Glyphs of colour emoji fonts are drawn as the pictures `picture` gives
    // (as paintColourGlyphs() paints them over a text); without, as text alone.
    void setGlyphPictures(const GlyphPicture& picture);

    // Draws `text` in `rect` as QPainter::drawText() does: on a painter of
    // these pages, a line of it from its glyphs shaped once for every time
    // it is drawn.
    static void drawText(QPainter& painter, const QRectF& rect, int flags, const QString& text);

    // Draws a rounded rectangle as QPainter::drawRoundedRect() does: on a
    // painter of these pages, without making its path first.
    static void drawRoundedRect(QPainter& painter, const QRectF& rect, qreal xRadius, qreal yRadius);

    // Draws `layout` at `position` as QTextLayout::draw() does: on a painter
    // of these pages from its glyphs as laid out, not shaped again.
    static void drawLayout(QPainter& painter, const QTextLayout& layout, const QPointF& position,
                           const QList<QTextLayout::FormatRange>& marks = {});
    // The same for a layout its owner keeps: on a painter of these pages, its
    // glyphs are taken once while it stays laid out the same.
    static void drawLayout(QPainter& painter, const std::shared_ptr<QTextLayout>& layout,
                           const QPointF& position, const QList<QTextLayout::FormatRange>& marks = {});
    // Draws a paragraph laid out from its words at `position`, as
    // drawLayout() draws it laid out by QTextLayout.
    static void drawWords(QPainter& painter, const WordLayout& layout, const QPointF& position);

private:
    static void drawLayout(QPainter& painter, const QTextLayout& layout, const QPointF& position,
                           const QList<QTextLayout::FormatRange>& marks,
                           const std::shared_ptr<const QTextLayout>& kept);

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    std::unique_ptr<PdfEngine> m_engine;
    static constexpr double kDpi = 96;
    QSize m_pixels; // of the area painted
    QSizeF m_millimetres;
};
