/*
 * Checks that JsonObject output reads back through Qt's own JSON parser. Values that need
 * escaping, values that must be left out, extreme numbers, an infinity and raw bytes are added,
 * then serialized once by text(). Each key is compared with what went in, and the object's state
 * after text() is checked.
 */
#include "backup/ExtraJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// Every value a reader may put in `extra` reads back as the value it was, by
// a JSON reader that is not ours.
TEST(ExtraJsonTest, EveryValueReadsBackAsItWas) {
    // Each entry needs a different escape: quotes, a backslash, control characters, bytes outside
    // ASCII, and a NUL kept only because the length 8 is given explicitly.
    const std::string texts[] = {"",
                                 "plain",
                                 "a \"quoted\" word",
                                 "back\\slash",
                                 "line\nbreak\r\ttab",
                                 std::string("nul\0byte", 8),
                                 "\x01\x1f",
                                 "caf\xc3\xa9 \xf0\x9f\x98\x80"};
    JsonObject json;
    for (std::size_t i = 0; i < std::size(texts); ++i)
        json.addText("t" + std::to_string(i), texts[i]);
    // An empty string_view and an empty optional are both expected to add no key at all.
    json.add("skipped", std::string_view());
    json.add("none", std::optional<std::int64_t>());
    // The most negative int64 must come back exactly, not rounded.
    json.addNumber("big", std::numeric_limits<std::int64_t>::min());
    json.addReal("real", 0.1);
    // JSON has no infinity, so this value is expected to read back as null.
    json.addReal("infinite", std::numeric_limits<double>::infinity());
    const unsigned char bytes[] = {0x00, 0xab, 0xff};
    // Bytes are expected as a string in X'..' form, in uppercase hex.
    json.addBytes("bytes", bytes, sizeof bytes);
    json.addText("a \"name\"", "x");

    const std::string text = json.text();
    QJsonParseError error;
    const QJsonObject read =
        QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size())), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(read.value(QString("t%1").arg(i)).toString().toStdString(), texts[i]) << text;
    EXPECT_FALSE(read.contains("skipped"));
    EXPECT_FALSE(read.contains("none"));
    EXPECT_EQ(read.value("big").toInteger(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read.value("real").toDouble(), 0.1);
    EXPECT_TRUE(read.value("infinite").isNull());
    EXPECT_EQ(read.value("bytes").toString(), "X'00ABFF'");
    EXPECT_EQ(read.value("a \"name\"").toString(), "x");
    // text() is expected to drain the object, so a second call gives an empty string.
    EXPECT_TRUE(json.empty());
    EXPECT_EQ(json.text(), "");
}

} // namespace
