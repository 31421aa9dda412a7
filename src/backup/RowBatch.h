#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Rows for one table, gathered and written many to a statement
// ("insert into t(a,b) values(?,?),(?,?),..."): a million rows written one
// statement each spend more time starting and ending statements than
// storing rows. A batch written before it is full goes row by row through
// one statement. Values are copied in, so what they came from may go at once.
class RowBatch {
public:
    static constexpr int kRows = 64;

    // `table` and `columns` ("a,b,c") are the program's own, never outside text.
    RowBatch(const char* table, const char* columns, int columnCount);
    ~RowBatch();
    RowBatch(const RowBatch&) = delete;
    RowBatch& operator=(const RowBatch&) = delete;

    // Here, to be inlined: a conversion adds some thirty values a message.
    void add(std::int64_t value) { m_cells.push_back({Cell::Kind::Integer, value, 0, nullptr}); }
    void add(const std::optional<std::int64_t>& value) {
        if (value)
            add(*value);
        else
            m_cells.push_back({Cell::Kind::Null, 0, 0, nullptr});
    }
    void add(const std::optional<std::string_view>& value) {
        if (!value) {
            m_cells.push_back({Cell::Kind::Null, 0, 0, nullptr});
            return;
        }
        m_cells.push_back({Cell::Kind::Text, std::int64_t(m_text.size()), value->size(), nullptr});
        m_text.append(*value);
    }
    // Text that is not copied: it must stay until the batch is written.
    void addUncopied(std::string_view value);
    // Bytes, copied in, written as a BLOB.
    void addBlob(std::string_view bytes);
    // Ends a row; true when the batch is full and should be written.
    bool endRow();
    bool empty() const { return m_cells.empty(); }

    // Writes the rows gathered and forgets them, also when that fails; the
    // SQLite result code.
    int write(sqlite3* db);
    // Forgets the rows gathered and the statement prepared for them.
    void reset();

private:
    struct Cell {
        enum class Kind : unsigned char { Null, Integer, Text, Elsewhere, Blob } kind;
        std::int64_t value; // the number, or the text's offset in m_text
        std::size_t size;   // the text's size
        const char* elsewhere;
    };
    std::string sqlFor(int rows) const;
    void bind(sqlite3_stmt* s, int index, const Cell& cell) const;

    std::string m_prefix; // "insert into t(a,b,c) values"
    int m_columns;
    std::vector<Cell> m_cells;
    std::string m_text;
    sqlite3_stmt* m_full = nullptr;   // the statement for kRows rows
    sqlite3_stmt* m_single = nullptr; // for one row, when fewer are written
    // Which of its values are bound to NULL, as every one is when prepared:
    // most columns of some tables are NULL in most rows, and binding NULL
    // again is skipped.
    std::vector<unsigned char> m_fullNull; // bytes, not bits: read and set for every value
};
