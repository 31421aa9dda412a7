/*
 * Saves and loads a prepared report in a little-endian binary format. The file holds eight magic
 * bytes, a version, the style table, a page count, and then each page's size, margins and text
 * objects. Writer buffers the encoded values and hands them to the device at each flush. Reader
 * reads directly from the device and throws DamagedFile for a number out of range, a count the
 * remaining bytes cannot hold, an unknown flag or invalid UTF-8; read turns that into a message.
 * Version 2 adds each object's shown part and is written only for reports with partial texts.
 * Loaded styles and pages go through addStyle and appendPage, so a loaded report uses a page file
 * like a built one.
 */
#include "report/PreparedReportFile.h"

#include "report/PreparedReport.h"
#include "text/TextRules.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Eight bytes no text file starts with: the line-ending pair and the DOS
// end-of-file mark catch files mangled by a text-mode copy.
constexpr char kMagic[8] = {'Q', 'L', 'T', 'R', '\r', '\n', '\x1a', '\n'};

// Anything beyond a few metres of paper is damage, not a report; keeping
// numbers in this range also keeps every later rounding and painting sane.
constexpr double kMaxUnits = 1.0e6;
// Combined with the positive check in readStyle, a font size must lie in (0, 1000].
constexpr double kMaxFontSize = 1000;

// A shown part that runs to the end of its text.
constexpr quint32 kToTheEnd = 0xFFFFFFFF;

// Smallest encodings, used to check every count against the bytes left.
constexpr qint64 kMinStyleBytes = 4 + 8 + 1 + 8 + 4 + 4 * 8 + 8;
// A page is at least 6 doubles (size and margins) plus a 4-byte object count, 52 bytes. A style is
// at least 65 bytes: a 4-byte empty text, size, flags, colour, alignment, four gaps and spacing.
constexpr qint64 kMinPageBytes = 6 * 8 + 4;
// An object is at least 5 doubles (rect and offset), a 2-byte style and a 4-byte text length, 46
// bytes. The version-2 shown part is left out, so this is a lower bound for both versions.
constexpr qint64 kMinObjectBytes = 5 * 8 + 2 + 4;

enum StyleFlag : quint8 { Bold = 1, Italic = 2, Underline = 4, WordWrap = 8, Clipped = 16 };
// All the flags together are 31, and any other bit in a stored flags byte is refused.
constexpr quint8 kAllStyleFlags = Bold | Italic | Underline | WordWrap | Clipped;
constexpr int kAlignmentMask = Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask;

// Its own type lets read tell bad file content apart from failed I/O or a failing page store.
class DamagedFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    explicit Writer(QIODevice& device) : m_device(device) {}

    void raw(const char* data, qint64 size) { m_buffer.append(data, size); }
    template <typename T> void integer(T value) {
        // Values are stored little-endian whatever the host's byte order.
        const T little = qToLittleEndian(value);
        raw(reinterpret_cast<const char*>(&little), sizeof little);
    }
    // Storing the exact bit pattern makes every double read back unchanged.
    void real(double value) { integer(std::bit_cast<quint64>(value)); }
    // A text is its UTF-8 byte length followed by the bytes, with no terminator, so "é" is written
    // as length 2 and two bytes.
    void text(const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        integer(quint32(utf8.size()));
        m_buffer.append(utf8);
    }
    void rect(const QRectF& r) {
        real(r.x());
        real(r.y());
        real(r.width());
        real(r.height());
    }
    void margins(const QMarginsF& m) {
        real(m.left());
        real(m.top());
        real(m.right());
        real(m.bottom());
    }
    // Pages go out one at a time so a huge report never sits in memory whole.
    void flush() {
        // A short write throws with the device's error; save then discards the partial file.
        if (m_device.write(m_buffer) != m_buffer.size())
            throw std::runtime_error(m_device.errorString().toStdString());
        m_buffer.clear();
    }

private:
    QIODevice& m_device;
    QByteArray m_buffer;
};

class Reader {
public:
    explicit Reader(QIODevice& device) : m_device(device) {}

    // The bytes remaining are taken from the device's size and position, which every count and
    // length is checked against.
    qint64 left() const { return m_device.size() - m_device.pos(); }

    QByteArray raw(qint64 size) {
        // Checking against the remaining bytes before reading keeps a damaged length from
        // allocating a huge buffer.
        if (size < 0 || size > left())
            throw DamagedFile("the file ends too early");
        QByteArray bytes = m_device.read(size);
        if (bytes.size() != size)
            throw DamagedFile("the file ends too early");
        return bytes;
    }
    template <typename T> T integer() {
        const QByteArray bytes = raw(sizeof(T));
        return qFromLittleEndian<T>(bytes.constData());
    }
    double real(double limit) {
        const double value = std::bit_cast<double>(integer<quint64>());
        // NaN, infinities and magnitudes above `limit` are refused; the sign is checked by callers
        // where it matters.
        if (!std::isfinite(value) || std::fabs(value) > limit)
            throw DamagedFile("a number is out of range");
        return value;
    }
    // A count of records of at least `minBytes` each, checked against what is left.
    quint32 count(qint64 minBytes, quint32 limit = std::numeric_limits<qint32>::max()) {
        const quint32 n = integer<quint32>();
        // With 100 bytes left and 46-byte records, at most 2 fit, so a count of 3 is refused
        // before any vector is reserved.
        if (n > limit || qint64(n) > left() / minBytes)
            throw DamagedFile("a count does not fit the file");
        return n;
    }
    QString text() {
        const quint32 size = integer<quint32>();
        if (qint64(size) > left())
            throw DamagedFile("a text is longer than the file");
        const QByteArray utf8 = raw(size);
        // A leading byte-order mark is part of the text, so it must survive too.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString value = decoder.decode(utf8);
        // Malformed UTF-8 sets the decoder's error flag instead of being replaced silently.
        if (decoder.hasError())
            throw DamagedFile("a text is not valid UTF-8");
        return value;
    }
    QRectF rect() {
        // Reading into named locals fixes the order x, y, w, h, because the order in which
        // function arguments are evaluated is unspecified.
        const double x = real(kMaxUnits);
        const double y = real(kMaxUnits);
        const double w = real(kMaxUnits);
        const double h = real(kMaxUnits);
        return QRectF(x, y, w, h);
    }
    QMarginsF margins() {
        // Named locals again keep the order left, top, right, bottom.
        const double l = real(kMaxUnits);
        const double t = real(kMaxUnits);
        const double r = real(kMaxUnits);
        const double b = real(kMaxUnits);
        return QMarginsF(l, t, r, b);
    }

private:
    QIODevice& m_device;
};

// Field order here must match readStyle exactly.
void writeStyle(Writer& out, const ReportTextStyle& s) {
    out.text(s.fontFamily);
    out.real(s.fontSize);
    out.integer(quint8((s.bold ? Bold : 0) | (s.italic ? Italic : 0) | (s.underline ? Underline : 0) |
                       (s.wordWrap ? WordWrap : 0) | (s.clipped ? Clipped : 0)));
    // The colour is stored as 16 bits per channel, so it reads back through `fromRgba64` without
    // loss.
    out.integer(quint64(s.color.rgba64()));
    out.integer(qint32(s.alignment.toInt()));
    out.margins(s.gaps);
    out.real(s.lineSpacing);
}

ReportTextStyle readStyle(Reader& in) {
    ReportTextStyle s;
    s.fontFamily = in.text();
    s.fontSize = in.real(kMaxFontSize);
    // A zero or negative font size passes the magnitude check, so it is refused here.
    if (s.fontSize <= 0)
        throw DamagedFile("a font size is out of range");
    const quint8 flags = in.integer<quint8>();
    // An unknown bit, such as 32, is refused, so whatever is loaded saves back as the same bytes.
    if (flags & ~kAllStyleFlags)
        throw DamagedFile("a text style is unknown");
    s.bold = flags & Bold;
    s.italic = flags & Italic;
    s.underline = flags & Underline;
    s.wordWrap = flags & WordWrap;
    s.clipped = flags & Clipped;
    s.color = QColor::fromRgba64(QRgba64::fromRgba64(in.integer<quint64>()));
    const qint32 alignment = in.integer<qint32>();
    // Only bits inside the horizontal and vertical alignment masks are accepted.
    if (alignment & ~kAlignmentMask)
        throw DamagedFile("a text alignment is unknown");
    s.alignment = Qt::Alignment::fromInt(alignment);
    s.gaps = in.margins();
    s.lineSpacing = in.real(kMaxUnits);
    return s;
}

// The whole text is always written, even when only part of it is shown; version 2 adds the part's
// bounds.
void writePage(Writer& out, const PreparedPage& page, quint32 version) {
    out.real(page.size.width());
    out.real(page.size.height());
    out.margins(page.margins);
    out.integer(quint32(page.objects.size()));
    for (const PreparedObject& o : page.objects) {
        out.rect(o.rect);
        out.real(o.textOffset);
        out.integer(o.style);
        out.text(o.text);
        if (version >= 2) {
            out.integer(quint32(o.shownStart));
            // An end of -1, meaning "to the end", is written as kToTheEnd.
            out.integer(o.shownEnd < 0 ? kToTheEnd : quint32(o.shownEnd));
        }
    }
}

// True when a part starting or ending at `at` would split a character in two.
bool splitsPair(const QString& text, qsizetype at) {
    // If a surrogate pair sits at indexes 3 and 4, position 4 splits it; positions 0 and size
    // never split anything.
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

void readShownPart(Reader& in, PreparedObject& o) {
    const quint32 start = in.integer<quint32>();
    const quint32 end = in.integer<quint32>();
    const qsizetype size = o.text.size();
    // With a 10-character text, start 4 and end 12 is refused, while end kToTheEnd is accepted for
    // any start up to 10.
    if (qsizetype(start) > size || splitsPair(o.text, start) ||
        (end != kToTheEnd && (end < start || qsizetype(end) > size || splitsPair(o.text, end))))
        throw DamagedFile("a text object shows a part its text does not have");
    o.shownStart = start;
    o.shownEnd = end == kToTheEnd ? -1 : qsizetype(end);
}

PreparedPage readPage(Reader& in, const std::vector<quint16>& styleMap, quint32 version) {
    PreparedPage page;
    const double width = in.real(kMaxUnits);
    const double height = in.real(kMaxUnits);
    // Width and height must be positive; margins are only checked for magnitude.
    if (width <= 0 || height <= 0)
        throw DamagedFile("a page size is out of range");
    page.size = QSizeF(width, height);
    page.margins = in.margins();
    const quint32 objects = in.count(kMinObjectBytes);
    // The reserve is bounded, because `count` already checked the object count against the
    // remaining bytes.
    page.objects.reserve(objects);
    for (quint32 i = 0; i < objects; ++i) {
        PreparedObject o;
        o.rect = in.rect();
        o.textOffset = in.real(kMaxUnits);
        const quint16 style = in.integer<quint16>();
        // The style index is checked against the file's own table and then mapped to the report's
        // index.
        if (style >= styleMap.size())
            throw DamagedFile("a text object names a style the file does not have");
        o.style = styleMap[style];
        o.text = in.text();
        if (version >= 2)
            readShownPart(in, o);
        page.objects.push_back(std::move(o));
    }
    return page;
}

QString describeFailure(const QString& what, const char* reason) {
    // Messages read "what: reason".
    return QStringLiteral("%1: %2").arg(what, QString::fromUtf8(reason));
}

} // namespace

QString PreparedReportFile::withExtension(const QString& fileName) {
    return TextRules::withExtension(fileName, QLatin1String(".fp3"));
}

void PreparedReportFile::write(const PreparedReport& report, QIODevice& device) {
    Writer out(device);
    out.raw(kMagic, sizeof kMagic);
    // Writing version 1 when nothing is partial keeps read's final check true for every saved
    // report.
    const quint32 version = report.hasPartialTexts() ? kVersion : 1;
    out.integer(version);
    // Styles are written in table order, so index i in the file is index i in the report.
    out.integer(quint32(report.styles().size()));
    for (const ReportTextStyle& style : report.styles())
        writeStyle(out, style);
    out.integer(quint32(report.pageCount()));
    // The header is flushed first and then each page after it is encoded, so the buffer never
    // holds more than one page.
    out.flush();
    for (int i = 0; i < report.pageCount(); ++i) {
        // page() can throw when the page file cannot be read back; save catches this like a write
        // failure.
        writePage(out, *report.page(i), version);
        out.flush();
    }
}

bool PreparedReportFile::save(const PreparedReport& report, const QString& fileName, QString* error) {
    // Written beside the target and renamed over it, so a failure never
    // leaves half a report under the user's name.
    QSaveFile file(fileName);
    try {
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        write(report, file);
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& e) {
        // `cancelWriting` discards the side file, which leaves any existing file under that name
        // untouched.
        file.cancelWriting();
        if (error)
            *error = describeFailure(QStringLiteral("Cannot save the report to %1").arg(fileName), e.what());
        return false;
    }
    return true;
}

std::unique_ptr<PreparedReport> PreparedReportFile::read(QIODevice& device, QString* error) {
    Reader in(device);
    try {
        // A file shorter than the magic gets the header message rather than the "ends too early"
        // one.
        if (in.left() < qint64(sizeof kMagic) || in.raw(sizeof kMagic) != QByteArray(kMagic, sizeof kMagic))
            throw DamagedFile("its header is not that of a saved report");
        const quint32 version = in.integer<quint32>();
        // Versions 0 and anything above kVersion are refused.
        if (version < 1 || version > kVersion)
            throw DamagedFile("format version " + std::to_string(version) + " is unknown to this program");
        auto report = std::make_unique<PreparedReport>();
        // The limit matches addStyle's quint16 range.
        const quint32 styles = in.count(kMinStyleBytes, std::numeric_limits<quint16>::max());
        std::vector<quint16> styleMap;
        styleMap.reserve(styles);
        for (quint32 i = 0; i < styles; ++i) {
            styleMap.push_back(report->addStyle(readStyle(in)));
            // Saved tables never repeat a style; a repeat would not save back the same.
            if (styleMap.back() != i)
                throw DamagedFile("a text style appears twice");
        }
        const quint32 pages = in.count(kMinPageBytes);
        for (quint32 i = 0; i < pages; ++i)
            report->appendPage(readPage(in, styleMap, version));
        // Bytes left after the last page are refused.
        if (in.left() != 0)
            throw DamagedFile("there are stray bytes after the last page");
        // Such a report is always saved as version 1; reading it from version 2 would not save back the same.
        if (version >= 2 && !report->hasPartialTexts())
            throw DamagedFile("version 2 holds no partial text");
        return report;
    } catch (const DamagedFile& e) {
        if (error)
            *error = describeFailure(QStringLiteral("The file is damaged or not a saved report"), e.what());
    } catch (const std::exception& e) {
        if (error)
            *error = describeFailure(QStringLiteral("The report cannot be opened"), e.what());
    }
    // Every failure returns null, with the message set when `error` is given.
    return nullptr;
}

std::unique_ptr<PreparedReport> PreparedReportFile::load(const QString& fileName, QString* error) {
    QFile file(fileName);
    // An unopenable file gets its own message instead of going through read's damage check.
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot open %1: %2").arg(fileName, file.errorString());
        return nullptr;
    }
    return read(file, error);
}
