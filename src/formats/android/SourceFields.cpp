#include "formats/android/SourceFields.h"

#include "store/Statement.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return sqlite3_strnicmp(a.data(), b.data(), int(std::min(a.size(), b.size()))) == 0 &&
           a.size() == b.size();
}

void appendJsonString(std::string& out, const unsigned char* text, int size) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (int i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += '"';
}

} // namespace

bool SourceColumns::read(sqlite3* db, const char* schema, const char* table, int* code) {
    m_names.clear();
    // A refusal is handed back as SQLite's code, which the caller puts in its own words.
    struct Refused {
        int code;
    };
    int rc = SQLITE_OK;
    try {
        Statement s(db, "select name from pragma_table_xinfo(?1, ?2)",
                    [](sqlite3*, int refused) { throw Refused{refused}; });
        s.bindText(1, table);
        s.bindText(2, schema);
        while (s.step())
            m_names.emplace_back(s.utf8(0));
    } catch (const Refused& refused) {
        rc = refused.code;
    }
    if (code)
        *code = rc;
    return rc == SQLITE_OK;
}

bool SourceColumns::has(std::string_view name) const {
    for (const std::string& column : m_names) {
        if (sameName(column, name))
            return true;
    }
    return false;
}

std::string SourceColumns::select(std::string_view alias, std::string_view name) const {
    for (const std::string& column : m_names) {
        if (sameName(column, name))
            return std::string(alias) + '.' + quotedName(column);
    }
    return "NULL";
}

std::vector<std::string> SourceColumns::others(const std::vector<std::string_view>& taken) const {
    std::vector<std::string> rest;
    for (const std::string& column : m_names) {
        bool found = false;
        for (const std::string_view name : taken)
            found = found || sameName(column, name);
        if (!found)
            rest.push_back(column);
    }
    return rest;
}

std::string quotedName(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

std::string fieldsAsJson(std::span<const std::string> names, sqlite3_value** values, int count) {
    std::string out;
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < count && i < int(names.size()); ++i) {
        sqlite3_value* value = values[i];
        const int type = sqlite3_value_type(value);
        if (type == SQLITE_NULL)
            continue;
        out += out.empty() ? '{' : ',';
        appendJsonString(out, reinterpret_cast<const unsigned char*>(names[i].data()), int(names[i].size()));
        out += ':';
        switch (type) {
        case SQLITE_INTEGER:
            out += std::to_string(sqlite3_value_int64(value));
            break;
        case SQLITE_FLOAT: {
            const double real = sqlite3_value_double(value);
            if (std::isfinite(real)) {
                char buffer[32];
                const auto written = std::to_chars(buffer, buffer + sizeof buffer, real);
                out.append(buffer, written.ptr);
            } else {
                out += "null";
            }
            break;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
            const int size = sqlite3_value_bytes(value);
            out += "\"X'";
            for (int b = 0; b < size; ++b) {
                out += kHex[bytes[b] >> 4];
                out += kHex[bytes[b] & 15];
            }
            out += "'\"";
            break;
        }
        default:
            appendJsonString(out, sqlite3_value_text(value), sqlite3_value_bytes(value));
        }
    }
    if (!out.empty())
        out += '}';
    return out;
}
