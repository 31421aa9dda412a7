#pragma once

struct sqlite3;

// Reads through `db` in one transaction while it lives: a long read (an
// export) sees the backup as it was when it began, and the thousands of
// statements it runs do not each take and drop the file's lock.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3* db);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sqlite3* m_db;
    bool m_open = false;
};
