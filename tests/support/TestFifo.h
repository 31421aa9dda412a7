#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe for a test that must fail rather than hang: should the code
// under test open it and wait for a writer, one comes after `patience` and
// goes at once, so the reader sees an empty file.
class TestFifo {
public:
    explicit TestFifo(const QString& path, std::chrono::milliseconds patience = std::chrono::seconds(3))
        : m_path(QFile::encodeName(path)) {
        ::mkfifo(m_path.constData(), 0600);
        m_writer = std::thread([this, patience] {
            const auto start = std::chrono::steady_clock::now();
            while (!m_stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (std::chrono::steady_clock::now() - start < patience)
                    continue;
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_waitedFor.store(true);
                    ::close(fd);
                }
            }
        });
    }
    ~TestFifo() {
        m_stop.store(true);
        m_writer.join();
    }
    TestFifo(const TestFifo&) = delete;
    TestFifo& operator=(const TestFifo&) = delete;

    // Someone had the pipe open for reading, waiting, when the writer came.
    bool waitedFor() const { return m_waitedFor.load(); }

private:
    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_waitedFor{false};
    std::thread m_writer;
};
