/*
 * Lists a table's columns in the attached source and writes SQL from them. Names match without
 * regard to ASCII case, each chosen column is written quoted in the table's own spelling, and the
 * values of the columns left over become one JSON object.
 */
#include "formats/android/SourceFields.h"

#include "backup/AttachedSource.h"
#include "backup/ExtraJson.h"
#include "store/Statement.h"

#include <sqlite3.h>

namespace {

bool sameName(std::string_view a, std::string_view b) {
    // Equal over the shorter length and of equal length: "Date" matches "date", but "date" does
    // not match "date_sent", though their first four letters agree.
    return sqlite3_strnicmp(a.data(), b.data(), int(std::min(a.size(), b.size()))) == 0 &&
           a.size() == b.size();
}

} // namespace

void SourceColumns::read(const AttachedSource& source, const char* table) {
    // Cleared first, so a second read replaces the list; table_xinfo lists hidden columns too, and
    // a missing table gives no rows.
    m_names.clear();
    Statement s = source.prepare("select name from pragma_table_xinfo(?1, 'source')");
    s.bindText(1, table);
    while (s.step())
        m_names.emplace_back(s.utf8(0));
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
        // A quote inside is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

std::string fieldsAsJson(std::span<const std::string> names, sqlite3_value** values, int count) {
    JsonObject json;
    for (int i = 0; i < count && i < int(names.size()); ++i) {
        sqlite3_value* value = values[i];
        switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            json.addNumber(names[i], sqlite3_value_int64(value));
            break;
        case SQLITE_FLOAT:
            json.addReal(names[i], sqlite3_value_double(value));
            break;
        case SQLITE_BLOB:
            json.addBytes(names[i], static_cast<const unsigned char*>(sqlite3_value_blob(value)),
                          std::size_t(sqlite3_value_bytes(value)));
            break;
        default: {
            // The text is asked for before its length, so the length is that of the UTF-8 just
            // given; a null pointer is taken as empty text.
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            json.addText(names[i],
                         std::string_view(text ? text : "", std::size_t(sqlite3_value_bytes(value))));
        }
        }
    }
    return json.text();
}
