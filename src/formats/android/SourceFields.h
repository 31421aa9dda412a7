#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

class AttachedSource;
struct sqlite3_value;

// The columns of a table of a source, as its file declares them, and what a
// conversion needs to say about them in its own statements.
class SourceColumns {
public:
    SourceColumns() = default;
    // The columns of `table` of the attached source, in their order; none
    // when there is no such table. Fails as the source says.
    void read(const AttachedSource& source, const char* table);

    bool empty() const { return m_names.empty(); }
    const std::vector<std::string>& names() const { return m_names; }
    // Whether the table has this column; names are compared as SQLite
    // compares them, without regard to ASCII letter case.
    bool has(std::string_view name) const;
    // "t.\"name\"" for a column it has, "NULL" otherwise: a column in a
    // statement, whatever its name, never changes the statement's meaning.
    std::string select(std::string_view alias, std::string_view name) const;
    // The columns not in `taken`, in their order.
    std::vector<std::string> others(const std::vector<std::string_view>& taken) const;

private:
    std::vector<std::string> m_names;
};

// `name` as a quoted SQL identifier.
std::string quotedName(std::string_view name);

// The JSON object of the values given, each under its name, in their order;
// NULL values are left out. A number stays a number, text a string, and a BLOB
// becomes the string X'HEX' as SQL writes one. Empty when every value is
// NULL.
std::string fieldsAsJson(std::span<const std::string> names, sqlite3_value** values, int count);
