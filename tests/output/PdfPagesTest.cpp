// What the PDF takes of a JPEG as its own bytes, and what it decodes; and
// the shapes it writes itself as the painter would draw them.

#include "output/PdfPages.h"
#include "support/LinuxProgram.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Builds a flat grey 60 by 40 image in the given pixel format and encodes it as JPEG, baseline or
// progressive, so the size jpegSize should report is known in advance.
QByteArray jpeg(QImage::Format format, bool progressive) {
    QImage image(60, 40, format);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// The same JPEG saying it is to be turned a quarter (Exif orientation 6).
QByteArray turned(const QByteArray& bytes) {
    const QByteArray tiff = QByteArray("MM\0*\0\0\0\x08", 8) + QByteArray("\0\x01", 2) +
                            QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + QByteArray(4, '\0');
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length field counts its own two bytes as well as the payload, hence the two
    // added to the Exif block's size.
    const int length = int(exif.size()) + 2;
    // The new segment goes straight after the file's opening two bytes, so it comes before
    // everything the encoder wrote and a reader meets it first.
    return bytes.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + exif +
           bytes.mid(2);
}

} // namespace

// jpegSize gives a size only for JPEGs a reader shows exactly as stored; anything turned by its
// metadata, cut short, not a JPEG or empty must give nullopt.
TEST(PdfPagesTest, OnlyJpegsAReaderShowsAsTheyAreAreTakenAsTheirBytes) {
    const QByteArray colour = jpeg(QImage::Format_RGB32, false);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    // An 8 by 8 PNG, a valid image that is not a JPEG, so a non-null result here would mean
    // jpegSize looked no further than the file being an image.
    QImage(8, 8, QImage::Format_RGB32).save(&png, "PNG");
    const struct {
        const char* what;
        QByteArray bytes;
        std::optional<QSize> size;
    } cases[] = {
        {"colour", colour, QSize(60, 40)},
        {"grey", jpeg(QImage::Format_Grayscale8, false), QSize(60, 40)},
        {"progressive", jpeg(QImage::Format_RGB32, true), QSize(60, 40)},
        {"turned by its data", turned(colour), std::nullopt},
        {"cut before its frame", colour.left(20), std::nullopt},
        {"a PNG", png.data(), std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PdfPages::jpegSize(c.bytes), c.size) << c.what;
}

namespace {

// Rounded rectangles of one size in several places, of other sizes, in
// colours, outlined, under a scale and a turn of the painter.
void paintShapes(QPainter& painter) {
    // The same function paints both the PDF and the reference image, so any difference between the
    // two comes from how PdfPages writes the shapes, not from what was asked for.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 120, 230));
    for (const QPointF at : {QPointF(20, 20), QPointF(300, 40), QPointF(40, 300)})
        PdfPages::drawRoundedRect(painter, QRectF(at, QSizeF(180, 60)), 14, 14);
    painter.setBrush(QColor(230, 60, 30));
    PdfPages::drawRoundedRect(painter, QRectF(300, 200, 90, 30), 15, 15); // ends round
    // A 40 wide corner on a 40 wide rectangle, so each side's radius is more than half the width;
    // the PDF has to match whatever the painter itself draws for it.
    PdfPages::drawRoundedRect(painter, QRectF(420, 200, 40, 120), 40, 8); // a radius wider than half
    painter.setPen(QPen(Qt::black, 2, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    // Half-pixel coordinates with a 2 pixel dashed pen check that an outline, and not only a fill,
    // lands where the painter puts it.
    PdfPages::drawRoundedRect(painter, QRectF(20.5, 420.5, 200, 80), 12, 12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 160, 60));
    // save and restore keep the scale and the later rotation from leaking into the shapes after
    // them.
    painter.save();
    painter.translate(300, 420);
    painter.scale(1.5, 1.5);
    PdfPages::drawRoundedRect(painter, QRectF(0, 0, 100, 50), 10, 10);
    painter.restore();
    painter.save();
    painter.translate(150, 620);
    painter.rotate(20);
    PdfPages::drawRoundedRect(painter, QRectF(0, 0, 160, 60), 12, 12);
    painter.restore();
}

} // namespace

TEST(PdfPagesTest, RoundedRectanglesAreWhereAndAsThePainterDrawsThem) {
    // The PDF is checked by rasterising it with pdftoppm; without that program the test is
    // skipped, not failed.
    SKIP_WITHOUT_LINUX_PROGRAM("pdftoppm");
    // Zero margins put the PDF's painting origin at the page corner, as for the plain image it is
    // compared with.
    const QPageLayout layout(QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                             QPageLayout::Millimeter);
    QByteArray pdf;
    QSize pixels;
    {
        QBuffer out(&pdf);
        out.open(QIODevice::WriteOnly);
        PdfPages pages(out, QStringLiteral("test"), layout);
        // The page's size in pixels is taken from the device itself, so the reference image below
        // has the same size and scale.
        pixels = QSize(pages.width(), pages.height());
        QPainter painter(&pages);
        paintShapes(painter);
        painter.end();
        // finish writes the end of the PDF; it must run while the buffer is still open, and before
        // the bytes go to pdftoppm.
        ASSERT_TRUE(pages.finish());
    }
    QProcess process;
    // "-" makes pdftoppm read the PDF from standard input; at 96 dpi and as PNG the page comes
    // back on standard output.
    process.start(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")),
                  {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-png"), QStringLiteral("-")});
    process.write(pdf);
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    const QImage drawn =
        QImage::fromData(process.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(drawn.isNull());

    QImage expected(pixels, QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        paintShapes(painter);
    }
    // Edges are smoothed a little differently (some 600 pixels differ);
    // shapes a pixel out of place differ in some 2,300.
    int filled = 0, differing = 0;
    // Only the area both images cover is compared, so a one-pixel difference in page size from
    // rounding does not index outside either image.
    for (int y = 0; y < std::min(drawn.height(), expected.height()); ++y) {
        for (int x = 0; x < std::min(drawn.width(), expected.width()); ++x) {
            const QColor a = drawn.pixelColor(x, y), b = expected.pixelColor(x, y);
            // Counts reference pixels that are not white, to prove shapes were painted at all; an
            // empty page would otherwise match with no differing pixels.
            filled += b != QColor(Qt::white);
            // A pixel differs when its channel differences add up to more than 150; for example
            // 60, 60 and 40 give 160 and count, 50 each gives 150 and does not.
            differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                             std::abs(a.blue() - b.blue()) >
                         150;
        }
    }
    EXPECT_GT(filled, 40000);
    // 900 lies between the roughly 600 pixels smoothing alone changes and the roughly 2,300 that a
    // shape one pixel off changes.
    EXPECT_LT(differing, 900) << "of " << filled << " pixels painted";
}

namespace {

// Takes `room` bytes, then fails as a full disk does.
class FullDevice : public QIODevice {
public:
    explicit FullDevice(qint64 room) : m_room(room) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Writes may be partial: with 100 bytes of room a 150-byte write takes 100, and only the next
    // write fails, with the device's reason.
    qint64 writeData(const char*, qint64 size) override {
        if (m_room <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 taken = std::min(size, m_room);
        m_room -= taken;
        return taken;
    }

private:
    qint64 m_room;
};

} // namespace

TEST(PdfPagesTest, AWriteThatFailsStopsThePagesWithTheDevicesReason) {
    // 100,000 bytes is far less than many pages of uncompressible pictures, so the room runs out
    // part of the way through.
    FullDevice device(100'000);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    PdfPages pages(device, QStringLiteral("test"),
                   QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                               QPageLayout::Millimeter));
    QPainter painter(&pages);
    // Pictures that do not compress: the pages go out faster than they are painted.
    QImage noise(300, 300, QImage::Format_RGB32);
    bool stopped = false;
    // The 200-page cap stops the loop if newPage never reports the failure, instead of running on.
    for (int page = 0; page < 200 && !stopped; ++page) {
        for (int y = 0; y < noise.height(); ++y)
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)),
                                                  noise.width());
        painter.drawImage(QPointF(0, 0), noise);
        stopped = !pages.newPage();
    }
    painter.end();
    EXPECT_TRUE(stopped);
    // Once a write has failed, finish must report failure too, and failure() must hold the
    // device's own error string.
    EXPECT_FALSE(pages.finish());
    EXPECT_EQ(pages.failure(), QStringLiteral("No space left on device"));
}

// A layout its owner keeps has its glyphs taken once, and again when it is
// laid out anew: drawn as a layout drawn afresh each time is.
TEST(PdfPagesTest, AKeptLayoutLaidOutAnewIsDrawnAsItIsNow) {
    // Held in a shared_ptr so the drawLayout overload that keeps a layout can be exercised
    // alongside the one taking a plain reference.
    auto layout = std::make_shared<QTextLayout>(QStringLiteral("alpha beta gamma delta epsilon"));
    const auto layOut = [&layout](qreal width) {
        layout->beginLayout();
        qreal y = 0;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout->endLayout();
    };
    const auto pdf = [&](bool kept) {
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        PdfPages pages(out, QStringLiteral("test"),
                       QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                   QPageLayout::Millimeter));
        QPainter painter(&pages);
        qreal y = 0;
        // The layout is laid out anew at each width; the narrow 60 in the middle changes its
        // lines, so a kept layout that still drew glyphs taken earlier would not match the fresh
        // one.
        for (const qreal width : {1000.0, 60.0, 1000.0, 1000.0}) {
            layOut(width);
            if (kept)
                PdfPages::drawLayout(painter, layout, QPointF(0, y));
            else
                PdfPages::drawLayout(painter, *layout, QPointF(0, y));
            y += 120;
        }
        painter.end();
        EXPECT_TRUE(pages.finish());
        // Removes the creation timestamp, the only part expected to differ between the two runs.
        return QString::fromLatin1(bytes).remove(
            QRegularExpression(QStringLiteral("/CreationDate\\(D:\\d+Z\\)")));
    };
    EXPECT_EQ(pdf(true), pdf(false));
}
