#include "text/LocalPath.h"

#include <gtest/gtest.h>

namespace {

// Every name the system can hold comes back byte for byte, whatever mix of
// valid UTF-8 (emoji, whose UTF-16 has a low surrogate of its own) and stray
// bytes it holds; valid UTF-8 reads as the text it is.
TEST(LocalPathTest, EveryByteStringRoundTripsExactly) {
    const QByteArray names[] = {
        "plain/ascii.db",
        "caf\xC3\xA9.xml",                      // UTF-8
        "caf\xE9.xml",                          // Latin-1
        "\xF0\x9F\x92\x80\xB2\x80",             // U+1F480 (low half DC80), then stray bytes
        "\xED\xB2\x80",                         // UTF-8 of a lone surrogate, which is not valid
        "\xC0\xAF\xE0\x80\xAF\xF4\x90\x80\x80", // overlong and beyond U+10FFFF
        "\xE2\x82",                             // cut off
        "\xFF\xFE\x80",
    };
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toHex().toStdString());
        const QString decoded = decodeLocalPath(name);
#ifndef _WIN32 // Windows names are UTF-16: a name there is never bytes that are not UTF-8
        EXPECT_EQ(encodeLocalPath(decoded), name);
#endif
        EXPECT_FALSE(displayLocalPath(decoded).contains(QChar(0xDCE9)));
    }
    EXPECT_EQ(decodeLocalPath("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(decodeLocalPath("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(displayLocalPath(decodeLocalPath("caf\xE9")), QStringLiteral("caf\uFFFD"));
}

} // namespace
