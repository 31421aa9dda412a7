#include "formats/merge/JoinedExtra.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace {

// A field of an object as its text has it: the name between its quotes, and
// the whole `"name":value`.
struct Field {
    std::string_view name;
    std::string_view whole;
};

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The end (past its closing quote) of the JSON string opening at `at`, or 0
// when it is no string JSON allows. `escaped`: whether it holds a backslash.
std::size_t stringEnd(std::string_view text, std::size_t at, bool& escaped) {
    escaped = false;
    if (at >= text.size() || text[at] != '"')
        return 0;
    // Runs of plain characters are passed over whole.
    static constexpr std::array<bool, 256> kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 256; ++c)
            plain[std::size_t(c)] = c != '"' && c != '\\';
        return plain;
    }();
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kPlain[c])
            continue;
        if (c == '"')
            return i + 1;
        if (c != '\\')
            return 0;
        escaped = true;
        if (++i >= text.size())
            return 0;
        if (text[i] == 'u') {
            if (i + 4 >= text.size() || !std::all_of(text.begin() + std::ptrdiff_t(i + 1),
                                                     text.begin() + std::ptrdiff_t(i + 5), isHex))
                return 0;
            i += 4;
        } else if (std::string_view("\"\\/bfnrt").find(text[i]) == std::string_view::npos) {
            return 0;
        }
    }
    return 0;
}

// The end of the whole number opening at `at` (-?(0|[1-9][0-9]*)), or 0.
std::size_t numberEnd(std::string_view text, std::size_t at) {
    std::size_t i = at;
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return 0;
    if (text[i++] == '0')
        return i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    return i;
}

// The fields of `text` when it is an object of the form joinedExtra() takes.
bool flatFields(std::string_view text, std::vector<Field>& fields) {
    fields.clear();
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return false;
    if (text.size() == 2)
        return true;
    std::size_t at = 1;
    for (;;) {
        bool escaped = false;
        const std::size_t nameEnd = stringEnd(text, at, escaped);
        // SQLite finds a name by its letters as written; one with an escape
        // might be found otherwise.
        if (nameEnd == 0 || escaped || nameEnd >= text.size() || text[nameEnd] != ':')
            return false;
        const std::string_view name = text.substr(at + 1, nameEnd - at - 2);
        const std::size_t valueEnd =
            text[nameEnd + 1] == '"' ? stringEnd(text, nameEnd + 1, escaped) : numberEnd(text, nameEnd + 1);
        if (valueEnd == 0 || valueEnd >= text.size())
            return false;
        if (std::any_of(fields.begin(), fields.end(), [name](const Field& f) { return f.name == name; }))
            return false;
        fields.push_back({name, text.substr(at, valueEnd - at)});
        if (text[valueEnd] == '}')
            return valueEnd + 1 == text.size();
        if (text[valueEnd] != ',')
            return false;
        at = valueEnd + 1;
    }
}

} // namespace

std::optional<std::string> joinedExtra(std::string_view kept, std::string_view copy) {
    std::vector<Field> keptFields, copyFields;
    if (!flatFields(kept, keptFields) || !flatFields(copy, copyFields))
        return std::nullopt;
    std::string joined(kept.substr(0, kept.size() - 1));
    for (const Field& field : copyFields) {
        if (std::any_of(keptFields.begin(), keptFields.end(),
                        [&field](const Field& f) { return f.name == field.name; }))
            continue;
        if (joined.size() > 1)
            joined += ',';
        joined += field.whole;
    }
    return joined + '}';
}
