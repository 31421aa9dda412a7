#include "text/Base64Encoder.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>

namespace {

// The text of `bytes` handed over in pieces of `piece` bytes, each piece's
// text written in a room of exactly the size the encoder asks for.
std::string encodeInPieces(const QByteArray& bytes, qsizetype piece) {
    Base64Encoder encoder;
    std::string text;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const qsizetype n = std::min(piece, bytes.size() - at);
        const std::size_t before = text.size();
        text.resize(before + Base64Encoder::room(std::size_t(n)));
        char* end = encoder.encode(bytes.constData() + at, std::size_t(n), text.data() + before);
        text.resize(std::size_t(end - text.data()));
    }
    const std::size_t before = text.size();
    text.resize(before + 4);
    text.resize(std::size_t(encoder.finish(text.data() + before) - text.data()));
    return text;
}

// Every length around the sizes the encoder works in (groups of three,
// steps of twelve bytes read sixteen at a time), whole and in pieces that
// split groups and steps anywhere, against Qt's encoder.
TEST(Base64Encoder, MatchesAPlainEncoderForAnyLengthAndPieces) {
    QByteArray bytes(200, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 167 + 13) % 256); // every value of a byte's six-bit parts
    for (qsizetype length = 0; length <= bytes.size(); ++length) {
        const QByteArray some = bytes.left(length);
        const std::string expected = some.toBase64().toStdString();
        for (const qsizetype piece :
             {qsizetype(1), qsizetype(2), qsizetype(5), qsizetype(13), qsizetype(17), qsizetype(201)}) {
            ASSERT_EQ(encodeInPieces(some, piece), expected) << length << " bytes in pieces of " << piece;
        }
    }
}

// The room a caller gives for as many bytes as fit is never overrun.
TEST(Base64Encoder, BytesThatFitARoomStayInIt) {
    for (std::size_t room = 0; room <= 40; ++room) {
        const std::size_t fitting = Base64Encoder::fitting(room);
        EXPECT_LE(Base64Encoder::room(fitting), room) << room;
        if (room >= 8) {
            EXPECT_GT(fitting, 0u) << room;
        }
    }
}

} // namespace
