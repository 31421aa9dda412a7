// The 1,000,000-message sample with one conversation of 100,000 messages of
// which 2,000 carry a picture (51 MB of JPEGs, each named "photo.jpg" as a
// phone names them): the sample's messages written again through BackupFile
// with every tenth moved into that conversation and a picture added to every
// fiftieth of those. Made once, in a child process, and kept in /tmp.
#pragma once

#include "BenchSupport.h"
#include "SampleRows.h"
#include "backup/BackupFile.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <vector>

namespace bench {

inline constexpr const char* kConversationAddress = "+1 555 0100";
inline constexpr std::int64_t kConversationThread = 900000;

inline QByteArray jpeg(int seed) {
    QImage image(1280, 960, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1280, 960);
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 180, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(160);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(seed));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

inline void writeConversationBackup(const QString& sample, const QString& path) {
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 16; ++i)
        pictures.push_back(jpeg(i));
    BackupFile out(path);
    std::int64_t inConversation = 0;
    forEachSampleRow(sample, [&](BackupRow& row, std::int64_t n) {
        const bool ours = n % 10 == 0;
        if (ours) {
            row.threadId = kConversationThread;
            row.address = kConversationAddress;
        }
        const std::int64_t id = out.append(row);
        if (ours && inConversation++ % 50 == 0) {
            const QByteArray& bytes = pictures[size_t(inConversation % std::int64_t(pictures.size()))];
            BackupFile::Part part = out.beginPart(id, 0, {.contentType = "image/jpeg", .name = "photo.jpg"});
            part.write(bytes.constData(), bytes.size());
            part.finish();
        }
    });
    out.person(kConversationAddress, "Robin Example");
    out.finish();
    out.commit();
}

inline QString conversationBackup() {
    const QString path = QStringLiteral("/tmp/quillet-bench-conversation.db");
    const QString sample = bench::largeBackup();
    madeOnce(path, [&](const QString& temp) {
        int argc = 1;
        char name[] = "bench";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv); // for the JPEG writer and fonts
        writeConversationBackup(sample, temp);
    });
    return path;
}

} // namespace bench
