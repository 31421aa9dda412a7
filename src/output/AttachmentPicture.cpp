#include "output/AttachmentPicture.h"

#include "store/BackupDetails.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <iterator>

namespace {

// The formats decoded, found by the bytes themselves. A drawing (svg, svgz)
// is not among them: Qt draws the files its <image> elements name, so a
// message could have any picture on the disk shown or printed.
constexpr const char* kPixelFormats[] = {"jpeg", "jpg", "png",  "gif",  "bmp",  "webp", "tiff", "tif",
                                         "ico",  "cur", "heic", "heif", "avif", "jp2",  "tga",  "wbmp",
                                         "pbm",  "pgm", "ppm",  "xbm",  "xpm",  "icns", "mng"};

bool isPixelFormat(const QByteArray& format) {
    const QByteArray lower = format.toLower();
    return std::any_of(std::begin(kPixelFormats), std::end(kPixelFormats),
                       [&lower](const char* known) { return lower == known; });
}

} // namespace

bool isDrawingType(const QString& contentType) {
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("image/svg+xml") || type == QLatin1String("image/svg");
}

bool decodedAsPicture(const MessagePartInfo& part) {
    return part.isPicture() && part.hasData && part.note.isEmpty() && !isDrawingType(part.contentType);
}

QImage decodeAttachmentPicture(const QByteArray& bytes, QSize box) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format first: asking a drawing's size already reads the files it names.
    if (!isPixelFormat(reader.format()))
        return {};
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid()) {
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        if (size.width() > box.width() || size.height() > box.height())
            size = size.scaled(box, Qt::KeepAspectRatio);
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (!image.isNull() && (image.width() > box.width() || image.height() > box.height()))
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}
