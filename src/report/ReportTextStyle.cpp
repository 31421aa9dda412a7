/*
 * Builds the font a text style lays out with and keeps styles comparable and storable.
 * availableFamily() swaps a missing family for a metric-compatible one and caches each answer, so
 * the font database is asked once per family. charHeight() turns points into 1/96-inch units, and
 * font() uses that to choose between an exact pixel size and a point size. The stream operators
 * write and read the fields in one fixed order, and operator== compares those same fields.
 */
#include "report/ReportTextStyle.h"

#include "report/ReportUnits.h"

#include <QFontDatabase>
#include <QHash>

namespace {

// Each family asked for is cached with its answer, even when the answer is the family itself, so
// later calls make no database query.
QString availableFamily(const QString& family) {
    static QHash<QString, QString> resolved;
    auto found = resolved.constFind(family);
    if (found != resolved.constEnd())
        return *found;
    static const QHash<QString, QString> metricTwins{
        {QStringLiteral("Arial"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("Helvetica"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")},
        {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")},
    };
    QString result = family;
    // The replacement is taken only when the named family is missing and the replacement is
    // installed; otherwise the name is returned as given.
    if (!QFontDatabase::hasFamily(family)) {
        const QString twin = metricTwins.value(family);
        if (!twin.isEmpty() && QFontDatabase::hasFamily(twin))
            result = twin;
    }
    resolved.insert(family, result);
    return result;
}

} // namespace

// Points to units: 12 pt gives 12 * 96 / 72 = 16 units, and 10 pt gives 13.33 units.
double ReportTextStyle::charHeight() const {
    return fontSize * ReportUnits::kPerPoint;
}

QFont ReportTextStyle::font() const {
    QFont f(availableFamily(fontFamily));
    const double pixels = charHeight();
    // A whole number of units is set as an exact pixel size. For example, 9 pt gives 12 pixels,
    // while 10 pt (13.33) falls through to the point size.
    if (pixels == double(int(pixels)))
        f.setPixelSize(int(pixels));
    else
        f.setPointSizeF(fontSize); // resolved against the 96-dpi layout device
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    // Unhinted advances scale exactly, so lines break the same at every
    // zoom and on the printer.
    f.setHintingPreference(QFont::PreferNoHinting);
    // With kerning off, a run's width is the sum of its glyph advances, so it does not depend on
    // neighbouring pairs.
    f.setKerning(false);
    return f;
}

bool ReportTextStyle::operator==(const ReportTextStyle& o) const {
    // Alignment is compared as its integer flags. Two styles differing in any one field, colour
    // included, count as different.
    return fontFamily == o.fontFamily && fontSize == o.fontSize && bold == o.bold && italic == o.italic &&
           underline == o.underline && color == o.color && alignment.toInt() == o.alignment.toInt() &&
           wordWrap == o.wordWrap && clipped == o.clipped && gaps == o.gaps && lineSpacing == o.lineSpacing;
}

QDataStream& operator<<(QDataStream& out, const ReportTextStyle& s) {
    // Alignment is written as a qint32. operator>> must read the fields in exactly this order.
    return out << s.fontFamily << s.fontSize << s.bold << s.italic << s.underline << s.color
               << qint32(s.alignment.toInt()) << s.wordWrap << s.clipped << s.gaps << s.lineSpacing;
}

QDataStream& operator>>(QDataStream& in, ReportTextStyle& s) {
    // Alignment is read into a qint32 and only then turned back into flags, matching the width the
    // writer used.
    qint32 alignment = 0;
    in >> s.fontFamily >> s.fontSize >> s.bold >> s.italic >> s.underline >> s.color >> alignment >>
        s.wordWrap >> s.clipped >> s.gaps >> s.lineSpacing;
    s.alignment = Qt::Alignment::fromInt(alignment);
    return in;
}
