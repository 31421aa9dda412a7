// The 1,000,000-message sample with one conversation of 100,000 messages of
// which 2,000 carry a picture (51 MB of JPEGs, each named "photo.jpg" as a
// phone names them): the sample's messages written again through BackupFile
// with every tenth moved into that conversation and a picture added to every
// fiftieth of those. Made once, in a child process, and kept in /tmp.
#pragma once

#include "BenchSupport.h"
#include "backup/BackupFile.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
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
    sqlite3* source = nullptr;
    sqlite3_open_v2(sample.toUtf8().constData(), &source, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(source,
                       "select thread_id,address,date,date_text,read,status,type,body from sms order by _id",
                       -1, &rows, nullptr);
    BackupFile out(path);
    const auto text = [&](int column) -> std::optional<std::string_view> {
        if (sqlite3_column_type(rows, column) == SQLITE_NULL)
            return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(rows, column)),
                                size_t(sqlite3_column_bytes(rows, column)));
    };
    const auto number = [&](int column) -> std::optional<std::int64_t> {
        if (sqlite3_column_type(rows, column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(rows, column);
    };
    std::int64_t n = 0;
    std::int64_t inConversation = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        BackupRow row;
        row.threadId = number(0);
        row.address = text(1);
        row.date = number(2);
        row.dateText = text(3);
        row.read = number(4);
        row.status = number(5);
        row.type = number(6);
        row.body = text(7);
        const bool ours = n++ % 10 == 0;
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
    }
    sqlite3_finalize(rows);
    sqlite3_close(source);
    out.person(kConversationAddress, "Robin Example");
    out.finish();
    out.commit();
}

inline QString conversationBackup() {
    const QString path = QStringLiteral("/tmp/quillet-bench-conversation.db");
    if (QFile::exists(path))
        return path;
    const QString sample = bench::largeBackup();
    const QString temp = path + QStringLiteral(".making");
    QFile::remove(temp);
    const pid_t child = fork();
    if (child == 0) {
        try {
            int argc = 1;
            char name[] = "bench";
            char* argv[] = {name, nullptr};
            QGuiApplication app(argc, argv); // for the JPEG writer and fonts
            writeConversationBackup(sample, temp);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot make the conversation backup");
    if (!QFile::rename(temp, path))
        throw std::runtime_error("cannot rename the conversation backup");
    return path;
}

} // namespace bench
