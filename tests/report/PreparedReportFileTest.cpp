/*
 * Tests the binary file of prepared pages: a saved report opens to the same pages and writes back
 * to the same bytes, save always uses the .fp3 extension, and save failures name the path.
 * Damaged, truncated or oversized input is refused with a reason rather than read. bytesOf and
 * readBytes run the writer and reader over memory buffers, so tests can patch bytes at the offsets
 * given by the header layout in the comments: an 8-byte magic, a 4-byte little-endian version,
 * then counts. The corpus test and the partial-text test also require that whatever is accepted
 * writes back byte for byte.
 */
#include "support/ReportFixture.h"

#include "report/PreparedReportFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray bytesOf(const PreparedReport& report) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PreparedReportFile::write(report, buffer);
    return buffer.data();
}

// Returns null with `error` set when the bytes are refused.
std::unique_ptr<PreparedReport> readBytes(const QByteArray& bytes, QString* error) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return PreparedReportFile::read(buffer, error);
}

// Compares styles by operator== and each object field by field, page by page, after checking that
// the counts match.
void expectSamePages(const PreparedReport& a, const PreparedReport& b) {
    ASSERT_EQ(a.pageCount(), b.pageCount());
    ASSERT_EQ(a.styles().size(), b.styles().size());
    for (size_t i = 0; i < a.styles().size(); ++i)
        EXPECT_TRUE(a.styles()[i] == b.styles()[i]) << "style " << i;
    for (int i = 0; i < a.pageCount(); ++i) {
        const auto pa = a.page(i);
        const auto pb = b.page(i);
        EXPECT_EQ(pa->size, pb->size);
        EXPECT_EQ(pa->margins, pb->margins);
        ASSERT_EQ(pa->objects.size(), pb->objects.size());
        for (size_t k = 0; k < pa->objects.size(); ++k) {
            EXPECT_EQ(pa->objects[k].rect, pb->objects[k].rect);
            EXPECT_EQ(pa->objects[k].textOffset, pb->objects[k].textOffset);
            EXPECT_EQ(pa->objects[k].style, pb->objects[k].style);
            EXPECT_EQ(pa->objects[k].text, pb->objects[k].text);
        }
    }
}

// Adds a copy of page 1 with a fractional text offset, non-ASCII text and text starting with
// U+FEFF, plus an empty 300 by 200 page, so such values must survive the round trip. The last
// check writes the loaded report again and compares it with the file.
TEST(PreparedReportFile, SavedReportOpensToTheSamePagesAndSavesToTheSameBytes) {
    auto original = ReportFixture::messages();
    {
        PreparedPage odd = *original->page(1);
        odd.objects[0].textOffset = 123.25;
        odd.objects[1].text = QString::fromUtf8("Grüße 😀 \u0000 end", 19);
        odd.objects[2].text = QChar(0xFEFF) + QStringLiteral("starts with a byte-order mark");
        original->appendPage(odd);
        original->appendPage(PreparedPage{QSizeF(300, 200), QMarginsF(), {}});
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.fp3"));
    QString error;
    ASSERT_TRUE(PreparedReportFile::save(*original, path, &error)) << error.toStdString();

    auto opened = PreparedReportFile::load(path, &error);
    ASSERT_TRUE(opened) << error.toStdString();
    expectSamePages(*original, *opened);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytesOf(*opened), file.readAll());
}

// Only the suffix of the last path element is replaced. "/tmp/my.report.pdf" becomes
// "/tmp/my.report.fp3", a dot in a folder name is untouched, and ".hidden" gains ".fp3" rather
// than losing its name.
TEST(PreparedReportFile, SaveAlwaysPutsTheFp3Extension) {
    const struct {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"/tmp/report", "/tmp/report.fp3"},
        {"/tmp/report.fp3", "/tmp/report.fp3"},
        {"/tmp/report.txt", "/tmp/report.fp3"},
        {"/tmp/my.report.pdf", "/tmp/my.report.fp3"},
        {"/tmp/dir.v2/report", "/tmp/dir.v2/report.fp3"},
        {"/tmp/report.", "/tmp/report.fp3"},
        {"/tmp/.hidden", "/tmp/.hidden.fp3"},
        {"report", "report.fp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreparedReportFile::withExtension(QString::fromUtf8(c.chosen)), QString::fromUtf8(c.saved))
            << c.chosen;
}

TEST(PreparedReportFile, SaveToAnUnwritablePlaceFailsWithAReason) {
    auto report = ReportFixture::messages();
    QString error;
    EXPECT_FALSE(PreparedReportFile::save(*report, QStringLiteral("/nonexistent-dir/x.fp3"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent-dir/x.fp3"))) << error.toStdString();
}

// Every way a file can be wrong is refused with a reason, never a crash
// and never a huge allocation.
TEST(PreparedReportFile, DamagedFilesAreRefused) {
    // patched overwrites bytes in place, keeping the length. huge is 0x7FFFFFFF, the largest
    // signed 32-bit count, read little-endian.
    const QByteArray good = bytesOf(*ReportFixture::messages());
    auto patched = [&](qsizetype at, QByteArray bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    const QByteArray huge("\xff\xff\xff\x7f", 4);
    // Layout: magic 8, version 4, style count 4 at 12, first style's family length at 16.
    const qsizetype firstStyle = 16;
    const qsizetype styleCountAt = 12;
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"foreign", QByteArray("PK\x03\x04 this is a zip file, not a report")},
        {"text-mode copy", patched(4, "\n\x1a\n")},
        {"unknown version", patched(8, QByteArray("\x03\0\0\0", 4))},
        {"huge style count", patched(styleCountAt, huge)},
        {"huge family length", patched(firstStyle, huge)},
        {"truncated", good.left(good.size() - 5)},
        {"truncated in header", good.left(10)},
        {"stray bytes", good + "x"},
        {"nan font size", patched(firstStyle + 4 + 5, QByteArray("\0\0\0\0\0\0\xf8\x7f", 8))},
    };
    // Every case must return null and give a non-empty reason.
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(readBytes(c.bytes, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(PreparedReportFile, HugePageAndObjectCountsAreRefused) {
    // A minimal valid file, then counts far beyond its size.
    PreparedReport empty;
    empty.appendPage(PreparedPage{QSizeF(100, 100), QMarginsF(), {}});
    const QByteArray good = bytesOf(empty);
    QString error;
    ASSERT_TRUE(readBytes(good, &error)) << error.toStdString();
    // magic 8, version 4, style count 4 (0), page count 4 at 16, page: 6 doubles then object count.
    QByteArray pages = good;
    // Page count 0xFFFFFFFF. The page record starts at 20, and its six doubles are 48 bytes, so
    // its object count sits at 68. There it is set to 0x10000000, far more objects than the file's
    // few bytes hold.
    pages.replace(16, 4, QByteArray("\xff\xff\xff\xff", 4));
    EXPECT_FALSE(readBytes(pages, &error));
    QByteArray objects = good;
    objects.replace(20 + 48, 4, QByteArray("\x00\x00\x00\x10", 4));
    EXPECT_FALSE(readBytes(objects, &error));
    // An object pointing to a style the file lacks.
    PreparedReport styled;
    // The report has no styles, so the object's style index points to nothing and the reader must
    // refuse it with a message that mentions "style".
    styled.appendPage(ReportFixture::page({{10, 10, QStringLiteral("x")}}));
    EXPECT_FALSE(readBytes(bytesOf(styled), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("style"))) << error.toStdString();
}

TEST(PreparedReportFile, CorpusFilesNeverCrashTheReader) {
    const QDir corpus(QStringLiteral(QUILLET_TEST_DATA "/fp3-corpus"));
    const QStringList files = corpus.entryList(QDir::Files);
    // A missing or emptied corpus folder must fail rather than pass on nothing.
    ASSERT_GE(files.size(), 100) << corpus.path().toStdString();
    for (const QString& name : files) {
        QString error;
        auto report = PreparedReportFile::load(corpus.filePath(name), &error);
        EXPECT_TRUE(report || !error.isEmpty()) << name.toStdString();
        if (report) {
            // Whatever opens must save to the bytes it was read from.
            QFile file(corpus.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(bytesOf(*report), file.readAll()) << name.toStdString();
        }
    }
}

// Eight bytes: start, then end, each a little-endian 32-bit value, as the file stores a shown
// part.
QByteArray part(quint32 start, quint32 end) {
    QByteArray bytes(8, '\0');
    qToLittleEndian(start, bytes.data());
    qToLittleEndian(end, bytes.data() + 4);
    return bytes;
}

// The part of its text an object shows is saved (format version 2), and a
// saved part that does not fit its text is refused like any other damage.
TEST(PreparedReportParts, SavedWithTheTextAndCheckedWhenRead) {
    // "ab😀cd" is six UTF-16 units, the emoji taking units 2 and 3. shownStart 1 makes the text
    // partial, so the writer uses version 2 and ends the file with part(1, 0xFFFFFFFF), where
    // 0xFFFFFFFF means to the end. Start or end 7 lies past the six units, and 3 splits the emoji.
    // Part 0 to the end is the whole text, which version 1 stores without a part, so it is
    // refused. Each accepted part must write back to the same bytes.
    PreparedReport report;
    report.addStyle(ReportTextStyle());
    PreparedObject object;
    object.rect = QRectF(10, 10, 100, 50);
    object.text = QStringLiteral(u"ab😀cd"); // six UTF-16 units, the emoji two of them
    object.shownStart = 1;
    report.appendPage(PreparedPage{QSizeF(300, 200), QMarginsF(), {object}});
    ASSERT_TRUE(report.hasPartialTexts());
    const QByteArray good = bytesOf(report);
    ASSERT_EQ(good.mid(8, 4), QByteArray("\x02\0\0\0", 4));
    // The page's only object ends the file with its part.
    ASSERT_EQ(good.right(8), part(1, 0xFFFFFFFF));

    const struct {
        const char* name;
        QByteArray part;
        bool accepted;
    } cases[] = {
        {"to the end", part(4, 0xFFFFFFFF), true},
        {"inside", part(2, 4), true},
        {"empty", part(5, 5), true},
        {"start beyond the text", part(7, 0xFFFFFFFF), false},
        {"end beyond the text", part(0, 7), false},
        {"end before start", part(4, 2), false},
        {"start inside a character", part(3, 0xFFFFFFFF), false},
        {"end inside a character", part(0, 3), false},
        {"whole text, which version 1 holds", part(0, 0xFFFFFFFF), false},
    };
    for (const auto& c : cases) {
        QByteArray bytes = good;
        bytes.replace(bytes.size() - 8, 8, c.part);
        QString error;
        const auto read = readBytes(bytes, &error);
        EXPECT_EQ(bool(read), c.accepted) << c.name << ": " << error.toStdString();
        if (read) {
            EXPECT_EQ(bytesOf(*read), bytes) << c.name;
        }
    }
}

} // namespace
