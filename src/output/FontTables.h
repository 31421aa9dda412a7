#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <map>

// Reading and writing the tables of a TrueType or OpenType font, whose
// numbers are big-endian.

// 0 past the table's end.
quint16 be16(const QByteArray& table, qsizetype at);
quint32 be32(const QByteArray& table, qsizetype at);
void putBe16(QByteArray& table, qsizetype at, quint16 value);
void appendBe16(QByteArray& out, quint16 value);
void appendBe32(QByteArray& out, quint32 value);

// A table's four-letter name.
inline QByteArray tag(const char* name) {
    return QByteArray(name, 4);
}

// By their names, which sort as a font file lists them.
using FontTables = std::map<QByteArray, QByteArray>;

// A font file of TrueType outlines made of `tables`.
QByteArray fontFile(const FontTables& tables);
