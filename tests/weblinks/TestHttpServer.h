#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A tiny HTTP server on 127.0.0.1 for the web-link tests. It records every request byte for byte and
// answers the n-th request with the n-th scripted answer (the last one repeats). An answer of
// std::nullopt reads the request and then never answers, keeping the connection open until the server
// is destroyed.
class TestHttpServer {
public:
    using Answer = std::optional<QByteArray>;

    explicit TestHttpServer(std::vector<Answer> script);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    quint16 port() const { return m_port; }
    QString url(const QString& path = QStringLiteral("/vexo.json")) const;

    std::vector<QByteArray> requests() const;
    // Waits until at least `count` requests have arrived; false when the deadline passes first.
    bool waitForRequests(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(30)) const;

    // A complete answer with the given status line, headers and body.
    static QByteArray answer(int status, const QByteArray& body,
                             const QByteArray& contentType = "application/json",
                             const QByteArray& extraHeaders = {});

private:
    void serve();
    void handle(int connection);

    std::vector<Answer> m_script;
    int m_listener = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    quint16 m_port = 0;
    std::vector<int> m_hanging;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<QByteArray> m_requests;
    std::thread m_thread;
};
