// What the PDF takes of a JPEG as its own bytes, and what it decodes.

#include "output/PdfPages.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <optional>

namespace {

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
    const int length = int(exif.size()) + 2;
    return bytes.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + exif +
           bytes.mid(2);
}

} // namespace

TEST(PdfPagesTest, OnlyJpegsAReaderShowsAsTheyAreAreTakenAsTheirBytes) {
    const QByteArray colour = jpeg(QImage::Format_RGB32, false);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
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
