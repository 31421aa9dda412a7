#pragma once

#include "formats/android/PartFiles.h"

#include <QFile>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Reads the files of MMS parts on a thread of its own, ahead of the one that
// writes them into the backup, which meanwhile goes on with the rows. Files
// come back in pieces, in the order they were asked for; at most
// `bytesAhead` bytes wait to be taken, so a file of any size passes through.
class PartFileReader {
public:
    // Bytes read from a file at a time.
    static constexpr qint64 kPiece = 256 * 1024;
    // The note on a part whose file could not be read to the end.
    static std::string unreadNote(const QFile& file);

    explicit PartFileReader(const PartFiles& files, std::size_t bytesAhead = std::size_t(16) << 20);
    ~PartFileReader();
    PartFileReader(const PartFileReader&) = delete;
    PartFileReader& operator=(const PartFileReader&) = delete;

    // Asks for the file that a part's `_data` names (see PartFiles::find).
    // Asks are handed to the thread in batches, so that it is not woken for
    // each file.
    void ask(std::string data);

    struct Piece {
        std::string bytes;
        bool last = false;  // the file's last piece
        bool found = false; // false: no such file could be opened (then `last`)
        std::string note;   // why the file ended early, with `last`
    };
    // The next piece of the earliest file asked for whose last piece has not
    // been taken. Waits a tenth of a second at most when `wait`; nullopt when
    // none has come.
    std::optional<Piece> next(bool wait);

private:
    void run();
    void send();

    const PartFiles& m_files;
    const std::size_t m_bytesAhead;
    std::mutex m_mutex;
    std::condition_variable m_asked;   // a file asked for, or stop
    std::condition_variable m_taken;   // room made for pieces, or stop
    std::condition_variable m_read;    // a piece ready
    std::vector<std::string> m_unsent; // asked, not yet handed to the thread
    std::deque<std::string> m_queue;
    std::deque<Piece> m_pieces;
    std::size_t m_bytes = 0; // in m_pieces
    bool m_stop = false;
    std::thread m_thread;
};
