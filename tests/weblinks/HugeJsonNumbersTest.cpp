#include "weblinks/HugeJsonNumbers.h"

#include <gtest/gtest.h>

namespace {

TEST(QuoteHugeNumbers, QuotesOnlyValuesBeyondADouble) {
    const std::pair<QByteArray, QByteArray> table[] = {
        {R"({"a":1e400})", R"({"a":"1e400"})"},
        {R"([-1E+999, 1.5e308, 1e-400, 0])", R"(["-1E+999", 1.5e308, 1e-400, 0])"},
        {"1" + QByteArray(400, '0'), "\"1" + QByteArray(400, '0') + "\""},
        {"-1e400", "\"-1e400\""},
        // Inside strings, escaped quotes included, nothing changes.
        {R"({"a\"1e400":"1e400 \" 1e400","b":[1e400]})", R"({"a\"1e400":"1e400 \" 1e400","b":["1e400"]})"},
        // A number where a key belongs stays, and so the text stays not JSON.
        {R"({1e400:1,"k":2,1e400:3})", R"({1e400:1,"k":2,1e400:3})"},
        {R"({"k":{"j":1e400},"m":1e400})", R"({"k":{"j":"1e400"},"m":"1e400"})"},
        // Not numbers by JSON's grammar: left alone.
        {"01e400", "0\"1e400\""},
        {"1e", "1e"},
        {"-", "-"},
        {R"("unterminated 1e400)", R"("unterminated 1e400)"},
        {R"("ends in a backslash\)", R"("ends in a backslash\)"},
    };
    for (const auto& [json, expected] : table)
        EXPECT_EQ(weblinks::quoteHugeNumbers(json), expected) << json.toStdString();
}

} // namespace
