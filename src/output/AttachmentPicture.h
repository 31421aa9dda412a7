#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

struct MessagePartInfo;

// Whether a part of `contentType` is a drawing (SVG): its text may name
// other files to draw, so it is offered as a file and never drawn here.
bool isDrawingType(const QString& contentType);

// The picture in `bytes`, decoded to fit in `box` (never enlarged) and turned
// as the picture says. Only pictures made of pixels are decoded, whatever
// `bytes` claim to be: nothing is read but these bytes. A null image when
// they are no such picture.
QImage decodeAttachmentPicture(const QByteArray& bytes, QSize box);

// Whether a part's bytes are decoded to show it: a picture that is not a
// drawing, whose bytes are in the backup with no note against them (a part
// with a note shows the note in the picture's place).
bool decodedAsPicture(const MessagePartInfo& part);
