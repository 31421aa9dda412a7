#include "output/ColourGlyphs.h"

#include "output/FontTables.h"
#include "platform/SystemFonts.h"

#include <QFontDatabase>
#include <QGlyphRun>

#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <map>

namespace {

struct StandIn {
    QString family;
    QRawFont colour; // the font it stands in for
};

// The name table of a font called `family`.
QByteArray nameTable(const QString& family) {
    const QString postScript = QString(family).remove(QLatin1Char(' '));
    // OpenType name IDs: 1 family, 2 subfamily, 4 full name, 6 PostScript name.
    const std::pair<quint16, QString> names[] = {
        {1, family}, {2, QStringLiteral("Regular")}, {4, family}, {6, postScript}};
    QByteArray strings, table;
    appendBe16(table, 0);
    appendBe16(table, quint16(std::size(names)));
    // Format 0 header: format, count, then the offset of the strings, after 6 header bytes and 12
    // per record: 54 for four names.
    appendBe16(table, quint16(6 + 12 * std::size(names)));
    for (const auto& [id, text] : names) {
        QByteArray utf16;
        for (const QChar c : text)
            appendBe16(utf16, c.unicode());
        for (const quint16 field :
             {quint16(3), quint16(1), quint16(0x409), id, quint16(utf16.size()), quint16(strings.size())})
            appendBe16(table, field);
        strings += utf16;
    }
    return table + strings;
}

StandIn makeStandIn(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(pixelSize);
    const QRawFont colour = QRawFont::fromFont(font);
    if (!systemDrawsPictureFonts() || !colour.isValid() ||
        !colour.familyName().contains(QLatin1String("Emoji"), Qt::CaseInsensitive) ||
        !colour.fontTable("glyf").isEmpty() || colour.fontTable("CBDT").isEmpty())
        return {};
    const QByteArray head = colour.fontTable("head"), hhea = colour.fontTable("hhea");
    const QByteArray maxp = colour.fontTable("maxp"), hmtx = colour.fontTable("hmtx");
    // numGlyphs, numberOfHMetrics (at least 1, so the index below is never -1) and unitsPerEm, at
    // their offsets in maxp, hhea and head.
    const int glyphs = be16(maxp, 4), metrics = std::max<int>(1, be16(hhea, 34)), units = be16(head, 18);
    // Glyphs past numberOfHMetrics share the last advance, as hmtx lays it out.
    const auto designAdvance = [&](int glyph) { return be16(hmtx, std::min(glyph, metrics - 1) * 4); };
    // How far the font engine moves on for a picture, against the font's own advances.
    const QList<quint32> probe = colour.glyphIndexesForString(QStringLiteral("\U0001F600"));
    if (glyphs == 0 || units == 0 || head.size() < 54 || hhea.size() < 36 || probe.isEmpty() ||
        probe[0] == 0 || designAdvance(int(probe[0])) == 0)
        return {};
    const qreal advance = colour.advancesForGlyphIndexes(probe).value(0).x();
    // Converts the engine's advance back to font units and divides by the design advance: 20 px at
    // pixel size 16 with 2048 units is 2560 units; against a design advance of 2550 the scale is
    // about 1.004.
    const qreal scale = advance / colour.pixelSize() * units / designAdvance(int(probe[0]));
    const auto inUnits = [&](qreal pixels) {
        // Cast through qint16 so that a negative value keeps its two's-complement bits.
        return quint16(qint16(std::lround(pixels / colour.pixelSize() * units)));
    };

    QByteArray newHmtx, newHhea = hhea, newHead = head, maxp1, loca, post;
    quint16 widest = 0;
    for (int g = 0; g < glyphs; ++g) {
        // Up: the font engine cuts an advance down to its 64ths of a pixel.
        const quint16 width = quint16(std::ceil(designAdvance(g) * scale - 1e-6));
        widest = std::max(widest, width);
        appendBe16(newHmtx, width);
        appendBe16(newHmtx, 0);
    }
    // Ascender, descender, line gap and widest advance, followed by numberOfHMetrics, which equals
    // glyphs because every glyph gets a full metric of its own.
    putBe16(newHhea, 4, inUnits(colour.ascent()));
    putBe16(newHhea, 6, inUnits(-colour.descent()));
    putBe16(newHhea, 8, inUnits(colour.leading()));
    putBe16(newHhea, 10, widest);
    putBe16(newHhea, 34, quint16(glyphs));
    putBe16(newHead, 50, 0); // short offsets
    // Outlines of TrueType glyphs, every one empty.
    appendBe32(maxp1, 0x00010000);
    appendBe16(maxp1, quint16(glyphs));
    for (int field = 0; field < 13; ++field)
        appendBe16(maxp1, field == 4 ? 2 : 0); // one zone
    // glyphs + 1 short offsets, all zero, so every glyph's outline is empty.
    loca.fill('\0', qsizetype(glyphs + 1) * 2);
    appendBe32(post, 0x00030000);
    // Version 3 (no glyph names), with the italic angle, underline and fixed-pitch fields copied
    // from the colour font, padded to 12 bytes, then 16 zero bytes for the memory fields.
    post += colour.fontTable("post").mid(4, 12).leftJustified(12, '\0');
    post += QByteArray(16, '\0');
    FontTables tables{{tag("head"), newHead},
                      {tag("hhea"), newHhea},
                      {tag("hmtx"), newHmtx},
                      {tag("maxp"), maxp1},
                      {tag("loca"), loca},
                      {tag("glyf"), QByteArray(4, '\0')},
                      {tag("post"), post},
                      {tag("cmap"), colour.fontTable("cmap")},
                      {tag("name"), nameTable(QStringLiteral("Quillet Emoji Stand In %1").arg(pixelSize))}};
    QByteArray os2 = colour.fontTable("OS/2");
    if (os2.size() >= 78) {
        // Typo ascender, descender and line gap, then the Windows ascent and descent; the table
        // must hold 78 bytes to reach them.
        putBe16(os2, 68, inUnits(colour.ascent()));
        putBe16(os2, 70, inUnits(-colour.descent()));
        putBe16(os2, 72, inUnits(colour.leading()));
        putBe16(os2, 74, inUnits(colour.ascent()));
        putBe16(os2, 76, inUnits(colour.descent()));
        tables[tag("OS/2")] = os2;
    }
    for (const char* name : {"GSUB", "GDEF", "GPOS"}) {
        const QByteArray table = colour.fontTable(name);
        if (!table.isEmpty())
            tables[tag(name)] = table;
    }
    const int id = QFontDatabase::addApplicationFontFromData(fontFile(tables));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return {};
    return {families.first(), colour};
}

// The stand-ins made, by pixel size. For the thread that lays out.
std::map<int, StandIn>& standIns() {
    // A failed attempt is stored as well, so it is never tried again.
    static std::map<int, StandIn> made;
    return made;
}

} // namespace

QString emojiStandInFamily(int pixelSize) {
    auto found = standIns().find(pixelSize);
    if (found == standIns().end())
        found = standIns().emplace(pixelSize, makeStandIn(pixelSize)).first;
    return found->second.family;
}

ColourGlyph colourGlyph(const QRawFont& laidOut, quint32 glyph, qreal scale) {
    QRawFont font = laidOut;
    const QString family = laidOut.familyName();
    if (family.startsWith(QLatin1String("Quillet Emoji Stand In"))) {
        for (const auto& [size, made] : standIns()) {
            if (made.family == family) {
                font = made.colour;
                font.setPixelSize(laidOut.pixelSize());
            }
        }
    }
    const QRectF box = font.boundingRect(glyph);
    // An empty box gets no picture.
    if (box.isEmpty())
        return {box, {}};
    QRawFont scaled = font;
    scaled.setPixelSize(font.pixelSize() * scale);
    return {box, scaled.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing)};
}

bool drawnAsPictures(const QRawFont& font) {
    return font.familyName().contains(QLatin1String("Emoji"), Qt::CaseInsensitive);
}

std::optional<QRectF> colourGlyphPlace(const ColourGlyph& made) {
    const QSizeF expected = made.box.size() * kColourGlyphScale;
    // Accepts a picture up to twice the scaled box plus 2 px: a box of 20×18 at scale 4 expects
    // 80×72 and takes up to 162×146.
    if (made.box.isEmpty() || made.picture.isNull() || made.picture.width() > 2 * expected.width() + 2 ||
        made.picture.height() > 2 * expected.height() + 2)
        return std::nullopt;
    return made.box;
}

void paintColourGlyphs(QPainter& painter, const QPointF& origin, const QTextLayout& layout,
                       const GlyphPicture& picture) {
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        if (!drawnAsPictures(font))
            continue;
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        // Each picture is drawn into its glyph's box at the layout's origin and scaled down from
        // kColourGlyphScale, with smooth filtering kept between save() and restore().
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            const ColourGlyph made = picture(font, glyphs[i], kColourGlyphScale);
            const std::optional<QRectF> box = colourGlyphPlace(made);
            if (!box)
                continue;
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRectF(origin + layout.position() + positions[i] + box->topLeft(), box->size()),
                              made.picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            painter.restore();
        }
    }
}
