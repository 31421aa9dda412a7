/*
 * Gathers each row's values as cells and writes them with one of two statements, each prepared on
 * its first use. Copied text and blob bytes are packed end to end in m_text. A full batch goes
 * through the kRows-row insert in one step; a smaller one goes through the one-row insert, stepped
 * once per row. Both statements are kept until reset() or destruction, so each write() until then
 * must get the connection they were prepared on.
 */
#include "backup/RowBatch.h"

#include <sqlite3.h>

RowBatch::RowBatch(const char* table, const char* columns, int columnCount)
    : m_prefix(std::string("insert into ") + table + "(" + columns + ") values"), m_columns(columnCount) {
    // Room for a full batch up front, so no cell added before endRow() reports the batch full
    // makes m_cells grow.
    m_cells.reserve(std::size_t(kRows * columnCount));
}

RowBatch::~RowBatch() {
    sqlite3_finalize(m_full);
    sqlite3_finalize(m_single);
}

void RowBatch::addBlob(std::string_view bytes) {
    // An offset is kept, not a pointer: appending may move m_text's buffer, and offsets become
    // pointers only in bind(), once every cell is in.
    m_cells.push_back({Cell::Kind::Blob, std::int64_t(m_text.size()), bytes.size(), nullptr});
    m_text.append(bytes);
}

void RowBatch::addUncopied(std::string_view value) {
    m_cells.push_back({Cell::Kind::Elsewhere, 0, value.size(), value.data()});
}

// The count of cells decides, not the count of calls: with 3 columns, true once 192 cells (64
// rows) are in.
bool RowBatch::endRow() {
    return m_cells.size() >= std::size_t(kRows * m_columns);
}

// For 2 columns and 3 rows, the prefix followed by "(?,?),(?,?),(?,?)".
std::string RowBatch::sqlFor(int rows) const {
    std::string row = "(?";
    for (int i = 1; i < m_columns; ++i)
        row += ",?";
    row += ')';
    std::string sql = m_prefix;
    for (int i = 0; i < rows; ++i) {
        if (i)
            sql += ',';
        sql += row;
    }
    return sql;
}

namespace {

// A successful insert ends in SQLITE_DONE, reported as SQLITE_OK. The reset lets the statement run
// again and keeps its bindings, which the NULL skipping in write() relies on.
int stepped(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    sqlite3_reset(s);
    return rc;
}

} // namespace

void RowBatch::bind(sqlite3_stmt* s, int index, const Cell& cell) const {
    switch (cell.kind) {
    case Cell::Kind::Null:
        sqlite3_bind_null(s, index);
        break;
    case Cell::Kind::Integer:
        sqlite3_bind_int64(s, index, cell.value);
        break;
    case Cell::Kind::Text:
        // SQLITE_STATIC makes SQLite read the bytes where they are, so m_text must not change
        // until the step, and write() clears it only afterwards.
        sqlite3_bind_text(s, index, m_text.data() + cell.value, int(cell.size), SQLITE_STATIC);
        break;
    case Cell::Kind::Elsewhere:
        sqlite3_bind_text(s, index, cell.elsewhere, int(cell.size), SQLITE_STATIC);
        break;
    case Cell::Kind::Blob:
        sqlite3_bind_blob(s, index, m_text.data() + cell.value, int(cell.size), SQLITE_STATIC);
        break;
    }
}

int RowBatch::write(sqlite3* db) {
    if (m_cells.empty())
        return SQLITE_OK;
    const int rows = int(m_cells.size() / std::size_t(m_columns));
    int rc = SQLITE_OK;
    if (rows < kRows) {
        // A batch written before it is full (a reader that needs the rows in
        // the file now, as a merge does for every copy it finds) goes row by
        // row through one statement prepared once: a statement for just so
        // many rows costs more to prepare than the rows to write.
        if (!m_single) {
            const std::string sql = sqlFor(1);
            rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &m_single, nullptr);
        }
        for (int row = 0; row < rows && rc == SQLITE_OK; ++row) {
            for (int column = 0; column < m_columns; ++column)
                bind(m_single, column + 1, m_cells[std::size_t(row * m_columns + column)]);
            rc = stepped(m_single);
        }
    } else {
        if (!m_full) {
            const std::string sql = sqlFor(kRows);
            rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &m_full, nullptr);
            // Prepared, every value is NULL.
            m_fullNull.assign(m_cells.size(), 1);
        }
        if (rc == SQLITE_OK) {
            unsigned char* wasNull = m_fullNull.data();
            for (std::size_t i = 0; i < m_cells.size(); ++i) {
                const Cell& cell = m_cells[i];
                const unsigned char null = cell.kind == Cell::Kind::Null;
                // Only a NULL bound over a NULL is skipped; every other value is bound again.
                if (!(null && wasNull[i]))
                    bind(m_full, int(i) + 1, cell);
                wasNull[i] = null;
            }
            rc = stepped(m_full);
        }
    }
    // Cleared whether or not the write succeeded, so a failed batch is dropped, not tried again.
    m_cells.clear();
    m_text.clear();
    return rc;
}

void RowBatch::reset() {
    m_cells.clear();
    m_text.clear();
    sqlite3_finalize(m_full);
    m_full = nullptr;
    sqlite3_finalize(m_single);
    m_single = nullptr;
    m_fullNull.clear();
}
