#pragma once

#include "backup/BackupFile.h"

#include <QByteArray>
#include <QString>

#include <algorithm>

namespace testdb {

// A picture larger than two pieces of the backup, so that its bytes span
// three rows and pass through in several writes.
inline QByteArray bigPicture() {
    QByteArray bytes(2 * kPartPiece + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

// A backup as a conversion writes it, with three messages:
//  1 (2021-01-01 08:00:00 UTC, from +447700900123): a text part, a layout,
//    the big picture "pic.jpg", a part named "../../.bashrc" and a clip
//    whose data was not in the source;
//  2 (the same time and address): a picture "pic.jpg" again and a vCard
//    without a name;
//  3 (an hour later): text only.
inline void writeAttachmentBackup(const QString& path) {
    BackupFile out(path);
    const auto message = [&out](std::int64_t date, const char* body, const char* address) {
        BackupRow row;
        row.date = date;
        row.body = body;
        row.address = address;
        row.type = 1;
        row.threadId = 1;
        return out.append(row);
    };
    const auto part = [&out](std::int64_t id, int seq, PartDetails details, const QByteArray& bytes) {
        BackupFile::Part p = out.beginPart(id, seq, details);
        for (qsizetype at = 0; at < bytes.size(); at += 100000)
            p.write(bytes.constData() + at, std::min<qsizetype>(100000, bytes.size() - at));
        p.finish();
    };
    const std::int64_t first = message(1609488000000, "look", "+447700900123");
    part(first, 0, {.contentType = "text/plain", .name = "text_0.txt"}, "look");
    part(first, 1, {.contentType = "application/smil", .name = "smil.xml"}, "<smil/>");
    part(first, 2, {.contentType = "image/jpeg", .name = "pic.jpg"}, bigPicture());
    part(first, 3, {.contentType = "text/x-sh", .name = "../../.bashrc"}, "rm -rf ~\n");
    BackupFile::Part clip = out.beginPart(first, 4, {.contentType = "video/mp4", .name = "clip.mp4"});
    clip.finish("its data was not in the source", 999);
    const std::int64_t second = message(1609488000000, "again", "+447700900123");
    part(second, 0, {.contentType = "image/jpeg", .name = "pic.jpg"}, "second picture");
    part(second, 1, {.contentType = "text/x-vcard"}, "BEGIN:VCARD\r\nEND:VCARD\r\n");
    message(1609495200000, "just words", "+15550100");
    out.finish();
    out.commit();
}

} // namespace testdb
