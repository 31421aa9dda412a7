// Runs the web-links lookup against a loopback server that answers with a
// 200 MB document, once with its length declared and once sent until the
// connection closes, and then with a good document; measures the program's
// peak resident memory over its resident memory just before.
// Prints:
//   weblinks_200mb_peak_mb_over_idle: <megabytes>   (target <= 10)

#include "BenchSupport.h"

#include "weblinks/FetchUrlText.h"
#include "weblinks/TGetWebUrlobj.h"
#include "weblinks/WebLinkStore.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr long long kHugeBodyBytes = 200LL * 1000 * 1000;
// Nothing waits longer than this for the other side; the run ends by itself.
constexpr int kPatienceMs = 30000;

const QByteArray kGoodDocument = R"({"helpURL":"http://s.example/help","faqURL":"f","siteURL":"s"})";

enum class Answer { Good, HugeDeclared, HugeUntilClose };

// Answers one connection per entry of `script`, in order, on 127.0.0.1.
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<Answer> script) : m_script(std::move(script)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the loopback server cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        m_thread.join();
        ::close(m_listener);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/vexo.json").arg(m_port); }

private:
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, kPatienceMs) == 1;
    }

    static bool sendAll(int fd, const char* data, qsizetype size) {
        while (size > 0) {
            const ssize_t put = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            data += put;
            size -= put;
        }
        return true;
    }

    void serve() {
        for (const Answer answer : m_script) {
            if (!readable(m_listener))
                return;
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            answerOne(connection, answer);
            ::close(connection);
        }
    }

    static void answerOne(int connection, Answer answer) {
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n") && readable(connection)) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0)
                return;
            request.append(buffer, got);
        }
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (answer == Answer::Good) {
            head +=
                "Content-Length: " + QByteArray::number(kGoodDocument.size()) + "\r\n\r\n" + kGoodDocument;
            sendAll(connection, head.constData(), head.size());
            return;
        }
        if (answer == Answer::HugeDeclared)
            head += "Content-Length: " + QByteArray::number(kHugeBodyBytes) + "\r\n";
        const QByteArray start = head + "\r\n" + R"({"helpURL":"x","faqURL":"x","siteURL":"x","pad":")";
        if (!sendAll(connection, start.constData(), start.size()))
            return;
        // The client gives up long before the end; the server stops when it does.
        static const QByteArray chunk(64 * 1024, 'x');
        for (long long sent = 0; sent < kHugeBodyBytes; sent += chunk.size()) {
            if (!sendAll(connection, chunk.constData(), chunk.size()))
                return;
        }
    }

    std::vector<Answer> m_script;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// Starts a new peak from the present resident size.
bool resetPeak() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return bool(clearRefs);
}

} // namespace

int main() {
    using weblinks::WebLinkStore;
    try {
        LoopbackServer server({Answer::Good, Answer::HugeDeclared, Answer::HugeUntilClose, Answer::Good});
        // One ordinary fetch first, so what libcurl sets up once belongs to the idle figure.
        if (weblinks::FetchUrlText(server.url()).isEmpty())
            throw std::runtime_error("the warm-up fetch failed");

        auto settings = std::make_shared<weblinks::WebLinksSettings>();
        settings->documentUrl = server.url();
        int failed = 0;
        settings->pause = [&failed](int attempts) {
            failed = attempts;
            return std::chrono::milliseconds(0);
        };
        WebLinkStore links;
        if (!resetPeak())
            throw std::runtime_error("cannot reset the peak resident size");
        const long long idle = bench::statusBytes("VmRSS:");
        weblinks::TGetWebUrlobj(settings, links).Execute();
        const long long peak = bench::peakRssBytes();

        if (failed != 2 || links.read(WebLinkStore::Link::Help) != QStringLiteral("http://s.example/help")) {
            std::fprintf(stderr, "unexpected lookup: %d failed attempts, help link \"%s\"\n", failed,
                         qPrintable(links.read(WebLinkStore::Link::Help)));
            return 1;
        }
        bench::report("weblinks_200mb_peak_mb_over_idle", double(std::max(0LL, peak - idle)) / (1024 * 1024));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "weblinks_bench: %s\n", e.what());
        return 1;
    }
}
