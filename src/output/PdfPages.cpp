/*
 * Paints straight into a PDF file. PdfEngine, a QPaintEngine, turns drawing calls into content
 * operators in the current page's string. Pages, images, repeated shapes, held forms and fonts
 * become numbered objects passed to PdfWriting, which compresses, hashes and writes them on a
 * thread of its own. Fonts with TrueType outlines are embedded as subsets; other fonts get
 * invisible text for copying, with their glyphs drawn as outlines or pictures where they can be.
 * PdfPages is the paint device owning the engine: its draw helpers use the engine's own paths when
 * the painter paints with it, and QPainter's otherwise.
 */
#include "output/PdfPages.h"

#include "backup/FileHash.h"
#include "output/FontKey.h"
#include "output/FontTables.h"
#include "output/WriteBehind.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QImageReader>
#include <QPageLayout>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Pixels of the pages' coordinates, a 96 dpi screen's, in points.
constexpr double kPointsPerPixel = 72.0 / 96.0;
// Streams are compressed for speed more than for size: a page's text
// compresses well at any level.
constexpr int kDeflateLevel = 1;
// Objects fixed in advance: the catalog, the page tree and the resources every page shares.
constexpr int kCatalog = 1, kPageTree = 2, kResources = 3;

// A page's content is written to a std::string: appended to some ten
// million times, where a QByteArray takes several times as long each time.
std::string& operator+=(std::string& out, const QByteArray& bytes) {
    // Appends the raw bytes, with no terminating zero and no conversion.
    return out.append(bytes.constData(), size_t(bytes.size()));
}

// To three decimals, without trailing zeros, rounded half away from zero.
// Written some ten million times for a long conversation.
template <class Bytes> void appendNumber(Bytes& out, double value) {
    if (!(std::abs(value) <= 1e12)) // not a number, infinite, or far out of the page
        value = 0;
    // The value is rounded once to whole thousandths. -2.5004 gives 2500, so fraction 500 keeps
    // one digit and the result is -2.5; 3.14159 gives 3142, written 3.142.
    const auto thousandths = std::uint64_t(std::abs(value) * 1000 + 0.5);
    char buffer[32];
    char* const end = buffer + sizeof buffer;
    char* at = end;
    const auto fraction = unsigned(thousandths % 1000);
    if (fraction != 0) {
        const char digits[3] = {char('0' + fraction / 100), char('0' + fraction / 10 % 10),
                                char('0' + fraction % 10)};
        // Trailing zeros are dropped: fraction 500 keeps "5", 250 keeps "25", and 125 keeps all
        // three digits.
        const int kept = fraction % 10 != 0 ? 3 : fraction % 100 != 0 ? 2 : 1;
        at -= kept;
        std::memcpy(at, digits, size_t(kept));
        *--at = '.';
    }
    std::uint64_t whole = thousandths / 1000;
    do {
        *--at = char('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    // A negative value that rounds to zero, such as -0.0004, is written "0", never "-0".
    if (value < 0 && thousandths != 0)
        *--at = '-';
    out.append(at, end - at);
}

template <class Bytes> void appendInt(Bytes& out, long long value) {
    char buffer[24];
    // Twenty-four characters hold any long long, sign included.
    const std::to_chars_result made = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, made.ptr - buffer);
}

// Numbers separated by spaces, each followed by one.
template <class Bytes, class... Numbers> void appendNumbers(Bytes& out, Numbers... numbers) {
    ((appendNumber(out, double(numbers)), out += ' '), ...);
}

template <class Bytes> void appendHex2(Bytes& out, unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    // High nibble first: 0x3A gives "3A".
    const char hex[2] = {digits[(value >> 4) & 15], digits[value & 15]};
    out.append(hex, 2);
}

template <class Bytes> void appendHex4(Bytes& out, unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    // Only the low 16 bits are written, most significant nibble first: 0x41 gives "0041".
    const char hex[4] = {digits[(value >> 12) & 15], digits[(value >> 8) & 15], digits[(value >> 4) & 15],
                         digits[value & 15]};
    out.append(hex, 4);
}

void appendUtf16Hex(QByteArray& out, const QString& text) {
    // Each UTF-16 code unit becomes four digits, so a character beyond U+FFFF is written as its
    // surrogate pair, as PDF text strings and ToUnicode maps take it.
    for (const QChar c : text)
        appendHex4(out, c.unicode());
}

// What remains after those four bytes is a zlib stream, which is what a FlateDecode filter reads.
QByteArray deflated(const QByteArray& data) {
    // qCompress puts the length in four bytes before the zlib stream.
    return qCompress(data, kDeflateLevel).sliced(4);
}

// Writes a document's bytes in order on a thread of its own while the next
// pages are painted: streams are compressed there, every byte is hashed on
// its way (the file's SHA-256 without reading it again), and where each
// object starts is noted for the table at the end. A few megabytes at most
// wait for it.
class PdfWriting {
public:
    // The thread starts in the initializer list; m_thread is declared last, so run() sees every
    // other member already built.
    explicit PdfWriting(QIODevice& out) : m_out(out), m_thread([this] { run(); }) {}
    // Stopping lets run() write every job still queued and flush its buffer before the thread is
    // joined.
    ~PdfWriting() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    PdfWriting(const PdfWriting&) = delete;
    PdfWriting& operator=(const PdfWriting&) = delete;

    // `bytes` as they are; the object `object`, when not 0, starts with them.
    void put(int object, QByteArray bytes) { queue({object, {}, std::move(bytes), false, false}); }
    // The stream object `id`: `dictionary` without its length, `data`
    // deflated first when `deflate`.
    void putStream(int id, QByteArray dictionary, QByteArray data, bool deflate) {
        queue({id, std::move(dictionary), std::move(data), true, deflate});
    }
    // Waits until everything put is written.
    void wait() {
        // m_flushing asks run() to flush its buffer once the queue is empty. run() clears it only
        // after flushing, so the wait ends only when every byte put has gone to the device or
        // failed.
        std::unique_lock lock(m_lock);
        m_flushing = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy && !m_flushing; });
    }
    bool failed() const { return m_failed.load(); }
    // Why writing failed, as the device said when it did; empty while all
    // is well. Waits until everything put is written.
    QString failure() {
        // Waiting first lets a failure in bytes still queued or buffered show up here.
        wait();
        std::lock_guard lock(m_lock);
        return m_failure;
    }
    // After wait(): the bytes written, and where the object `id` starts (-1: nowhere).
    qint64 written() const { return m_written; }
    qint64 offsetOf(int id) const {
        // Object numbers start at 1. Id 0 wraps to the largest size_t and, like ids never written,
        // gives -1.
        return size_t(id - 1) < m_offsets.size() ? m_offsets[size_t(id - 1)] : -1;
    }
    // After wait(), once.
    std::string sha256() { return m_hash.hex(); }

private:
    struct Job {
        int object;
        QByteArray dictionary;
        QByteArray data;
        bool stream;
        bool deflate;
    };
    // Producers block in queue() while this many data bytes wait. An empty queue always takes one
    // more job, so a single stream larger than this still gets in.
    static constexpr qsizetype kMostWaiting = 8 * 1024 * 1024;
    static constexpr size_t kBlock = 256 * 1024;

    void queue(Job job) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_waiting < kMostWaiting || m_jobs.empty(); });
        // Only the data bytes count toward the limit, not the dictionary.
        m_waiting += job.data.size();
        m_jobs.push_back(std::move(job));
        lock.unlock();
        m_changed.notify_all();
    }
    void run() {
        for (;;) {
            std::unique_lock lock(m_lock);
            // Woken by a new job, a stop or a wait(). Jobs still queued are written before a stop
            // or a flush is acted on.
            m_changed.wait(lock, [this] { return m_stop || m_flushing || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                // All put is in the buffer: to the device with it.
                const bool stop = m_stop;
                lock.unlock();
                flush();
                if (stop)
                    return;
                lock.lock();
                // Cleared only after the flush, so wait() cannot return while bytes sit in the
                // buffer.
                m_flushing = false;
                lock.unlock();
                m_changed.notify_all();
                continue;
            }
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // The job is off the queue but not yet written; m_busy keeps wait() from taking the
            // writer for idle meanwhile.
            m_busy = true;
            lock.unlock();
            const qsizetype size = job.data.size();
            write(job);
            lock.lock();
            // Releasing the job's size lets a queue() blocked on kMostWaiting go on.
            m_waiting -= size;
            m_busy = false;
            lock.unlock();
            m_changed.notify_all();
        }
    }
    void write(Job& job) {
        if (job.object > 0) {
            // The table grows on demand, with -1 for numbers not yet written. Reserved objects
            // that are never written stay -1 and become free entries in finish().
            if (m_offsets.size() < size_t(job.object))
                m_offsets.resize(size_t(job.object), -1);
            // The offset is the count of bytes written before this job, which is where its "N 0
            // obj" starts.
            m_offsets[size_t(job.object - 1)] = m_written;
        }
        if (!job.stream) {
            write(job.data);
            return;
        }
        // Compressing here, on the writing thread, keeps the painting thread going. The /Length is
        // known only afterwards, so the stream's header is made here too.
        const QByteArray data = job.deflate ? deflated(job.data) : std::move(job.data);
        QByteArray start = QByteArray::number(job.object) + " 0 obj\n<<" + job.dictionary + "/Length ";
        start += QByteArray::number(data.size());
        write(start + ">>\nstream\n");
        write(data);
        write("\nendstream\nendobj\n");
    }
    // The bytes go to the device in blocks: a small write the device keeps
    // and fails later would not say why.
    void write(const QByteArray& bytes) {
        // Every byte is hashed and counted in file order before buffering, so m_hash and m_written
        // include the bytes still waiting in m_buffer.
        m_hash.add(bytes.constData(), size_t(bytes.size()));
        m_written += bytes.size();
        m_buffer.append(bytes.constData(), size_t(bytes.size()));
        if (m_buffer.size() >= kBlock)
            flush();
    }
    void flush() {
        // After a failure, buffered bytes are dropped without writing, and the first reason is
        // kept.
        if (!m_failed.load() && !m_buffer.empty()) {
            // writeAll() gives an empty string on success and the device's reason otherwise.
            if (QString why = writeAll(m_out, m_buffer.data(), qint64(m_buffer.size())); !why.isEmpty()) {
                std::lock_guard lock(m_lock);
                m_failure = std::move(why);
                m_failed.store(true);
            }
        }
        m_buffer.clear();
    }

    QIODevice& m_out;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    qsizetype m_waiting = 0; // bytes of the jobs not yet written
    bool m_busy = false;     // a job taken is being written
    bool m_stop = false;
    bool m_flushing = false; // wait() asks for everything put on the device
    std::atomic<bool> m_failed{false};
    QString m_failure; // under m_lock
    // The writing thread's own until wait() has returned.
    qint64 m_written = 0;
    std::vector<qint64> m_offsets;
    Sha256 m_hash;
    std::string m_buffer; // written, not yet on the device
    std::thread m_thread; // last: it starts once the rest is made
};

// The character of each glyph that one stands for in the font's own map,
// the lowest where several do: what a reader copies for it.
std::vector<char32_t> charactersOfGlyphs(const QByteArray& cmap, int glyphs) {
    // Indexed by glyph; 0 means no character is known for that glyph.
    std::vector<char32_t> characters(size_t(std::max(glyphs, 0)), 0);
    const auto set = [&](char32_t c, quint32 glyph) {
        // Control characters map to the space or nothing in many fonts, and
        // characters for private use to what the font means by them: never
        // what a reader should copy.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xE000 && c < 0xF900) || c >= 0xF0000)
            return;
        // Glyph 0 never gets a character. Where several characters map to one glyph, the lowest
        // wins: with U+0041 and U+0391 both on glyph 36, glyph 36 keeps U+0041.
        if (glyph > 0 && glyph < characters.size() && (characters[glyph] == 0 || c < characters[glyph]))
            characters[glyph] = c;
    };
    // The cmap header holds the number of encoding records at offset 2. Each 8-byte record from
    // offset 4 gives the platform, the encoding and the subtable's offset; a subtable's first
    // field is its format.
    const int tables = be16(cmap, 2);
    qsizetype format4 = -1, format12 = -1;
    for (int i = 0; i < tables; ++i) {
        const quint16 platform = be16(cmap, 4 + i * 8), encoding = be16(cmap, 6 + i * 8);
        const qsizetype at = be32(cmap, 8 + i * 8);
        const quint16 format = be16(cmap, at);
        // Platform 0, or platform 3 with encoding 1 or 10, maps Unicode characters. The first
        // format 4 subtable and the first format 12 subtable among these are kept.
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (unicode && format == 4 && format4 < 0)
            format4 = at;
        if (unicode && format == 12 && format12 < 0)
            format12 = at;
    }
    // Format 12 is preferred: its 32-bit groups reach characters beyond U+FFFF, which format 4
    // cannot hold.
    if (format12 >= 0) {
        const quint32 groups = be32(cmap, format12 + 12);
        // Each group is 12 bytes, starting at offset 16: first character, last character, first
        // glyph. A group that runs past the table's end stops the loop.
        for (quint32 g = 0; g < groups && format12 + 16 + qsizetype(g) * 12 + 12 <= cmap.size(); ++g) {
            const qsizetype at = format12 + 16 + qsizetype(g) * 12;
            const quint32 first = be32(cmap, at), last = be32(cmap, at + 4), glyph = be32(cmap, at + 8);
            // Characters run consecutively onto glyphs: a group from 0x41 to 0x43 starting at
            // glyph 36 gives glyphs 36, 37 and 38. Glyphs past the font's count end the group.
            for (quint32 c = first; c <= last && c < 0x110000 && c - first + glyph < characters.size(); ++c)
                set(char32_t(c), glyph + (c - first));
        }
    } else if (format4 >= 0) {
        // Format 4 stores segCountX2 at offset 6. Then come endCode at 14, a two-byte pad,
        // startCode, idDelta and idRangeOffset, each holding segCount entries of two bytes.
        const int segments = be16(cmap, format4 + 6) / 2;
        const qsizetype ends = format4 + 14, starts = ends + segments * 2 + 2, deltas = starts + segments * 2,
                        offsets = deltas + segments * 2;
        for (int s = 0; s < segments; ++s) {
            const quint16 first = be16(cmap, starts + s * 2), last = be16(cmap, ends + s * 2);
            const quint16 delta = be16(cmap, deltas + s * 2), offset = be16(cmap, offsets + s * 2);
            // The segment ending at 0xFFFF only closes the table and maps nothing.
            for (quint32 c = first; c <= last && c != 0xFFFF; ++c) {
                quint32 glyph = 0;
                // idDelta is added modulo 65536: character 0x41 with delta 0xFFE3 (that is, -29)
                // gives glyph 36.
                if (offset == 0)
                    glyph = quint16(c + delta);
                else {
                    // A non-zero idRangeOffset counts bytes from its own entry to the glyph for
                    // the segment's first character. A glyph 0 found there stays 0; any other
                    // glyph also gets the delta.
                    glyph = be16(cmap, offsets + s * 2 + offset + (c - first) * 2);
                    if (glyph != 0)
                        glyph = quint16(glyph + delta);
                }
                set(char32_t(c), glyph);
            }
        }
    }
    return characters;
}

// A TrueType font with the outlines of `used` glyphs alone (and of the
// glyphs they are made of), every other glyph empty: the glyph numbers stay.
QByteArray subsetTrueType(const QRawFont& font, std::vector<bool> used) {
    // used is taken by value: the parts of composite glyphs are added to this copy only.
    const QByteArray head = font.fontTable("head"), maxp = font.fontTable("maxp");
    const QByteArray loca = font.fontTable("loca"), glyf = font.fontTable("glyf");
    // indexToLocFormat sits at offset 50 of head: 1 means 32-bit loca offsets, anything else
    // 16-bit offsets stored halved.
    const bool longOffsets = be16(head, 50) == 1;
    // The count is that of maxp (offset 4), capped by used's size so that every index into used
    // stays in range.
    const int glyphs = int(std::min<size_t>(be16(maxp, 4), used.size()));
    const auto range = [&](int glyph) -> std::pair<qsizetype, qsizetype> {
        const qsizetype from = longOffsets ? be32(loca, glyph * 4) : qsizetype(be16(loca, glyph * 2)) * 2;
        const qsizetype to =
            longOffsets ? be32(loca, (glyph + 1) * 4) : qsizetype(be16(loca, (glyph + 1) * 2)) * 2;
        // An entry that is empty, reversed or past glyf's end gives an empty range: the glyph is
        // written with no outline.
        return to > from && to <= glyf.size() ? std::make_pair(from, to) : std::make_pair(from, from);
    };
    // Glyph 0, drawn for missing characters, is always kept.
    used[0] = true;
    // The parts of composite glyphs, which may be composite themselves.
    std::vector<int> pending;
    for (int g = 0; g < glyphs; ++g)
        if (used[g])
            pending.push_back(g);
    while (!pending.empty()) {
        const auto [from, to] = range(pending.back());
        pending.pop_back();
        // Only composite glyphs are walked: a negative numberOfContours at the glyph's start marks
        // one, and its components begin after the 10-byte header.
        if (to - from < 10 || qint16(be16(glyf, from)) >= 0)
            continue;
        qsizetype at = from + 10;
        // flags starts at 0x20 (more components), so the first component is read. Each component
        // is flags and a glyph index, then arguments of 4 bytes with 0x1 or 2 bytes without, then
        // a scale of 2 bytes (0x8), 4 bytes (0x40) or 8 bytes (0x80). Flags 0x0021 thus take 8
        // bytes in all and say that another component follows.
        for (quint16 flags = 0x20; (flags & 0x20) && at + 4 <= to;) {
            flags = be16(glyf, at);
            const quint16 part = be16(glyf, at + 2);
            if (part < glyphs && !used[part]) {
                used[part] = true;
                pending.push_back(part);
            }
            at += 4 + ((flags & 0x1) ? 4 : 2) +
                  ((flags & 0x8)    ? 2
                   : (flags & 0x40) ? 4
                   : (flags & 0x80) ? 8
                                    : 0);
        }
    }
    QByteArray newGlyf, newLoca;
    for (int g = 0; g < glyphs; ++g) {
        // Every glyph gets a loca entry. An unused glyph gets the same offset as the next one, so
        // it is empty and all glyph numbers stay the same.
        appendBe32(newLoca, quint32(newGlyf.size()));
        if (!used[g])
            continue;
        const auto [from, to] = range(g);
        newGlyf.append(glyf.constData() + from, to - from);
        // Padding to 4 bytes keeps each glyph's start aligned.
        while (newGlyf.size() % 4)
            newGlyf.append('\0');
    }
    // The final entry ends the last glyph, so loca has one more entry than there are glyphs.
    appendBe32(newLoca, quint32(newGlyf.size()));
    QByteArray newHead = head;
    if (newHead.size() >= 54) {
        putBe16(newHead, 8, 0); // the whole file's checksum: left out, as readers ignore it
        putBe16(newHead, 10, 0);
        // indexToLocFormat becomes 1, since the new loca holds 32-bit offsets.
        putBe16(newHead, 50, 1);
    }
    FontTables tables{
        {tag("head"), newHead}, {tag("loca"), newLoca}, {tag("glyf"), newGlyf}, {tag("maxp"), maxp}};
    // Metrics and hinting tables are copied when the font has them; every other table is left out
    // of the subset.
    for (const char* name : {"hhea", "hmtx", "cvt ", "fpgm", "prep"}) {
        const QByteArray table = font.fontTable(name);
        if (!table.isEmpty())
            tables[tag(name)] = table;
    }
    return fontFile(tables);
}

// The size and colour components of a JPEG that a reader shows as it is:
// baseline, extended or progressive, of 8 bits, in grey or colour.
struct JpegFrame {
    QSize size;
    int components;
};

// Walks the marker segments after the start-of-image marker FF D8 until it meets a start-of-frame
// segment. Anything else first, or a byte that is not a marker, gives nothing.
std::optional<JpegFrame> jpegFrame(const QByteArray& bytes) {
    if (bytes.size() < 4 || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8)
        return std::nullopt;
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        if (quint8(bytes[at]) != 0xFF)
            return std::nullopt;
        const quint8 marker = quint8(bytes[at + 1]);
        // An FF after FF is fill: moving on one byte reads the marker again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // TEM and RST0 to RST7 stand alone, with no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt; // no frame before the image data
        // Start-of-frame markers are C0 to CF, except C4, C8 and CC. Only C0 to C2 with 8-bit
        // precision (byte 4) are taken, with height and width following as 16-bit values.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (marker > 0xC2 || at + 10 > bytes.size() || quint8(bytes[at + 4]) != 8)
                return std::nullopt;
            const int components = quint8(bytes[at + 9]);
            const QSize size(be16(bytes, at + 7), be16(bytes, at + 5));
            if ((components != 1 && components != 3) || size.isEmpty())
                return std::nullopt;
            return JpegFrame{size, components};
        }
        // Other segments are skipped by their length, which counts its own two bytes but not the
        // marker: a length of 16 moves 18 bytes on.
        at += 2 + be16(bytes, at + 2);
    }
    return std::nullopt;
}

// A glyph's characters for a reader, as UTF-16 in hexadecimal.
QByteArray unicodeHex(char32_t c) {
    QByteArray hex;
    appendUtf16Hex(hex, QString::fromUcs4(&c, 1));
    return hex;
}

// Maps each font code to its character, so readers can copy text. Codes go in blocks of 100, the
// most a bfchar block may hold, so 250 codes make blocks of 100, 100 and 50.
QByteArray toUnicodeCMap(const std::vector<std::pair<unsigned, char32_t>>& codes, bool oneByte) {
    QByteArray map = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                     "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                     "1 begincodespacerange\n";
    // One-byte codes serve the Type 3 sets, whose codes run from 0 to 255; two-byte codes serve
    // glyph numbers under Identity-H.
    map += oneByte ? "<00> <FF>\n" : "<0000> <FFFF>\n";
    map += "endcodespacerange\n";
    for (size_t i = 0; i < codes.size(); i += 100) {
        const size_t n = std::min<size_t>(100, codes.size() - i);
        appendInt(map, qint64(n));
        map += " beginbfchar\n";
        for (size_t k = i; k < i + n; ++k) {
            map += '<';
            // One-byte codes are written as two lowercase hex digits, zero-padded: code 7 gives
            // <07>.
            if (oneByte)
                map += QByteArray::number(codes[k].first, 16).rightJustified(2, '0');
            else
                appendHex4(map, codes[k].first);
            map += "> <" + unicodeHex(codes[k].second) + ">\n";
        }
        map += "endbfchar\n";
    }
    map += "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    return map;
}

// A name that PDF takes as it is.
QByteArray pdfName(const QString& text) {
    // Keeps only ASCII letters, digits and hyphens, so the name needs no escaping. "My Font" +
    // "Bold Italic" gives "MyFontBoldItalic", and a name with none of these characters becomes
    // "Font".
    QByteArray name;
    for (const QChar c : text) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-'))
            name += char(c.unicode());
    }
    return name.isEmpty() ? QByteArray("Font") : name;
}

QByteArray pdfString(const QString& text) {
    // A text string written in hex: the byte order mark FE FF, then big-endian UTF-16 code units.
    QByteArray out = "<FEFF";
    appendUtf16Hex(out, text);
    return out + '>';
}

} // namespace

// A font as the document holds it, from the first of its sizes drawn.
struct PdfFont {
    QRawFont raw;
    QByteArray name;
    int id = 0;            // the font object (Type 0) of a TrueType font
    bool trueType = false; // its glyphs are embedded; else drawn as outlines (or pictures)
    bool pictures = false; // its glyphs are drawn as pictures (drawnAsPictures())
    bool outlines = false; // without TrueType glyphs, its glyphs are shapes to draw
    // Font units per em, read from head; the advances are in these units.
    int unitsPerEm = 1000;
    std::vector<quint16> advances;
    std::vector<char32_t> characters;
    // Glyphs drawn so far, by glyph number. They decide the subset's outlines and the widths
    // written.
    std::vector<bool> used;
    // Without TrueType glyphs: an invisible font of 256 codes at most for
    // each set of glyphs, so that a reader still has the characters.
    struct Codes {
        int id;
        std::vector<quint32> glyphs;
        std::vector<qreal> widths; // in thousandths of the size
    };
    std::vector<Codes> sets;
    // For fonts without TrueType glyphs: each glyph's set index and its code within that set,
    // given on first use.
    std::unordered_map<quint32, std::pair<int, int>> codeOf; // glyph -> (set, code)
    QHash<quint32, QPainterPath> shapes;                     // at unitsPerEm pixels

    qreal advance(quint32 glyph, qreal size) const {
        // Example: 1229 units at size 12, with 2048 units per em, is 7.2 pixels. A glyph past the
        // table has no advance.
        return glyph < advances.size() ? advances[glyph] * size / unitsPerEm : 0;
    }
};

class PdfEngine : public QPaintEngine {
public:
    // A type of its own lets PdfPages tell this engine from any other before casting.
    static constexpr Type kType = Type(User + 41);

    PdfEngine(QIODevice& out, const QString& creator, QSizeF page, QRectF content)
        : QPaintEngine(AllFeatures), m_writing(out), m_creator(creator), m_pageSize(page),
          m_content(content) {
        write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        // Reserves objects 1 to 3 before any other, so the catalog, the page tree and the shared
        // resources keep the fixed numbers that pages refer to.
        for (int i = 0; i < kResources; ++i)
            reserve();
        startPage();
    }

    // QPaintEngine
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return kType; }
    void updateState(const QPaintEngineState& state) override;
    void drawPath(const QPainterPath& path) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawRects(const QRectF* rects, int count) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& source) override {
        drawImage(r, pixmap.toImage(), source, Qt::AutoColor);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags) override;
    void drawTextItem(const QPointF& p, const QTextItem& item) override;

    // Brings the painter's state over: it gives it only with what it draws.
    void sync(QPainter& painter) {
        // Drawing an empty rectangle makes QPainter hand its pending state to updateState(). With
        // m_syncing set, drawRects() writes nothing for it.
        m_syncing = true;
        const QRectF none;
        painter.drawRects(&none, 1);
        m_syncing = false;
    }
    // `kept`, when given, holds `layout`: its glyphs are taken once for as
    // long as it is laid out the same.
    void drawLayout(const QTextLayout& layout, const QPointF& position,
                    const std::shared_ptr<const QTextLayout>& kept = {});
    void drawWords(const WordLayout& layout, const QPointF& position);
    void drawLine(const QRectF& rect, int flags, const QString& text, const QFont& font,
                  Qt::LayoutDirection direction);
    // Set through PdfPages::setGlyphPictures(). While it is empty, fonts drawn as pictures get
    // only their invisible text.
    GlyphPicture glyphPictures;

    bool newPage() {
        endPage();
        startPage();
        // False once the writing thread has failed, so the caller can stop painting.
        return !m_writing.failed();
    }
    void holdLate() {
        // The form goes under the clip in force. Its content comes later from paintLate(), by the
        // index lateCount() - 1 had when the form was held.
        applyClip();
        const int id = reserve();
        m_late.push_back(id);
        useXObject(id);
        *m_stream += "/X" + QByteArray::number(id) + " Do\n";
    }
    int lateCount() const { return int(m_late.size()); }
    std::string sha256() { return m_writing.sha256(); }
    QString failure() { return m_writing.failure(); }
    void paintLate(QPainter& painter, int index, const std::function<void(QPainter&)>& paint);
    bool finish();
    QImage jpegStandIn(const QByteArray& bytes, QSize shown) {
        // Returns a blank one-bit image of the shown size, at least 1 by 1. Its cacheKey files the
        // JPEG bytes, which imageObject() embeds in place of the image's pixels when it is drawn.
        QImage standIn(shown.expandedTo(QSize(1, 1)), QImage::Format_Mono);
        m_jpegs.emplace(standIn.cacheKey(), bytes);
        return standIn;
    }

private:
    struct Clip {
        bool on = false;
        bool isRect = true;
        QRectF rect;
        QPainterPath path;
    };

    // Object numbers count from 1; after the constructor, the first free number is 4.
    int reserve() { return ++m_objects; }
    void write(const QByteArray& bytes) { m_writing.put(0, bytes); }
    void object(int id, const QByteArray& body) {
        // Passing the id lets PdfWriting note the object's offset for the cross-reference table.
        m_writing.put(id, QByteArray::number(id) + " 0 obj\n" + body + "\nendobj\n");
    }
    // A stream object: `dictionary` without its length, `data` deflated
    // first when `deflate` (the dictionary saying so), else as it is.
    void stream(int id, const QByteArray& dictionary, QByteArray data, bool deflate = false) {
        m_writing.putStream(id, dictionary, std::move(data), deflate);
    }

    void startPage() {
        m_page.clear();
        m_stream = &m_page;
        // The pixels of the content, downwards from its top left corner.
        appendNumbers(m_page, kPointsPerPixel, 0, 0, -kPointsPerPixel, m_content.left(),
                      m_pageSize.height() - m_content.top());
        // The cm scales pixels by 0.75 and flips y: the pixel (100, 100) lands 75 points right of
        // the content's left edge and 75 points below its top.
        m_page += "cm\n";
        // A new page starts with no clip and with no colour, width, dash or alpha known, so the
        // first setters write theirs again.
        m_appliedClip = false;
        forgetGraphicsState();
    }
    void endPage() {
        // Closes the q that an applied clip opened, so the page's q and Q operators balance.
        if (m_appliedClip)
            m_page += "Q\n";
        // Compressed on the writing thread while the next page is painted.
        const int contents = reserve();
        stream(contents, "/Filter/FlateDecode", QByteArray(m_page.data(), qsizetype(m_page.size())), true);
        m_page.clear();
        // The page object refers to its contents, to parent 2 and to resources 3; the last two are
        // written only in finish().
        const int page = reserve();
        QByteArray body = "<</Type/Page/Parent 2 0 R/Resources 3 0 R/MediaBox[0 0 ";
        appendNumbers(body, m_pageSize.width(), m_pageSize.height());
        body += "]/Contents ";
        appendInt(body, contents);
        body += " 0 R>>";
        object(page, body);
        m_pages.push_back(page);
        m_page.clear();
    }
    void forgetGraphicsState() {
        // Invalid colours and -1 values match nothing, so the next setFill(), setStroke(),
        // setPen() or setAlpha() writes its operator again.
        m_fill = m_stroke = QColor();
        m_alphaState = -1;
        m_lineWidth = -1;
        m_dash.clear();
    }

    // Before drawing: the clip the painter has, where the page has another.
    void applyClip() {
        const bool wanted = m_clipEnabled && m_clip.on;
        // Nothing to write when the clip is as already applied: either both are off, or both are
        // on and unchanged since the serial was taken.
        if (wanted == m_appliedClip && (!wanted || m_appliedSerial == m_clipSerial))
            return;
        // A new serial with the same rectangle only updates the serial. Equal clips that are not
        // rectangles are written again.
        if (wanted && m_appliedClip && m_clip.isRect && m_applied.isRect && m_clip.rect == m_applied.rect) {
            m_appliedSerial = m_clipSerial;
            return;
        }
        // A PDF clip can only narrow, so the old one is undone by Q. Q also restores colours,
        // width, dash and alpha, which must then be set again.
        if (m_appliedClip) {
            *m_stream += "Q\n";
            forgetGraphicsState();
            m_appliedClip = false;
        }
        if (!wanted)
            return;
        *m_stream += "q\n";
        if (m_clip.isRect) {
            appendNumbers(*m_stream, m_clip.rect.x(), m_clip.rect.y(), m_clip.rect.width(),
                          m_clip.rect.height());
            *m_stream += "re W n\n";
        } else {
            appendPath(m_clip.path);
            *m_stream += m_clip.path.fillRule() == Qt::OddEvenFill ? "W* n\n" : "W n\n";
        }
        m_appliedClip = true;
        m_applied = m_clip;
        m_appliedSerial = m_clipSerial;
    }
    void setClip(Qt::ClipOperation operation, const QPainterPath& logical, const QRectF* rect) {
        // Every change gets a new serial, even to an equal clip; that is how applyClip() tells it
        // has work to do.
        ++m_clipSerial;
        if (operation == Qt::NoClip) {
            m_clip = Clip();
            return;
        }
        Clip made;
        made.on = true;
        // A rectangle stays a rectangle only under translation and scaling; rotated or sheared, it
        // becomes a mapped path.
        if (rect && m_transform.type() <= QTransform::TxScale) {
            made.rect = m_transform.mapRect(*rect);
            made.path.addRect(made.rect);
        } else {
            made.isRect = false;
            made.path = m_transform.map(logical);
        }
        // Intersecting two rectangles keeps a rectangle; with any path involved, the intersection
        // is computed as a path.
        if (operation == Qt::IntersectClip && m_clip.on) {
            if (m_clip.isRect && made.isRect) {
                made.rect = m_clip.rect.intersected(made.rect);
                made.path = QPainterPath();
                made.path.addRect(made.rect);
            } else {
                made.isRect = false;
                made.path = m_clip.path.intersected(made.path);
            }
        }
        m_clip = made;
    }

    // Writes in page pixels. A curve element is followed by two data elements, its second control
    // point and its end, which are taken with it by i += 2.
    void appendPath(const QPainterPath& path) {
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            switch (e.type) {
            case QPainterPath::MoveToElement:
                appendNumbers(*m_stream, e.x, e.y);
                *m_stream += "m\n";
                break;
            case QPainterPath::LineToElement:
                appendNumbers(*m_stream, e.x, e.y);
                *m_stream += "l\n";
                break;
            case QPainterPath::CurveToElement: {
                const QPainterPath::Element a = path.elementAt(i + 1), b = path.elementAt(i + 2);
                appendNumbers(*m_stream, e.x, e.y, a.x, a.y, b.x, b.y);
                *m_stream += "c\n";
                i += 2;
                break;
            }
            default:
                break;
            }
        }
    }

    void setAlpha(int fill, int stroke) {
        // Fill and stroke alpha make one key: fill 128 and stroke 255 give 33023, written "/A33023
        // gs". writeFonts() later defines that state as ca 128/255 and CA 1.
        const int key = fill * 256 + stroke;
        if (key == m_alphaState)
            return;
        m_alphaState = key;
        if (!m_alphas.contains(key))
            m_alphas.insert(key);
        *m_stream += "/A" + QByteArray::number(key) + " gs\n";
    }
    // Scaled by the painter's opacity: alpha 255 at opacity 0.5 gives 127.
    int alphaOf(const QColor& colour) const { return std::clamp(int(colour.alpha() * m_opacity), 0, 255); }
    void setFill(const QColor& colour) {
        // Written only when the RGB changes; an invalid m_fill, left by forgetGraphicsState(),
        // always causes a write.
        if (colour.rgb() == m_fill.rgb() && m_fill.isValid())
            return;
        m_fill = colour;
        appendNumbers(*m_stream, colour.redF(), colour.greenF(), colour.blueF());
        *m_stream += "rg\n";
    }
    void setStroke(const QColor& colour) {
        if (colour.rgb() == m_stroke.rgb() && m_stroke.isValid())
            return;
        m_stroke = colour;
        appendNumbers(*m_stream, colour.redF(), colour.greenF(), colour.blueF());
        *m_stream += "RG\n";
    }
    qreal scaleOfTransform() const { return std::sqrt(std::abs(m_transform.determinant())); }
    // The pen as the page's stroke; false when it draws nothing.
    bool setPen() {
        if (m_pen.style() == Qt::NoPen || m_pen.brush().style() == Qt::NoBrush)
            return false;
        setStroke(m_pen.color());
        // A cosmetic pen keeps its width in page pixels, at least 1. Other pens scale by the
        // transform's area factor, so width 2 under a scale of 3 becomes 6.
        const qreal width = m_pen.isCosmetic() ? std::max<qreal>(1, m_pen.widthF())
                                               : std::max<qreal>(m_pen.widthF(), 0.01) * scaleOfTransform();
        if (width != m_lineWidth) {
            m_lineWidth = width;
            appendNumber(*m_stream, width);
            *m_stream += " w\n";
        }
        std::string dash = "[";
        if (m_pen.style() != Qt::SolidLine) {
            // Dash lengths are measured in pen widths, as in Qt's pattern: a dash of 4 with width
            // 2.5 is 10 long.
            const qreal unit = std::max<qreal>(width, 1);
            for (const qreal d : m_pen.dashPattern()) {
                appendNumber(dash, d * unit);
                dash += ' ';
            }
        }
        dash += "] 0 d ";
        // Flat, round and square caps map to PDF's 0, 1 and 2. Round joins map to 1, miter joins
        // to 0, and any other join to 2 (bevel).
        const int cap = m_pen.capStyle() == Qt::FlatCap ? 0 : m_pen.capStyle() == Qt::RoundCap ? 1 : 2;
        const int join = m_pen.joinStyle() == Qt::RoundJoin ? 1 : m_pen.joinStyle() == Qt::MiterJoin ? 0 : 2;
        dash += QByteArray::number(cap) + " J " + QByteArray::number(join) + " j\n";
        // Dash, cap and join are written together, and only when any of them differs from what is
        // in force.
        if (dash != m_dash) {
            m_dash = dash;
            *m_stream += dash;
        }
        return true;
    }
    // Only a solid brush fills; any other style, gradients included, paints no fill here.
    bool hasFill() const { return m_brush.style() == Qt::SolidPattern; }

    // Paints `path`, in the page's pixels, with the pen and brush as asked.
    void paintPath(const QPainterPath& path, bool fill, bool stroke) {
        // Drawing done during sync(), only to bring state over, writes nothing.
        if (m_syncing || path.isEmpty())
            return;
        paintShape(fill, stroke, path.fillRule() == Qt::OddEvenFill, [&] { appendPath(path); });
    }
    // Paints the shape `append` writes, with the pen and brush as asked.
    template <class Append> void paintShape(bool fill, bool stroke, bool evenOdd, const Append& append) {
        if (const char* paint = readyToPaint(fill, stroke, evenOdd)) {
            append();
            *m_stream += paint;
        }
    }
    // Sets the pen and brush for a shape; the operator that paints it as
    // asked, or nullptr when nothing would show.
    const char* readyToPaint(bool fill, bool stroke, bool evenOdd) {
        fill = fill && hasFill();
        // The clip goes first, since its Q would otherwise undo a stroke colour and width set just
        // before.
        applyClip();
        stroke = stroke && setPen();
        if (!fill && !stroke)
            return nullptr;
        if (fill)
            setFill(m_brush.color());
        // The part not painted gets alpha 255, so fill-only and stroke-only shapes share states.
        setAlpha(fill ? alphaOf(m_brush.color()) : 255, stroke ? alphaOf(m_pen.color()) : 255);
        // B, f and S paint both fill and stroke, fill only and stroke only; the starred forms use
        // the even-odd rule.
        return fill && stroke ? (evenOdd ? "B*\n" : "B\n") : fill ? (evenOdd ? "f*\n" : "f\n") : "S\n";
    }

public:
    // As the painter draws a rounded rectangle (QPainterPath::addRoundedRect()
    // in absolute sizes: a quarter of an ellipse in each corner, joined by
    // lines), without making the path. A conversation has a few thousand
    // sizes of bubble: each size is written once, as a form that paints it
    // wherever it is drawn, while a few thousand are known.
    void drawRoundedRect(const QRectF& rect, qreal xRadius, qreal yRadius) {
        const char* paint = readyToPaint(true, true, true);
        if (!paint)
            return;
        const QRectF r = rect.normalized();
        // Radii are capped at half the side: a 20 by 10 rectangle with radius 8 gets corners of 8
        // by 5.
        const qreal rx = std::min(xRadius, r.width() / 2), ry = std::min(yRadius, r.height() / 2);
        // Rotated or sheared, the corners are not a scaled copy of one shape, so the path is
        // written mapped point by point.
        if (m_transform.type() > QTransform::TxScale) {
            appendRoundedRect(*m_stream, r, rx, ry, m_transform);
            *m_stream += paint;
            return;
        }
        // In the page's pixels, from the shape's top left corner.
        const QRectF onPage = m_transform.mapRect(r);
        // The shape is drawn from its own top left corner, so one form serves every place where a
        // bubble of that size appears.
        const QRectF shape(0, 0, onPage.width(), onPage.height());
        const qreal shapeRx = rx * std::abs(m_transform.m11()), shapeRy = ry * std::abs(m_transform.m22());
        // Sizes are compared in thousandths of a page pixel: widths of 120.0004 and 120.0001 both
        // give 120000 and share a form.
        const auto thousandths = [](qreal value) { return std::llround(value * 1000); };
        const ShapeKey key{thousandths(shape.width()), thousandths(shape.height()), thousandths(shapeRx),
                           thousandths(shapeRy), paint};
        auto known = m_shapes.find(key);
        if (known == m_shapes.end()) {
            // Past kMostShapes forms, new sizes are written into the page directly.
            if (m_shapes.size() >= kMostShapes) {
                appendRoundedRect(*m_stream, r, rx, ry, m_transform);
                *m_stream += paint;
                return;
            }
            std::string form;
            appendRoundedRect(form, shape, shapeRx, shapeRy, QTransform());
            form += paint;
            const int id = reserve();
            // A very large box keeps the form from clipping what it draws; its resources are the
            // shared object 3.
            stream(id, "/Type/XObject/Subtype/Form/BBox[-100000 -100000 100000 100000]/Resources 3 0 R",
                   QByteArray(form.data(), qsizetype(form.size())));
            useXObject(id);
            known = m_shapes.emplace(key, id).first;
        }
        *m_stream += "q 1 0 0 1 ";
        appendNumbers(*m_stream, onPage.x(), onPage.y());
        *m_stream += "cm /X";
        appendInt(*m_stream, known->second);
        *m_stream += " Do Q\n";
    }

private:
    struct ShapeKey {
        long long width, height, xRadius, yRadius;
        const char* paint; // one of readyToPaint()'s operators
        bool operator==(const ShapeKey&) const = default;
    };
    struct ShapeHash {
        size_t operator()(const ShapeKey& key) const {
            // The paint operator is part of the key, so a filled-and-stroked bubble and a
            // fill-only one of the same size get different forms.
            size_t hash = std::hash<const char*>()(key.paint);
            for (const long long value : {key.width, key.height, key.xRadius, key.yRadius})
                hash = hash * 1000003 ^ std::hash<long long>()(value);
            return hash;
        }
    };
    static constexpr size_t kMostShapes = 4096;
    std::unordered_map<ShapeKey, int, ShapeHash> m_shapes; // each shape's form

    // The path of a rounded rectangle `r` with corners of `rx` by `ry`, its
    // points mapped by `map`.
    template <class Bytes>
    static void appendRoundedRect(Bytes& out, const QRectF& r, qreal rx, qreal ry, const QTransform& map) {
        // Where the ellipses' quarters are one curve each.
        constexpr qreal kKappa = 0.5522847498;
        // Each quarter ellipse is one cubic curve whose control points lie kappa times the radius
        // from its ends: a radius of 10 puts them 5.52 away.
        const qreal kx = rx * kKappa, ky = ry * kKappa;
        const qreal l = r.left(), t = r.top(), right = r.right(), b = r.bottom();
        const auto point = [&](qreal x, qreal y) {
            const QPointF at = map.map(QPointF(x, y));
            appendNumbers(out, at.x(), at.y());
        };
        const auto line = [&](qreal x, qreal y) {
            point(x, y);
            out += "l\n";
        };
        const auto curve = [&](qreal x1, qreal y1, qreal x2, qreal y2, qreal x, qreal y) {
            point(x1, y1);
            point(x2, y2);
            point(x, y);
            out += "c\n";
        };
        // Starts on the left edge below the top left corner and goes round the top, right, bottom
        // and left sides, ending where it began.
        point(l, t + ry);
        out += "m\n";
        curve(l, t + ry - ky, l + rx - kx, t, l + rx, t);
        line(right - rx, t);
        curve(right - rx + kx, t, right, t + ry - ky, right, t + ry);
        line(right, b - ry);
        curve(right, b - ry + ky, right - rx + kx, b, right - rx, b);
        line(l + rx, b);
        curve(l + rx - kx, b, l, b - ry + ky, l, b - ry);
        line(l, t + ry);
    }

private:
    // Fills `path`, in the painter's coordinates, in `colour` whatever the brush.
    void fillPath(const QPainterPath& path, const QColor& colour) {
        // The brush is swapped for the colour and put back afterwards. The path is mapped first,
        // since paintPath() takes page pixels.
        const QBrush brush = std::exchange(m_brush, QBrush(colour));
        paintPath(m_transform.map(path), true, false);
        m_brush = brush;
    }

    PdfFont& fontOf(const QRawFont& raw);
    int imageObject(const QImage& image);
    // Glyph runs, and the text they show where their glyphs do not tell it
    // (a ligature, a joined emoji, a character no font has).
    struct Piece {
        QList<QGlyphRun> runs;
        QString actualText;
    };
    // The glyphs of `line` for `text` from `from` to `to`: in one piece
    // where each glyph tells its characters, else a piece for each word.
    std::vector<Piece> pieces(const QTextLine& line, const QString& text, int from, int to);
    bool tellsItsText(const QList<QGlyphRun>& runs);
    // Draws glyph runs laid out from `origin` (in the painter's coordinates) in `colour`.
    void drawRuns(const Piece& piece, const QPointF& origin, const QColor& colour);
    void writeFonts();

    PdfWriting m_writing;
    QString m_creator;
    QSizeF m_pageSize; // in points
    QRectF m_content;  // in points from the page's top left corner
    int m_objects = 0; // reserved
    std::vector<int> m_pages;
    std::vector<int> m_late;
    std::string m_page;
    std::string* m_stream = &m_page;
    QByteArray m_xobjects; // the names of every picture and form, for the resources
    QSet<int> m_alphas;

    // The painter's state.
    QTransform m_transform;
    QPen m_pen;
    QBrush m_brush;
    qreal m_opacity = 1;
    bool m_clipEnabled = true;
    Clip m_clip;
    int m_clipSerial = 0;
    bool m_syncing = false;
    // What this stream has in force.
    bool m_appliedClip = false;
    Clip m_applied;
    int m_appliedSerial = -1;
    QColor m_fill, m_stroke;
    int m_alphaState = -1;
    qreal m_lineWidth = -1;
    std::string m_dash;

    std::vector<std::unique_ptr<PdfFont>> m_fonts;
    QHash<QString, PdfFont*> m_fontByName;
    std::vector<std::pair<QRawFont, PdfFont*>> m_recentFonts;
    std::unordered_map<qint64, int> m_images; // by QImage::cacheKey()
    std::unordered_map<qint64, QByteArray> m_jpegs;
    struct Shaped {
        std::vector<Piece> pieces;
        qreal ascent = 0;
        qreal height = 0;  // ascent and descent
        qreal width = 0;   // without spaces at the end
        qreal advance = 0; // with them
    };
    // `text` in `font` in one line in `direction` (as its own characters
    // say when automatic), laid out from its top left corner: an `item` of
    // one direction as the painter gives it, or a line as the painter lays
    // it out in a rectangle.
    const Shaped& shaped(const QString& text, const QFont& font, Qt::LayoutDirection direction, bool item);
    QHash<QString, Shaped> m_shaped;
    // The glyphs of layouts kept by their owners, by the layout (drawLayout()).
    struct Drawn {
        std::weak_ptr<const QTextLayout> layout;
        std::vector<qreal> lines; // linesOf() when its glyphs were taken
        std::vector<Piece> pieces;
    };
    static constexpr size_t kMostDrawn = 4096;
    std::unordered_map<const QTextLayout*, Drawn> m_drawn;
    // What tells where a layout's lines are and what they hold.
    static std::vector<qreal> linesOf(const QTextLayout& layout);
    LastFontKey m_fontKey; // of the last font of a text drawn

    void useXObject(int id) {
        m_xobjects += "/X";
        appendInt(m_xobjects, id);
        m_xobjects += ' ';
        appendInt(m_xobjects, id);
        m_xobjects += " 0 R";
    }
};

void PdfEngine::updateState(const QPaintEngineState& state) {
    const DirtyFlags flags = state.state();
    // The painter sends only what changed since the last call, so each part is taken only when its
    // flag is set.
    if (flags & DirtyTransform)
        m_transform = state.transform();
    if (flags & DirtyPen)
        m_pen = state.pen();
    if (flags & DirtyBrush)
        m_brush = state.brush();
    if (flags & DirtyOpacity)
        m_opacity = state.opacity();
    if (flags & DirtyClipEnabled) {
        m_clipEnabled = state.isClipEnabled();
        // Enabling or disabling the clip gets a new serial, so applyClip() looks at it again.
        ++m_clipSerial;
    }
    if (flags & DirtyClipPath)
        setClip(state.clipOperation(), state.clipPath(), nullptr);
    if (flags & DirtyClipRegion) {
        const QRegion region = state.clipRegion();
        // A region of one rectangle is clipped as a rectangle; a region of several rectangles
        // becomes one path.
        if (region.rectCount() <= 1) {
            const QRectF rect = region.boundingRect();
            QPainterPath path;
            path.addRect(rect);
            setClip(state.clipOperation(), path, &rect);
        } else {
            QPainterPath path;
            path.addRegion(region);
            setClip(state.clipOperation(), path, nullptr);
        }
    }
}

void PdfEngine::drawPath(const QPainterPath& path) {
    paintPath(m_transform.map(path), true, true);
}

void PdfEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) {
    // Fewer than two points make no line.
    if (count < 2)
        return;
    QPainterPath path;
    path.moveTo(points[0]);
    for (int i = 1; i < count; ++i)
        path.lineTo(points[i]);
    // A polyline stays open and is only stroked; polygons are closed and filled with the rule the
    // mode asks for.
    if (mode != PolylineMode)
        path.closeSubpath();
    path.setFillRule(mode == OddEvenMode ? Qt::OddEvenFill : Qt::WindingFill);
    paintPath(m_transform.map(path), mode != PolylineMode, true);
}

void PdfEngine::drawRects(const QRectF* rects, int count) {
    // The empty rectangle that sync() draws stops here.
    if (m_syncing)
        return;
    QPainterPath path;
    for (int i = 0; i < count; ++i)
        path.addRect(rects[i]);
    paintPath(m_transform.map(path), true, true);
}

void PdfEngine::drawLines(const QLineF* lines, int count) {
    QPainterPath path;
    for (int i = 0; i < count; ++i) {
        path.moveTo(lines[i].p1());
        path.lineTo(lines[i].p2());
    }
    paintPath(m_transform.map(path), false, true);
}

int PdfEngine::imageObject(const QImage& image) {
    // Images are known by cacheKey, so drawing one QImage many times embeds it once.
    const qint64 key = image.cacheKey();
    const auto known = m_images.find(key);
    if (known != m_images.end())
        return known->second;
    // At 4096 images the table is emptied; an image drawn again after that becomes a new object.
    if (m_images.size() >= 4096)
        m_images.clear();
    const int id = reserve();
    const auto jpeg = m_jpegs.find(key);
    if (jpeg != m_jpegs.end()) {
        // The JPEG bytes are embedded once, as they are, for the reader to decode through
        // DCTDecode; later draws find the object through m_images.
        const QByteArray bytes = std::move(jpeg->second);
        m_jpegs.erase(jpeg);
        // When the frame cannot be read, a 1 by 1 colour image is declared.
        const JpegFrame frame = jpegFrame(bytes).value_or(JpegFrame{QSize(1, 1), 3});
        QByteArray dictionary = "/Type/XObject/Subtype/Image/Width ";
        appendInt(dictionary, frame.size.width());
        dictionary += "/Height ";
        appendInt(dictionary, frame.size.height());
        dictionary += frame.components == 1 ? "/ColorSpace/DeviceGray" : "/ColorSpace/DeviceRGB";
        dictionary += "/BitsPerComponent 8/Filter/DCTDecode";
        stream(id, dictionary, bytes);
    } else {
        const bool alpha = image.hasAlphaChannel();
        // The pixels are converted to 32 bits and read as QRgb. ARGB32 is not premultiplied, so
        // the colour samples are not scaled by alpha.
        const QImage rgb = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        // Three bytes of colour per pixel and, when there is alpha, one byte per pixel for a
        // separate mask.
        QByteArray colours(qsizetype(rgb.width()) * rgb.height() * 3, Qt::Uninitialized);
        QByteArray alphas(alpha ? qsizetype(rgb.width()) * rgb.height() : 0, Qt::Uninitialized);
        char* c = colours.data();
        char* a = alphas.data();
        for (int y = 0; y < rgb.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x) {
                *c++ = char(qRed(line[x]));
                *c++ = char(qGreen(line[x]));
                *c++ = char(qBlue(line[x]));
                if (alpha)
                    *a++ = char(qAlpha(line[x]));
            }
        }
        QByteArray size = "/Width ";
        appendInt(size, rgb.width());
        size += "/Height ";
        appendInt(size, rgb.height());
        size += "/BitsPerComponent 8/Filter/FlateDecode";
        QByteArray dictionary = "/Type/XObject/Subtype/Image" + size + "/ColorSpace/DeviceRGB";
        if (alpha) {
            const int mask = reserve();
            // The alpha plane becomes a grey image of the same size, used as the picture's soft
            // mask.
            stream(mask, "/Type/XObject/Subtype/Image" + size + "/ColorSpace/DeviceGray", alphas, true);
            dictionary += "/SMask " + QByteArray::number(mask) + " 0 R";
        }
        stream(id, dictionary, colours, true);
    }
    useXObject(id);
    m_images.emplace(key, id);
    return id;
}

void PdfEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& source,
                          Qt::ImageConversionFlags) {
    // Nothing is drawn for a null image, an empty target or source, or during sync().
    if (m_syncing || image.isNull() || r.isEmpty() || source.isEmpty())
        return;
    applyClip();
    // Pictures take only the painter's opacity: black's alpha of 255, scaled by that opacity.
    setAlpha(alphaOf(Qt::black), 255);
    const int id = imageObject(image);
    // The whole picture where the part of it asked for falls on `r`.
    const qreal sx = r.width() / source.width(), sy = r.height() / source.height();
    const QRectF whole(r.x() - source.x() * sx, r.y() - source.y() * sy, image.width() * sx,
                       image.height() * sy);
    *m_stream += "q\n";
    const QTransform& t = m_transform;
    // Only part of the image was asked for, so clipping to r hides the rest of whole.
    const bool part = source != QRectF(image.rect());
    if (part) {
        appendPath(t.map([&] {
            QPainterPath path;
            path.addRect(r);
            return path;
        }()));
        *m_stream += "W n\n";
    }
    // The unit square onto `whole`, its top row at the top.
    const QTransform onto =
        QTransform(whole.width(), 0, 0, -whole.height(), whole.left(), whole.bottom()) * t;
    appendNumbers(*m_stream, onto.m11(), onto.m12(), onto.m21(), onto.m22(), onto.dx(), onto.dy());
    *m_stream += "cm /X" + QByteArray::number(id) + " Do Q\n";
}

PdfFont& PdfEngine::fontOf(const QRawFont& raw) {
    // The last 32 raw fonts are compared first, which spares building the name for every run.
    for (const auto& [font, made] : m_recentFonts)
        if (font == raw)
            return *made;
    // Family, style name, weight and style make the key, but the size does not: every size of one
    // face shares one PdfFont and one embedded subset.
    const QString name = raw.familyName() + QLatin1Char('|') + raw.styleName() + QLatin1Char('|') +
                         QString::number(raw.weight()) + QLatin1Char('|') + QString::number(int(raw.style()));
    PdfFont* font = m_fontByName.value(name);
    if (!font) {
        auto made = std::make_unique<PdfFont>();
        made->raw = raw;
        made->name = pdfName(raw.familyName() + raw.styleName());
        const QByteArray head = raw.fontTable("head"), hhea = raw.fontTable("hhea");
        const QByteArray maxp = raw.fontTable("maxp"), hmtx = raw.fontTable("hmtx");
        // unitsPerEm comes from head at offset 18, and is never less than 16.
        made->unitsPerEm = std::max<int>(16, be16(head, 18));
        const int glyphs = be16(maxp, 4);
        const int metrics = std::max<int>(1, be16(hhea, 34));
        made->advances.resize(size_t(glyphs));
        // Glyphs past hhea's numberOfHMetrics (offset 34) take the last advance, as hmtx stores
        // it: with 3 metrics, glyph 10 reads the entry at offset 8.
        for (int g = 0; g < glyphs; ++g)
            made->advances[size_t(g)] = be16(hmtx, std::min(g, metrics - 1) * 4);
        made->characters = charactersOfGlyphs(raw.fontTable("cmap"), glyphs);
        made->used.assign(size_t(glyphs), false);
        // Embedded only when the font has TrueType outlines. CFF outlines are drawn as shapes;
        // with neither, the glyphs show only as pictures, where drawnAsPictures() says so.
        made->trueType = !raw.fontTable("glyf").isEmpty() && !raw.fontTable("loca").isEmpty();
        made->pictures = drawnAsPictures(raw);
        made->outlines = !made->trueType && !raw.fontTable("CFF ").isEmpty();
        // The number is reserved now, since pages name /F plus this number long before
        // writeFonts() writes the font.
        if (made->trueType)
            made->id = reserve();
        font = made.get();
        m_fontByName.insert(name, font);
        m_fonts.push_back(std::move(made));
    }
    // Once 32 entries are held, the oldest one goes first.
    if (m_recentFonts.size() >= 32)
        m_recentFonts.erase(m_recentFonts.begin());
    m_recentFonts.emplace_back(raw, font);
    return *font;
}

// False as soon as any glyph has no character in its font's map, as for a ligature; the text must
// then be given along with the glyphs.
bool PdfEngine::tellsItsText(const QList<QGlyphRun>& runs) {
    for (const QGlyphRun& run : runs) {
        const PdfFont& font = fontOf(run.rawFont());
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph >= font.characters.size() || font.characters[glyph] == 0)
                return false;
    }
    return true;
}

std::vector<PdfEngine::Piece> PdfEngine::pieces(const QTextLine& line, const QString& text, int from,
                                                int to) {
    const bool whole = from == line.textStart() && to == line.textStart() + line.textLength();
    // A whole line is asked for without a range.
    QList<QGlyphRun> runs = whole ? line.glyphRuns() : line.glyphRuns(from, to - from);
    if (tellsItsText(runs))
        return {{std::move(runs), {}}};
    // A reader takes the text of a piece for all of it: a word at a time
    // keeps the spaces between.
    std::vector<Piece> words;
    // Each word is cut at white space and gets ActualText only when its own glyphs do not tell it.
    // In "the office", drawn with an ffi ligature, only "office" carries its text.
    for (int at = from; at < to;) {
        while (at < to && text[at].isSpace())
            ++at;
        int end = at;
        while (end < to && !text[end].isSpace())
            ++end;
        if (end > at) {
            QList<QGlyphRun> word = line.glyphRuns(at, end - at);
            const bool tells = tellsItsText(word);
            words.push_back({std::move(word), tells ? QString() : text.mid(at, end - at)});
        }
        at = end;
    }
    return words;
}

void PdfEngine::drawRuns(const Piece& piece, const QPointF& origin, const QColor& colour) {
    const QList<QGlyphRun>& runs = piece.runs;
    if (runs.isEmpty())
        return;
    applyClip();
    setFill(colour);
    setAlpha(alphaOf(colour), 255);
    std::string& out = *m_stream;
    // A piece with text of its own is wrapped in a marked span whose ActualText a reader copies in
    // place of what the glyphs map to.
    const bool told = piece.actualText.isEmpty();
    if (!told) {
        out += "/Span<</ActualText";
        out += pdfString(piece.actualText);
        out += ">>BDC\n";
    }
    // Text size is the font's pixel size times the transform's vertical scale: 12 under a scale of
    // 2 is 24.
    const qreal scale = m_transform.m22() != 0 ? std::abs(m_transform.m22()) : 1;
    for (const QGlyphRun& run : runs) {
        PdfFont& font = fontOf(run.rawFont());
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        const qreal size = run.rawFont().pixelSize() * scale;
        if (glyphs.isEmpty() || size <= 0)
            continue;
        // For outline fonts, each glyph's path is taken once at unitsPerEm pixels and then scaled:
        // 0.012 for size 12 at 1000 units per em. The paths are filled in the text's colour.
        if (font.outlines) {
            // Drawn as shapes, the characters below in the invisible font.
            QPainterPath shapes;
            for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
                auto found = font.shapes.find(glyphs[i]);
                if (found == font.shapes.end()) {
                    QRawFont design = font.raw;
                    design.setPixelSize(font.unitsPerEm);
                    found = font.shapes.insert(glyphs[i], design.pathForGlyph(glyphs[i]));
                }
                QTransform place;
                place.translate(origin.x() + positions[i].x(), origin.y() + positions[i].y());
                place.scale(run.rawFont().pixelSize() / font.unitsPerEm,
                            run.rawFont().pixelSize() / font.unitsPerEm);
                shapes.addPath(place.map(*found));
            }
            fillPath(shapes, colour);
        }
        // For fonts that are not embedded, the text that follows is set in render mode 3,
        // invisible, only so that readers can copy and search it.
        out += "BT\n";
        // set starts at -1, so the first glyph always selects a font.
        int set = -1;
        bool open = false;
        // Glyphs in a row go in one string: "<00350052>" rather than "<0035><0052>".
        bool inString = false;
        const auto endString = [&out, &inString] {
            if (inString)
                out += '>';
            inString = false;
        };
        QPointF pen; // where the PDF's text goes on, from the widths of the glyphs set
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            const quint32 glyph = glyphs[i];
            // A space draws nothing, and a reader finds it in the gap it
            // leaves; one that stands for a character of no width (as a
            // variation selector is shaped) would read as a space too.
            if (glyph < font.characters.size() && font.characters[glyph] == U' ')
                continue;
            // Marked for the subset and for the widths array.
            if (glyph < font.used.size())
                font.used[glyph] = true;
            // TrueType glyphs are their own codes. Other fonts give each new glyph the next code
            // in a set of 256, so the 300th distinct glyph is code 43 of set 1.
            int glyphSet = 0, code = int(glyph);
            if (!font.trueType) {
                auto found = font.codeOf.find(glyph);
                if (found == font.codeOf.end()) {
                    if (font.sets.empty() || font.sets.back().glyphs.size() >= 256)
                        font.sets.push_back({reserve(), {}});
                    font.sets.back().glyphs.push_back(glyph);
                    const QRawFont& raw = run.rawFont();
                    // As wide as it is drawn: a picture's advance as the font
                    // engine tells it is not where the layout puts the next glyph.
                    const qreal right = std::max<qreal>(0, raw.boundingRect(glyph).right());
                    // Example: a right edge at 6 pixels in a 12-pixel font gives a width of 500.
                    font.sets.back().widths.push_back(raw.pixelSize() <= 0 ? 0
                                                                           : right * 1000 / raw.pixelSize());
                    found = font.codeOf
                                .emplace(glyph, std::make_pair(int(font.sets.size()) - 1,
                                                               int(font.sets.back().glyphs.size()) - 1))
                                .first;
                }
                glyphSet = found->second.first;
                code = found->second.second;
            }
            const QPointF at = m_transform.map(origin + positions[i]);
            // A new text matrix is set when the line changes or the gap exceeds one text size;
            // smaller drifts are corrected inside the TJ array.
            const bool moved = std::abs(at.y() - pen.y()) > 0.01 || std::abs(at.x() - pen.x()) > size;
            if (glyphSet != set || moved || !open) {
                if (open) {
                    endString();
                    out += "]TJ\n";
                }
                if (glyphSet != set) {
                    // TrueType fonts are named /F with their Type 0 object, sets /T with theirs; 3
                    // Tr makes the sets' text invisible.
                    out += font.trueType ? "/F" : "/T";
                    appendInt(out, font.trueType ? font.id : font.sets[size_t(glyphSet)].id);
                    out += ' ';
                    appendNumber(out, size);
                    out += font.trueType ? " Tf\n" : " Tf 3 Tr\n";
                    set = glyphSet;
                }
                // y is flipped back, since the page's matrix turns y downwards and the glyphs
                // would otherwise stand upside down.
                appendNumbers(out, 1, 0, 0, -1, at.x(), at.y());
                out += "Tm[";
                open = true;
                pen = at;
            } else {
                // Moved where the layout has the glyph when it is off by
                // more than the layout's own rounding.
                const qreal shift = (pen.x() - at.x()) * 1000 / size;
                // A drift within 2 thousandths is the layout's own rounding and is left alone.
                if (std::abs(shift) > 2) {
                    endString();
                    appendNumber(out, shift);
                    pen.setX(at.x());
                }
            }
            if (!inString)
                out += '<';
            inString = true;
            if (font.trueType)
                appendHex4(out, code);
            else
                appendHex2(out, code);
            // The pen moves by the width the PDF font gives the glyph, so the next comparison
            // measures from where a reader would put it.
            const qreal advance = font.trueType
                                      ? font.advance(glyph, size)
                                      : font.sets[size_t(glyphSet)].widths[size_t(code)] * size / 1000;
            pen += QPointF(advance, 0);
        }
        if (open) {
            endString();
            out += "]TJ\n";
        }
        // 0 Tr restores normal rendering after invisible text.
        out += font.trueType ? "ET\n" : "0 Tr ET\n";
        // Colour glyphs are drawn as pictures over the invisible text, each placed where
        // colourGlyphPlace() puts it relative to the glyph's position.
        if (glyphPictures && font.pictures) {
            for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
                const ColourGlyph made = glyphPictures(run.rawFont(), glyphs[i], kColourGlyphScale);
                if (const std::optional<QRectF> box = colourGlyphPlace(made))
                    drawImage(QRectF(origin + positions[i] + box->topLeft(), box->size()), made.picture,
                              QRectF(made.picture.rect()), Qt::AutoColor);
            }
        }
    }
    if (!told)
        out += "EMC\n";
}

const PdfEngine::Shaped& PdfEngine::shaped(const QString& text, const QFont& font,
                                           Qt::LayoutDirection direction, bool item) {
    // The key's middle character encodes direction and item: '0' plus direction times 2 plus item.
    // Right to left (1) as an item gives '3'.
    const QString key = m_fontKey.of(font) + QChar(u'0' + int(direction) * 2 + int(item)) + text;
    auto found = m_shaped.find(key);
    if (found != m_shaped.end())
        return *found;
    // Kept: times, days and names recur.
    if (m_shaped.size() >= 8192)
        m_shaped.clear();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    if (item)
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::ManualWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    Shaped made;
    if (line.isValid()) {
        // A line this wide never wraps, and the trailing spaces are kept in its advance.
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        made.pieces = pieces(line, text, 0, int(text.size()));
        made.ascent = line.ascent();
        made.height = line.ascent() + line.descent();
        made.width = line.naturalTextWidth();
        made.advance = line.horizontalAdvance();
    } else {
        layout.endLayout();
    }
    // An invalid line stores an empty result, which draws nothing.
    return *m_shaped.insert(key, made);
}

void PdfEngine::drawTextItem(const QPointF& p, const QTextItem& item) {
    const QString text = item.text();
    if (m_syncing || text.isEmpty())
        return;
    // Shaped again from what the painter gives.
    const Shaped& made =
        shaped(text, item.font(),
               item.renderFlags() & QTextItem::RightToLeft ? Qt::RightToLeft : Qt::LeftToRight, true);
    // p is the baseline; the layout's origin is its top, one ascent above.
    for (const Piece& piece : made.pieces)
        drawRuns(piece, p - QPointF(0, made.ascent), m_pen.color());
}

// As the painter places a line of text in a rectangle.
void PdfEngine::drawLine(const QRectF& rect, int flags, const QString& text, const QFont& font,
                         Qt::LayoutDirection direction) {
    if (text.isEmpty())
        return;
    const Shaped& made = shaped(text, font, direction, false);
    qreal x = rect.x(), y = rect.y();
    if (flags & Qt::AlignBottom)
        y += rect.height() - made.height;
    else if (flags & Qt::AlignVCenter)
        y += (rect.height() - made.height) / 2;
    // Horizontal alignment uses the advance including trailing spaces, not the natural width.
    if (flags & Qt::AlignRight)
        x += rect.width() - made.advance;
    else if (flags & Qt::AlignHCenter)
        x += (rect.width() - made.advance) / 2;
    for (const Piece& piece : made.pieces)
        drawRuns(piece, QPointF(x, y), m_pen.color());
}

std::vector<qreal> PdfEngine::linesOf(const QTextLayout& layout) {
    // Five values per line: start, length, x, y and natural width. Equal lists mean the layout is
    // laid out the same way.
    std::vector<qreal> lines;
    lines.reserve(size_t(layout.lineCount()) * 5);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines.insert(lines.end(), {qreal(line.textStart()), qreal(line.textLength()), line.x(), line.y(),
                                   line.naturalTextWidth()});
    }
    return lines;
}

void PdfEngine::drawLayout(const QTextLayout& layout, const QPointF& position,
                           const std::shared_ptr<const QTextLayout>& kept) {
    // The layout's own position adds to where it is drawn.
    const QPointF origin = position + layout.position();
    const QString text = layout.text();
    // The parts in colours or underlined of their own, such as links.
    std::vector<QTextLayout::FormatRange> styled;
    // Ranges with a colour or an underline of their own; other formats leave the text as it is
    // drawn.
    for (const QTextLayout::FormatRange& range : layout.formats())
        if (range.format.hasProperty(QTextFormat::ForegroundBrush) || range.format.fontUnderline())
            styled.push_back(range);
    const QColor colour = m_pen.color();
    // Only unstyled layouts that their owner keeps are cached.
    if (kept && styled.empty()) {
        // A reaction pill or a paragraph met again: its glyphs as taken
        // before, while it is the same layout laid out the same way.
        Drawn& drawn = m_drawn[kept.get()];
        std::vector<qreal> lines = linesOf(layout);
        if (drawn.layout.lock() != kept || drawn.lines != lines) {
            // The map is emptied when full. drawn then refers to nothing, so the call starts again
            // with a fresh entry.
            if (m_drawn.size() > kMostDrawn) {
                m_drawn.clear();
                return drawLayout(layout, position, kept);
            }
            drawn.layout = kept;
            drawn.lines = std::move(lines);
            drawn.pieces.clear();
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                for (Piece& piece :
                     pieces(line, text, line.textStart(), line.textStart() + line.textLength()))
                    drawn.pieces.push_back(std::move(piece));
            }
        }
        for (const Piece& piece : drawn.pieces)
            drawRuns(piece, origin, colour);
        return;
    }
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int start = line.textStart(), end = start + line.textLength();
        if (styled.empty()) {
            for (const Piece& piece : pieces(line, text, start, end))
                drawRuns(piece, origin, colour);
            continue;
        }
        // Example: a line from 0 to 20 with a link from 5 to 12 is cut at 0, 5, 12 and 20 and
        // drawn in three pieces.
        std::vector<int> cuts{start, end};
        for (const QTextLayout::FormatRange& range : styled)
            for (const int at : {range.start, range.start + range.length})
                if (at > start && at < end)
                    cuts.push_back(at);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        // Between each pair of neighbouring cuts, the text has one style.
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            const int from = cuts[c], to = cuts[c + 1];
            QColor shown = colour;
            bool underline = false;
            for (const QTextLayout::FormatRange& range : styled) {
                // A piece takes the styles of every range its start falls in; a later range's
                // colour wins.
                if (from >= range.start && from < range.start + range.length) {
                    if (range.format.hasProperty(QTextFormat::ForegroundBrush))
                        shown = range.format.foreground().color();
                    underline = underline || range.format.fontUnderline();
                }
            }
            for (const Piece& piece : pieces(line, text, from, to))
                drawRuns(piece, origin, shown);
            if (underline) {
                const QFontMetricsF metrics(layout.font());
                // min and abs keep the bar's left at the smaller x, as in right-to-left text,
                // where the end lies left of the start.
                const qreal left = line.cursorToX(from), right = line.cursorToX(to);
                // The bar is centred on the baseline plus the font's underline position, and is at
                // least half a pixel thick.
                const qreal y = line.y() + line.ascent() + metrics.underlinePos();
                const qreal thickness = std::max<qreal>(metrics.lineWidth(), 0.5);
                QPainterPath bar;
                bar.addRect(
                    QRectF(std::min(left, right), y - thickness / 2, std::abs(right - left), thickness)
                        .translated(origin));
                fillPath(bar, shown);
            }
        }
    }
}

// As drawLayout() draws the same paragraph laid out by QTextLayout: a line
// in one piece where its glyphs tell their characters, else word by word.
void PdfEngine::drawWords(const WordLayout& layout, const QPointF& position) {
    const QColor colour = m_pen.color();
    for (const WordLayout::Line& line : layout.lines) {
        if (line.runs.isEmpty())
            continue;
        if (tellsItsText(line.runs)) {
            drawRuns({line.runs, {}}, position, colour);
            continue;
        }
        const QGlyphRun& all = line.runs.front();
        const QList<quint32> glyphs = all.glyphIndexes();
        const QList<QPointF> positions = all.positions();
        // Words index into the glyphs and positions of the line's first run. Each word is drawn as
        // a run of its own, with ActualText where its glyphs do not tell it.
        for (int w = line.firstWord; w < line.firstWord + line.wordCount; ++w) {
            const WordLayout::Word& word = layout.words[size_t(w)];
            QGlyphRun run;
            run.setRawFont(all.rawFont());
            run.setGlyphIndexes(glyphs.sliced(word.firstGlyph, word.glyphCount));
            run.setPositions(positions.sliced(word.firstGlyph, word.glyphCount));
            Piece piece{{run}, {}};
            if (!tellsItsText(piece.runs))
                piece.actualText = layout.text.sliced(word.start, word.length);
            drawRuns(piece, position, colour);
        }
    }
}

void PdfEngine::paintLate(QPainter& painter, int index, const std::function<void(QPainter&)>& paint) {
    // The painter's state is brought over first, while the page's stream is still current.
    sync(painter);
    std::string form;
    std::string* page = m_stream;
    const bool pageClip = m_appliedClip;
    const Clip pageApplied = m_applied;
    const int pageSerial = m_appliedSerial;
    // Drawing goes into the form's string, starting with no clip applied there; the page's clip
    // state is kept aside and restored afterwards.
    m_stream = &form;
    m_appliedClip = false;
    forgetGraphicsState();
    paint(painter);
    // Closes a clip the form opened, keeping the form's q and Q balanced.
    if (m_appliedClip)
        form += "Q\n";
    m_stream = page;
    m_appliedClip = pageClip;
    m_applied = pageApplied;
    m_appliedSerial = pageSerial;
    // The form's operators changed nothing on the page, but the remembered colour, width, dash and
    // alpha now describe the form, so they are forgotten.
    forgetGraphicsState();
    // A few hundred bytes: compressing them would cost more than it saves.
    stream(m_late[size_t(index)],
           "/Type/XObject/Subtype/Form/BBox[-100000 -100000 100000 100000]/Resources 3 0 R",
           QByteArray(form.data(), qsizetype(form.size())));
}

void PdfEngine::writeFonts() {
    QByteArray fonts;
    for (const auto& font : m_fonts) {
        std::vector<std::pair<unsigned, char32_t>> codes;
        // Only TrueType fonts are embedded; the others are written as their sets below.
        if (font->trueType) {
            // The subset's name: six capitals of its own, then the font's.
            QByteArray prefix;
            // Six letters from the object number, least significant first, in base 26: id 30 gives
            // EBAAAA.
            for (int n = font->id, i = 0; i < 6; ++i, n /= 26)
                prefix += char('A' + n % 26);
            const QByteArray name = prefix + '+' + font->name;
            // A TrueType font needs four objects besides its own: the descendant font, the
            // descriptor, the font file and the ToUnicode map.
            const int descendant = reserve(), descriptor = reserve(), file = reserve(), unicode = reserve();
            QByteArray widths = "[";
            const qreal toThousandths = 1000.0 / font->unitsPerEm;
            // Widths are written for runs of consecutive used glyphs: with glyphs 3, 4 and 7 used,
            // W reads [3[w3 w4 ]7[w7 ]].
            for (size_t g = 0; g < font->used.size();) {
                if (!font->used[g]) {
                    ++g;
                    continue;
                }
                appendInt(widths, qint64(g));
                widths += '[';
                for (; g < font->used.size() && font->used[g]; ++g) {
                    appendNumber(widths, font->advances[g] * toThousandths);
                    widths += ' ';
                    // Glyphs with a known character are mapped for copying, in ascending glyph
                    // order.
                    if (font->characters[g])
                        codes.emplace_back(unsigned(g), font->characters[g]);
                }
                widths += ']';
            }
            widths += ']';
            const QByteArray head = font->raw.fontTable("head"), hhea = font->raw.fontTable("hhea");
            // Font values are signed 16-bit units, turned into thousandths of the em: 1901 at 2048
            // units per em is 928.22.
            const auto units = [&](quint16 value) { return qint16(value) * toThousandths; };
            QByteArray box = "[";
            // head's xMin, yMin, xMax and yMax, at offsets 36 to 42, make the font box.
            appendNumbers(box, units(be16(head, 36)), units(be16(head, 38)), units(be16(head, 40)),
                          units(be16(head, 42)));
            box += ']';
            object(font->id, "<</Type/Font/Subtype/Type0/BaseFont/" + name +
                                 "/Encoding/Identity-H/DescendantFonts[" + QByteArray::number(descendant) +
                                 " 0 R]/ToUnicode " + QByteArray::number(unicode) + " 0 R>>");
            object(descendant, "<</Type/Font/Subtype/CIDFontType2/BaseFont/" + name +
                                   "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>"
                                   "/FontDescriptor " +
                                   QByteArray::number(descriptor) + " 0 R/CIDToGIDMap/Identity/W " + widths +
                                   ">>");
            QByteArray descriptorBody = "<</Type/FontDescriptor/FontName/" + name + "/Flags 4/FontBBox" +
                                        box + "/ItalicAngle 0/Ascent ";
            // hhea's ascender (offset 4) and descender (offset 6); the ascender also serves as the
            // cap height.
            appendNumber(descriptorBody, units(be16(hhea, 4)));
            descriptorBody += "/Descent ";
            appendNumber(descriptorBody, units(be16(hhea, 6)));
            descriptorBody += "/CapHeight ";
            appendNumber(descriptorBody, units(be16(hhea, 4)));
            descriptorBody += "/StemV 80/FontFile2 " + QByteArray::number(file) + " 0 R>>";
            object(descriptor, descriptorBody);
            const QByteArray program = subsetTrueType(font->raw, font->used);
            // Length1 is the program's size before compression.
            stream(file, "/Length1 " + QByteArray::number(program.size()) + "/Filter/FlateDecode", program,
                   true);
            stream(unicode, "/Filter/FlateDecode", toUnicodeCMap(codes, false), true);
            fonts += "/F" + QByteArray::number(font->id) + ' ' + QByteArray::number(font->id) + " 0 R";
            continue;
        }
        // Each set of up to 256 glyphs becomes one Type 3 font object. Its FontMatrix of 0.001
        // makes the widths thousandths of the size.
        for (const PdfFont::Codes& set : font->sets) {
            // Glyphs that draw nothing, as wide as they are laid out.
            QByteArray procs = "<<", names = "[0", widths = "[";
            codes.clear();
            for (size_t code = 0; code < set.glyphs.size(); ++code) {
                const quint32 glyph = set.glyphs[code];
                const qreal width = set.widths[code];
                const int proc = reserve();
                QByteArray draw;
                appendNumber(draw, width);
                draw += " 0 d0";
                stream(proc, {}, draw);
                procs += "/g" + QByteArray::number(qint64(code)) + ' ' + QByteArray::number(proc) + " 0 R";
                // Differences, starting from code 0, name each code /g plus its number, tying it
                // to its CharProc.
                names += "/g" + QByteArray::number(qint64(code));
                appendNumber(widths, width);
                widths += ' ';
                if (glyph < font->characters.size() && font->characters[glyph])
                    codes.emplace_back(unsigned(code), font->characters[glyph]);
            }
            const int unicode = reserve();
            stream(unicode, "/Filter/FlateDecode", toUnicodeCMap(codes, true), true);
            object(set.id, "<</Type/Font/Subtype/Type3/FontBBox[0 0 0 0]/FontMatrix[0.001 0 0 0.001 0 0]"
                           "/CharProcs" +
                               procs + ">>/Encoding<</Type/Encoding/Differences" + names +
                               "]>>/FirstChar 0/LastChar " +
                               QByteArray::number(qint64(set.glyphs.size()) - 1) + "/Widths" + widths +
                               "]/Resources<<>>/ToUnicode " + QByteArray::number(unicode) + " 0 R>>");
            fonts += "/T" + QByteArray::number(set.id) + ' ' + QByteArray::number(set.id) + " 0 R";
        }
    }
    QByteArray resources =
        "<</ProcSet[/PDF/Text/ImageB/ImageC]/Font<<" + fonts + ">>/XObject<<" + m_xobjects + ">>/ExtGState<<";
    // Each alpha key becomes an ExtGState: key / 256 is the fill alpha and key % 256 the stroke
    // alpha, both divided by 255.
    for (const int key : m_alphas) {
        resources += "/A" + QByteArray::number(key) + "<</ca ";
        appendNumber(resources, (key / 256) / 255.0);
        resources += "/CA ";
        appendNumber(resources, (key % 256) / 255.0);
        resources += ">>";
    }
    // Written last, since it lists every font, picture, form and alpha state that any page or form
    // used.
    object(kResources, resources + ">>>>");
}

bool PdfEngine::finish() {
    // Ends the page in progress; there is always one, since pages start at construction and in
    // newPage().
    endPage();
    writeFonts();
    QByteArray kids = "<</Type/Pages/Count " + QByteArray::number(qint64(m_pages.size())) + "/Kids[";
    for (const int page : m_pages) {
        appendInt(kids, page);
        kids += " 0 R ";
    }
    object(kPageTree, kids + "]>>");
    object(kCatalog, "<</Type/Catalog/Pages 2 0 R>>");
    // The creation date is in UTC, in the D:yyyyMMddHHmmssZ form.
    const int info = reserve();
    object(info, "<</Creator" + pdfString(m_creator) + "/Producer" + pdfString(m_creator) +
                     "/CreationDate(D:" +
                     QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
                     "Z)>>");
    // Where the objects are is known once they are written.
    m_writing.wait();
    // After wait(), the count of bytes written is where the cross-reference table starts.
    const qint64 xref = m_writing.written();
    // Entry 0 heads the free list. Objects reserved but never written are listed as free too, so
    // every number up to m_objects has an entry.
    QByteArray table = "xref\n0 " + QByteArray::number(qint64(m_objects) + 1) + "\n0000000000 65535 f \n";
    for (int id = 1; id <= m_objects; ++id) {
        const qint64 offset = m_writing.offsetOf(id);
        if (offset < 0) {
            table += "0000000000 65535 f \n";
            continue;
        }
        // Offsets are ten digits, zero-padded, so each entry is 20 bytes: offset 1234 gives
        // "0000001234 00000 n".
        table += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    table += "trailer\n<</Size " + QByteArray::number(qint64(m_objects) + 1) + "/Root 1 0 R/Info " +
             QByteArray::number(info) + " 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    write(table);
    // Waits again, so the table is on the device before success is reported.
    m_writing.wait();
    return !m_writing.failed();
}

// The engine gets the full page and the paint rectangle, both in points. The paint rectangle in
// millimetres answers PdmWidthMM and PdmHeightMM.
PdfPages::PdfPages(QIODevice& out, const QString& creator, const QPageLayout& layout)
    : m_engine(std::make_unique<PdfEngine>(out, creator, layout.fullRectPoints().size(),
                                           layout.paintRectPoints())),
      m_millimetres(layout.paintRect(QPageLayout::Millimeter).size()) {
    // In whole pixels of a 300 dpi printer, as the pages have always been cut.
    const QSize printed = layout.paintRectPixels(300).size();
    // Both sizes are truncated twice: first to whole pixels at 300 dpi, then to whole pixels at
    // kDpi.
    m_pixels = QSize(int(printed.width() * kDpi / 300), int(printed.height() * kDpi / 300));
}

PdfPages::~PdfPages() = default;

void PdfPages::setGlyphPictures(const GlyphPicture& picture) {
    m_engine->glyphPictures = picture;
}

QPaintEngine* PdfPages::paintEngine() const {
    return m_engine.get();
}

bool PdfPages::newPage() {
    return m_engine->newPage();
}

void PdfPages::holdLate(QPainter& painter) {
    // Syncs first, so the clip the form is held under is the painter's current one.
    m_engine->sync(painter);
    m_engine->holdLate();
}

int PdfPages::lateCount() const {
    return m_engine->lateCount();
}

void PdfPages::paintLate(QPainter& painter, int index, const std::function<void(QPainter&)>& paint) {
    m_engine->paintLate(painter, index, paint);
}

bool PdfPages::finish() {
    return m_engine->finish();
}

std::string PdfPages::sha256() {
    return m_engine->sha256();
}

QString PdfPages::failure() {
    return m_engine->failure();
}

// Gives a size only for data whose frame jpegFrame() accepts and that asks for no orientation
// change; otherwise gives none.
std::optional<QSize> PdfPages::jpegSize(const QByteArray& bytes) {
    const std::optional<JpegFrame> frame = jpegFrame(bytes);
    if (!frame)
        return std::nullopt;
    // A picture turned by its own data is drawn decoded.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    if (reader.transformation() != QImageIOHandler::TransformationNone)
        return std::nullopt;
    return frame->size;
}

QImage PdfPages::jpegStandIn(const QByteArray& bytes, QSize shown) {
    return m_engine->jpegStandIn(bytes, shown);
}

void PdfPages::drawText(QPainter& painter, const QRectF& rect, int flags, const QString& text) {
    QPaintEngine* engine = painter.paintEngine();
    const QFont font = painter.font();
    // Lines of their own, tabs, decorations and the like as the painter draws them.
    constexpr int kOwnWays = Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextShowMnemonic |
                             Qt::TextExpandTabs | Qt::TextJustificationForced;
    // Anything the engine's one-line path does not handle goes to QPainter's own drawText(). That
    // covers another engine, wrapping, tabs, mnemonics, forced justification, decorated fonts,
    // right-to-left painters and line breaks.
    if (!engine || engine->type() != PdfEngine::kType || (flags & kOwnWays) || font.underline() ||
        font.strikeOut() || font.overline() || painter.layoutDirection() == Qt::RightToLeft ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\t')) ||
        text.contains(QChar::LineSeparator)) {
        painter.drawText(rect, flags, text);
        return;
    }
    // The type check above makes this cast valid.
    auto* pdf = static_cast<PdfEngine*>(engine);
    pdf->sync(painter);
    pdf->drawLine(rect, flags, text, font, painter.layoutDirection());
}

void PdfPages::drawRoundedRect(QPainter& painter, const QRectF& rect, qreal xRadius, qreal yRadius) {
    QPaintEngine* engine = painter.paintEngine();
    // The painter draws a rectangle for a corner of no size, and so for
    // no width or height.
    if (!engine || engine->type() != PdfEngine::kType || xRadius <= 0 || yRadius <= 0 || rect.width() == 0 ||
        rect.height() == 0 || painter.transform().type() == QTransform::TxProject) {
        painter.drawRoundedRect(rect, xRadius, yRadius);
        return;
    }
    auto* pdf = static_cast<PdfEngine*>(engine);
    pdf->sync(painter);
    // Only here, with positive radii, a non-empty rectangle and no perspective, does the engine
    // write or reuse a form.
    pdf->drawRoundedRect(rect, xRadius, yRadius);
}

void PdfPages::drawLayout(QPainter& painter, const QTextLayout& layout, const QPointF& position,
                          const QList<QTextLayout::FormatRange>& marks) {
    drawLayout(painter, layout, position, marks, {});
}

void PdfPages::drawLayout(QPainter& painter, const std::shared_ptr<QTextLayout>& layout,
                          const QPointF& position, const QList<QTextLayout::FormatRange>& marks) {
    drawLayout(painter, *layout, position, marks, layout);
}

void PdfPages::drawLayout(QPainter& painter, const QTextLayout& layout, const QPointF& position,
                          const QList<QTextLayout::FormatRange>& marks,
                          const std::shared_ptr<const QTextLayout>& kept) {
    QPaintEngine* engine = painter.paintEngine();
    // Extra format ranges are drawn by QTextLayout itself.
    if (!marks.isEmpty() || !engine || engine->type() != PdfEngine::kType) {
        layout.draw(&painter, position, marks);
        return;
    }
    auto* pdf = static_cast<PdfEngine*>(engine);
    pdf->sync(painter);
    pdf->drawLayout(layout, position, kept);
}

void PdfPages::drawWords(QPainter& painter, const WordLayout& layout, const QPointF& position) {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != PdfEngine::kType) {
        // Without this engine, every run is drawn as it is, with no word-by-word text.
        for (const WordLayout::Line& line : layout.lines)
            for (const QGlyphRun& run : line.runs)
                painter.drawGlyphRun(position, run);
        return;
    }
    auto* pdf = static_cast<PdfEngine*>(engine);
    pdf->sync(painter);
    pdf->drawWords(layout, position);
}

int PdfPages::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth:
        return m_pixels.width();
    case PdmHeight:
        return m_pixels.height();
    case PdmWidthMM:
        return int(m_millimetres.width());
    case PdmHeightMM:
        return int(m_millimetres.height());
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        // Logical and physical resolution are both kDpi, so the painter's pixels are the pages'
        // pixels.
        return int(kDpi);
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    default:
        return QPaintDevice::metric(metric);
    }
}
