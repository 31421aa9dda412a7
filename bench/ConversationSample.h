// The 1,000,000-message sample with one conversation of 100,000 messages of
// which 2,000 carry a picture (51 MB of JPEGs, each named "photo.jpg" as a
// phone names them): the sample's messages written again through BackupFile
// with every tenth moved into that conversation and a picture added to every
// fiftieth of those. Every fifth of the conversation's messages has
// reactions from two people, and every fifteenth one of them taken back.
// Made once, in a child process, and kept in /tmp. QUILLET_BENCH_MESSAGES
// makes a smaller sample (a tenth of it in the conversation), to try a
// benchmark out; its figures mean nothing.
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

// The messages of the sample: 1,000,000 unless QUILLET_BENCH_MESSAGES says.
inline int sampleMessages() {
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("QUILLET_BENCH_MESSAGES", &ok);
    return ok && asked >= 1000 ? asked : 1000000;
}

// The messages of the conversation.
inline int conversationMessages() {
    return sampleMessages() / 10;
}

inline void writeConversationBackup(const QString& sample, const QString& path) {
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 16; ++i)
        pictures.push_back(jpeg(i));
    BackupFile out(path);
    const std::int64_t reactors[] = {out.person("+1 555 0101", "Sam Example"), out.person("+1 555 0102")};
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
        if (ours && inConversation % 5 == 0) {
            out.addReaction(id, 0, {.personId = reactors[0], .kind = "loved"});
            out.addReaction(id, 1, {.personId = reactors[1], .kind = "laughed"});
            if (inConversation % 15 == 0)
                out.addReaction(id, 2, {.personId = reactors[1], .kind = "laughed", .removed = true});
        }
    });
    out.person(kConversationAddress, "Robin Example");
    out.finish();
    out.commit();
}

inline QString conversationBackup() {
    const QString path =
        QStringLiteral("/tmp/quillet-bench-conversation-%1-reactions.db").arg(sampleMessages());
    const QString sample = bench::largeBackup(sampleMessages());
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
