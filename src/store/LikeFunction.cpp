#include "store/LikeFunction.h"

#include "store/LikePattern.h"

#include <sqlite3.h>

#include <new>
#include <optional>
#include <string_view>

namespace {

std::string_view textOf(const unsigned char* text, sqlite3_value* value) {
    return {reinterpret_cast<const char*>(text), std::size_t(sqlite3_value_bytes(value))};
}

void deletePattern(void* pattern) {
    delete static_cast<LikePattern*>(pattern);
}

// like(pattern, text) and like(pattern, text, escape): "text LIKE pattern
// [ESCAPE escape]". The checks come in the engine's order, so the same
// arguments raise the same error.
void likeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // The pattern is compiled on the first row and kept with the statement
    // for as long as the engine keeps the argument unchanged (a literal or a
    // bound value), so a search over a million rows compiles it once. A kept
    // pattern is not NULL and has passed the length check already.
    auto* compiled = static_cast<LikePattern*>(sqlite3_get_auxdata(context, 0));
    const unsigned char* pattern = nullptr;
    int patternBytes = 0;
    if (!compiled) {
        pattern = sqlite3_value_text(argv[0]);
        patternBytes = sqlite3_value_bytes(argv[0]);
        if (patternBytes >
            sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
            sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
            return;
        }
    }
    std::optional<std::string_view> escape;
    if (argc == 3) {
        const unsigned char* escapeText = sqlite3_value_text(argv[2]);
        if (!escapeText)
            return;
        escape = textOf(escapeText, argv[2]);
        if (!LikePattern::isOneCharacter(*escape)) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    const unsigned char* text = sqlite3_value_text(argv[1]);
    if ((!compiled && !pattern) || !text)
        return;

    // A kept pattern compiled for another escape character (an escape that
    // changes from row to row) is replaced.
    const bool fresh = !compiled || compiled->escape() != escape;
    if (fresh) {
        if (!pattern) {
            pattern = sqlite3_value_text(argv[0]);
            patternBytes = sqlite3_value_bytes(argv[0]);
        }
        // No exception may cross the engine's C frames.
        try {
            compiled = new LikePattern(
                std::string_view(reinterpret_cast<const char*>(pattern), std::size_t(patternBytes)), escape);
        } catch (const std::bad_alloc&) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    sqlite3_result_int(context, compiled->matches(textOf(text, argv[1])) ? 1 : 0);
    // The engine may free the pattern at once here, so this comes last.
    if (fresh)
        sqlite3_set_auxdata(context, 0, compiled, deletePattern);
}

} // namespace

int registerLikeFunction(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc =
        sqlite3_create_function_v2(db, "like", 2, flags, nullptr, likeFunction, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "like", 3, flags, nullptr, likeFunction, nullptr, nullptr,
                                        nullptr);
    return rc;
}
