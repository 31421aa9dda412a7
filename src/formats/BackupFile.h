#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// One row of the new backup. Text is UTF-8; nullopt is NULL.
struct BackupRow {
    std::optional<std::int64_t> threadId;
    std::optional<std::string_view> address;
    std::optional<std::int64_t> date; // ms since 1970-01-01 UTC
    std::optional<std::string_view> dateText;
    std::optional<std::int64_t> read;
    std::optional<std::int64_t> status;
    std::optional<std::int64_t> type;
    std::optional<std::string_view> body;
};

// The backup a conversion writes: table `sms` as every Quillet backup has it,
// the rows in date order (oldest first, ties in the order they came).
//
// It is written under a temporary name in the destination's folder and gets
// its name only when complete, so no one ever opens a half-written backup; a
// destination that exists is never replaced. Whatever has not been committed
// is removed when the object goes.
class BackupFile {
public:
    // A fraction of the final sort done, 0 to 1.
    using Progress = std::function<void(double)>;

    // Throws ConversionError when `destination` exists or its folder cannot
    // take the file.
    explicit BackupFile(const QString& destination, const std::atomic<bool>* cancel = nullptr);
    ~BackupFile();
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    // The connection to the file being written, for filling table `sms` with
    // one statement; rows must then arrive in date order.
    sqlite3* connection() const { return m_db; }

    // Adds a row after those before it. Rows may come in any date order.
    void append(const BackupRow& row);
    std::int64_t rowCount() const { return m_rows; }

    // Ends the writing: sorts the rows into date order unless they came so,
    // and makes the file durable. Throws ConversionError.
    void finish(const Progress& progress = {});
    // Gives the finished file its name. Throws ConversionError when the
    // destination appeared meanwhile (it is left alone) or the rename fails.
    void commit();
    // Removes everything written; the destination is untouched.
    void discard();

    // Throws ConversionError with the connection's reason ("the disk is full").
    [[noreturn]] void fail(int code) const;

private:
    QString makeTemporary(const char* suffix);
    void sortIntoDateOrder(const Progress& progress);

    QString m_destination;
    const std::atomic<bool>* m_cancel;
    QString m_path; // the file being written
    QString m_sortedPath;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    std::int64_t m_rows = 0;
    bool m_inDateOrder = true;
    bool m_anyDate = false;
    std::optional<std::int64_t> m_lastDate;
    bool m_finished = false;
};

// The statement that makes table `sms` in a new backup.
inline constexpr const char* kBackupTable =
    "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date INTEGER, "
    "date_text TEXT, read INTEGER, status INTEGER, type INTEGER, body TEXT)";
