#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TestHttpServer::TestHttpServer(std::vector<Answer> script) : m_script(std::move(script)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int fds[2];
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("the test server cannot listen");
    m_port = ntohs(address.sin_port);
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    m_thread = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
    const char stop = 's';
    [[maybe_unused]] const auto written = ::write(m_wakeWrite, &stop, 1);
    m_thread.join();
    for (int connection : m_hanging)
        ::close(connection);
    for (int fd : {m_listener, m_wakeRead, m_wakeWrite})
        ::close(fd);
}

QString TestHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

std::vector<QByteArray> TestHttpServer::requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::seconds deadline) const {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
}

QByteArray TestHttpServer::answer(int status, const QByteArray& body, const QByteArray& contentType,
                                  const QByteArray& extraHeaders) {
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    if (!contentType.isEmpty())
        text += "Content-Type: " + contentType + "\r\n";
    return text + extraHeaders + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void TestHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            handle(connection);
    }
}

void TestHttpServer::handle(int connection) {
    QByteArray request;
    char buffer[4096];
    while (!request.contains("\r\n\r\n")) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            break;
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0)
            break;
        request.append(buffer, got);
    }
    std::size_t index = 0;
    {
        const std::lock_guard lock(m_mutex);
        index = m_requests.size();
        m_requests.push_back(request);
    }
    m_arrived.notify_all();

    const Answer& reply = m_script[std::min(index, m_script.size() - 1)];
    if (!reply) {
        m_hanging.push_back(connection);
        return;
    }
    for (qsizetype sent = 0; sent < reply->size();) {
        const ssize_t put = ::send(connection, reply->constData() + sent, reply->size() - sent, MSG_NOSIGNAL);
        if (put <= 0)
            break;
        sent += put;
    }
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}
