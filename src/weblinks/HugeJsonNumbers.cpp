/*
 * Rewrites JSON text so that a number too large for a double, where a value is expected, becomes a
 * string with the same digits; everything else is copied unchanged. quoteHugeNumbers scans the
 * bytes once and copies strings whole. It measures each number with numberLength and keeps a stack
 * of open objects and arrays to tell keys from values.
 */
#include "weblinks/HugeJsonNumbers.h"

#include "platform/CNumbers.h"

#include <cmath>
#include <vector>

namespace weblinks {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the JSON number at the start of [p, end), or 0 when none starts there.
qsizetype numberLength(const char* p, const char* end) {
    // Example: "-0.5e+3," gives 8, for the sign, "0", ".5" and "e+3", stopping at the comma. A
    // leading zero ends the integer part, so "012" gives 1. A bare "-" or "1." gives 0.
    const char* q = p;
    const auto digits = [&] {
        const char* first = q;
        while (q < end && isDigit(*q))
            ++q;
        return q > first;
    };
    if (q < end && *q == '-')
        ++q;
    if (q < end && *q == '0')
        ++q;
    else if (!(q < end && *q >= '1' && *q <= '9') || !digits())
        return 0;
    if (q < end && *q == '.') {
        ++q;
        if (!digits())
            return 0;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (!digits())
            return 0;
    }
    return q - p;
}

// Read in the "C" locale whatever the user's: the number's dot must count as the decimal point.
bool beyondDouble(const QByteArray& number) {
    // Only an infinite reading counts as beyond a double; a reading that fails leaves the number
    // unquoted.
    const std::optional<double> value = readDoubleInCLocale(number.constData());
    return value && std::isinf(*value);
}

} // namespace

QByteArray quoteHugeNumbers(const QByteArray& json) {
    enum class Container { Object, Array };
    std::vector<Container> open;
    bool expectKey = false;
    QByteArray out;
    out.reserve(json.size() + 16);
    const char* p = json.constData();
    const char* const end = p + json.size();
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            // A string, copied whole; a backslash escapes the next character.
            const char* q = p + 1;
            // A string that is never closed is copied through to the end of the input.
            while (q < end && *q != '"')
                q += *q == '\\' && q + 1 < end ? 2 : 1;
            if (q < end)
                ++q;
            out.append(p, q - p);
            p = q;
            continue;
        }
        if (c == '-' || isDigit(c)) {
            const qsizetype length = numberLength(p, end);
            if (length > 0) {
                const QByteArray number(p, length);
                // Example: in {"a": 1e400} the ':' has cleared expectKey, so if 1e400 reads as
                // infinite it is written out as "1e400" in quotes. In an array every number counts
                // as a value.
                const bool isValue = open.empty() || open.back() == Container::Array || !expectKey;
                if (isValue && beyondDouble(number))
                    out.append('"').append(number).append('"');
                else
                    out.append(number);
                p += length;
                continue;
            }
        }
        switch (c) {
        case '{':
            open.push_back(Container::Object);
            expectKey = true;
            break;
        case '[':
            open.push_back(Container::Array);
            break;
        case ':':
            expectKey = false;
            break;
        case ',':
            // After a comma inside an object a key comes next, while inside an array another value
            // does.
            expectKey = !open.empty() && open.back() == Container::Object;
            break;
        case '}':
        case ']':
            if (!open.empty())
                open.pop_back();
            expectKey = false;
            break;
        default:
            break;
        }
        out.append(c);
        ++p;
    }
    return out;
}

} // namespace weblinks
