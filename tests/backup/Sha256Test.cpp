#include "backup/FileHash.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <string>
#include <thread>

namespace {

std::string expected(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string hashed(const std::string& bytes) {
    Sha256 hash;
    hash.add(bytes.data(), bytes.size());
    return hash.hex();
}

// The contexts of finished hashes start the next ones: each must begin
// afresh, whether hashes follow one another, are alive together, or run on
// threads of their own.
TEST(Sha256Test, EveryHashStartsAfreshWhateverCameBefore) {
    const std::string texts[] = {"", "abc", std::string(1000, 'x'), "abc"};
    for (const std::string& text : texts)
        EXPECT_EQ(hashed(text), expected(text)) << text.size();

    // One finished without its digest asked, then nested ones given bytes in turn.
    {
        Sha256 unfinished;
        unfinished.add("left behind", 11);
    }
    Sha256 outer;
    outer.add("ab", 2);
    {
        Sha256 inner;
        inner.add("12", 2);
        outer.add("c", 1);
        inner.add("3", 1);
        EXPECT_EQ(inner.hex(), expected("123"));
    }
    EXPECT_EQ(outer.hex(), expected("abc"));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(hashed("abc"), expected("abc"));

    std::string other;
    std::thread([&other] { other = hashed("abc") + hashed("abcd"); }).join();
    EXPECT_EQ(other, expected("abc") + expected("abcd"));
}

} // namespace
