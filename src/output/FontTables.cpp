/*
 * Big-endian helpers for font tables, and fontFile(), which lays out a font file: a 12-byte
 * header, one 16-byte directory entry per table in the map's order, then the tables, each padded
 * to a multiple of four bytes.
 */
#include "output/FontTables.h"

namespace {

quint32 be(const QByteArray& data, qsizetype at, int bytes) {
    // A read running past the end gives 0 rather than touching bytes outside.
    if (at < 0 || at + bytes > data.size())
        return 0;
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | quint8(data[at + i]);
    return value;
}

} // namespace

quint16 be16(const QByteArray& table, qsizetype at) {
    return quint16(be(table, at, 2));
}

quint32 be32(const QByteArray& table, qsizetype at) {
    return be(table, at, 4);
}

void putBe16(QByteArray& table, qsizetype at, quint16 value) {
    table[at] = char(value >> 8);
    table[at + 1] = char(value);
}

void appendBe16(QByteArray& out, quint16 value) {
    out.append(char(value >> 8)).append(char(value));
}

void appendBe32(QByteArray& out, quint32 value) {
    appendBe16(out, quint16(value >> 16));
    appendBe16(out, quint16(value));
}

QByteArray fontFile(const FontTables& tables) {
    QByteArray out;
    const int count = int(tables.size());
    // The largest power of two not above the count and its exponent: 10 tables give 8 and 3, so
    // 128, 3 and 160 - 128 = 32 in the header.
    int power = 1, log = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log;
    }
    appendBe32(out, 0x00010000);
    appendBe16(out, quint16(count));
    appendBe16(out, quint16(power * 16));
    appendBe16(out, quint16(log));
    appendBe16(out, quint16(count * 16 - power * 16));
    // The first table starts after header and directory: 12 + 10 * 16 = 172 for ten tables.
    quint32 offset = quint32(12 + count * 16);
    for (const auto& [name, table] : tables) {
        // Four zero bytes appended so a last partial word reads as if padded; the sum wraps modulo
        // 2^32.
        const QByteArray padded = table + QByteArray(4, '\0');
        quint32 sum = 0;
        for (qsizetype i = 0; i < table.size(); i += 4)
            sum += be32(padded, i);
        out.append(name);
        appendBe32(out, sum);
        appendBe32(out, offset);
        appendBe32(out, quint32(table.size()));
        // Steps by the length rounded up to four, matching the padding written below.
        offset += quint32((table.size() + 3) / 4 * 4);
    }
    for (const auto& [name, table] : tables) {
        out.append(table);
        while (out.size() % 4)
            out.append('\0');
    }
    return out;
}
