// The gateway spoken to by a hostile client over real sockets: only GET and HEAD, HEAD without a
// body, bounded request lines and heads, deadlines for slow and idle clients, a connection limit
// with the rest refused at once, and a slow gallery that holds up no other.
#include "publishing/gateway/GalleryGateway.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace fq;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Galleries in memory; the gallery "slow" answers only once let go (or after a deadline).
class MemoryGallerySource : public GalleryGatewaySource
{
public:
    CloudResult<std::optional<Record>> publicRecord(const QString &name) override
    {
        if (name == QLatin1String("slow")) {
            std::unique_lock lock(m_lock);
            m_slowAsked = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, 30s, [this] { return m_slowLetGo; });
        }
        if (name != QLatin1String("slow") && name != QLatin1String("fast"))
            return std::optional<Record>();
        cloudcodec::Fields fields { { QStringLiteral("title"), CloudValue::string(name) } };
        return std::optional(Record { name, QStringLiteral("Gallery"), fields, QStringLiteral("_alice") });
    }
    CloudResult<PhotoPage> photosOf(const Record &, int, int) override { return PhotoPage {}; }
    CloudResult<std::optional<QByteArray>> assetBytes(const CloudAsset &) override { return std::optional<QByteArray>(); }

    bool awaitSlowAsked()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 30s, [this] { return m_slowAsked; });
    }
    void letSlowGo()
    {
        std::lock_guard lock(m_lock);
        m_slowLetGo = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_slowAsked = false;
    bool m_slowLetGo = false;
};

struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closed = false; // the server ended the connection after it

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// A blocking client of its own making: it sends what a browser never would. Every wait has a deadline.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_connected; }

    // False once the server stopped taking bytes (it answered and closed, or reset).
    bool send(const QByteArray &bytes, std::chrono::milliseconds deadline = 10s)
    {
        const auto end = Clock::now() + deadline;
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            pollfd ready { m_fd, POLLOUT, 0 };
            if (::poll(&ready, 1, 50) <= 0) {
                if (Clock::now() > end)
                    return false;
                continue;
            }
            const ssize_t wrote = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (wrote <= 0)
                return false;
            sent += wrote;
        }
        return true;
    }

    // One answer (a HEAD's without its body), or status 0 when none came in time.
    Reply read(bool head = false, std::chrono::milliseconds deadline = 10s)
    {
        const auto end = Clock::now() + deadline;
        Reply reply;
        while (true) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd >= 0 && reply.head.isEmpty()) {
                reply.head = m_buffer.left(headEnd);
                m_buffer.remove(0, headEnd + 4);
                reply.status = reply.head.mid(9, 3).toInt();
            }
            if (!reply.head.isEmpty()) {
                const qsizetype length = head || reply.status == 304 ? 0 : reply.header("Content-Length").toLongLong();
                if (m_buffer.size() >= length) {
                    reply.body = m_buffer.left(length);
                    m_buffer.remove(0, length);
                    reply.closed = m_eof;
                    return reply;
                }
            }
            if (m_eof || !fill(end))
                return Reply { 0, reply.head, m_buffer, m_eof };
        }
    }

    // Whether the server ended the connection within the deadline (bytes before the end are kept).
    bool closedWithin(std::chrono::milliseconds deadline)
    {
        const auto end = Clock::now() + deadline;
        while (!m_eof) {
            if (!fill(end))
                return m_eof;
        }
        return true;
    }

    const QByteArray &received() const { return m_buffer; }

private:
    bool fill(Clock::time_point end)
    {
        while (Clock::now() < end) {
            pollfd ready { m_fd, POLLIN, 0 };
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            char chunk[65536];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                m_eof = true;
                return true;
            }
            m_buffer.append(chunk, got);
            return true;
        }
        return false;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_eof = false;
    QByteArray m_buffer;
};

class GalleryGatewayHttp : public ::testing::Test
{
protected:
    void start(GalleryHttpLimits limits = {})
    {
        auto source = std::make_unique<MemoryGallerySource>();
        m_source = source.get();
        m_gateway = std::make_unique<GalleryGateway>(std::move(source), limits);
        m_port = m_gateway->listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(m_port, 0);
    }

    Reply ask(const QByteArray &request, bool head = false)
    {
        RawClient client(m_port);
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(client.send(request));
        return client.read(head);
    }

    MemoryGallerySource *m_source = nullptr;
    std::unique_ptr<GalleryGateway> m_gateway;
    quint16 m_port = 0;
};

TEST_F(GalleryGatewayHttp, OnlyGetAndHeadAreAnsweredAndHeadCarriesNoBody)
{
    start();
    RawClient client(m_port);
    ASSERT_TRUE(client.connected());
    // Two requests on one connection: a body after the HEAD's head would be read as the GET's answer.
    ASSERT_TRUE(client.send("HEAD /api/gallery/fast HTTP/1.1\r\nHost: x\r\n\r\nGET /api/gallery/fast HTTP/1.1\r\nHost: x\r\n\r\n"));
    const Reply head = client.read(true);
    ASSERT_EQ(head.status, 200) << head.head.toStdString();
    const Reply get = client.read();
    ASSERT_EQ(get.status, 200) << get.head.toStdString();
    EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length")) << "HEAD tells the length a GET gets";
    EXPECT_EQ(QJsonDocument::fromJson(get.body).object().value(QStringLiteral("title")).toString(), QStringLiteral("fast"));
    EXPECT_EQ(get.header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(get.closed) << "HTTP/1.1 keeps the connection";

    // Asked to close, the server closes at once, long before its idle deadline.
    for (const QByteArray &closing : { QByteArray("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), QByteArray("GET / HTTP/1.0\r\n\r\n") }) {
        RawClient once(m_port);
        ASSERT_TRUE(once.send(closing));
        const Reply answer = once.read();
        EXPECT_EQ(answer.status, 200) << closing.toStdString();
        EXPECT_EQ(answer.header("Connection"), "close") << closing.toStdString();
        EXPECT_TRUE(once.closedWithin(5s)) << closing.toStdString();
    }

    for (const char *method : { "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT" }) {
        const QByteArray target = QByteArray(method) == "CONNECT" ? "example.org:443" : "/api/gallery/fast";
        const Reply refused = ask(QByteArray(method) + ' ' + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
        EXPECT_EQ(refused.status, 405) << method;
        EXPECT_EQ(refused.header("Allow"), "GET, HEAD") << method;
    }
    // A GET that announces a body would leave the body to be read as the next request.
    EXPECT_EQ(ask("GET / HTTP/1.1\r\nContent-Length: 9\r\n\r\nGET /x HT").status, 400);
    EXPECT_EQ(ask("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status, 400);
    EXPECT_EQ(ask("GET / HTTP/2.0\r\n\r\n").status, 505);
    EXPECT_EQ(ask("GET http://elsewhere/ HTTP/1.1\r\n\r\n").status, 400);
    EXPECT_EQ(ask("GET / HTTP/1.1\r\nno colon here\r\n\r\n").status, 400);
}

TEST_F(GalleryGatewayHttp, OversizedRequestsAreRefusedBeforeTheyAreRead)
{
    start();
    const QByteArray longURL = "GET /api/gallery/" + QByteArray(1024 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
    const QByteArray bigHeader = "GET / HTTP/1.1\r\nX-Big: " + QByteArray(16 * 1024 * 1024, 'b') + "\r\n\r\n";
    QByteArray manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 100'000; ++i)
        manyHeaders += "X-" + QByteArray::number(i) + ": 1\r\n";
    manyHeaders += "\r\n";
    QByteArray justOverCount = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i)
        justOverCount += "X-" + QByteArray::number(i) + ": 1\r\n";
    justOverCount += "\r\n";

    const struct {
        const char *name;
        QByteArray request;
        int status;
    } cases[] = { { "1 MB address", longURL, 414 }, { "16 MB header", bigHeader, 431 }, { "100,000 headers", manyHeaders, 431 },
        { "101 headers", justOverCount, 431 } };
    for (const auto &request : cases) {
        RawClient client(m_port);
        ASSERT_TRUE(client.connected());
        client.send(request.request, 20s); // the server stops reading, so the rest may never go
        const Reply refused = client.read();
        EXPECT_EQ(refused.status, request.status) << request.name;
        EXPECT_TRUE(client.closedWithin(10s)) << request.name;
    }
    // Within the bounds, a long request is still served.
    QByteArray fullRequest = "GET /api/gallery/fast HTTP/1.1\r\n";
    for (int i = 0; i < 100; ++i)
        fullRequest += "X-" + QByteArray::number(i) + ": " + QByteArray(200, 'v') + "\r\n";
    EXPECT_EQ(ask(fullRequest + "\r\n").status, 200);
}

TEST_F(GalleryGatewayHttp, SlowAndIdleClientsAreLetGoAndCloseIsHonoured)
{
    GalleryHttpLimits limits;
    limits.headTimeout = 400ms;
    limits.idleTimeout = 400ms;
    start(limits);

    RawClient idle(m_port);
    ASSERT_TRUE(idle.connected());
    EXPECT_TRUE(idle.closedWithin(10s)) << "a connection that never asks is closed";
    EXPECT_TRUE(idle.received().isEmpty());

    // A head sent a byte at a time never ends within its deadline, however often bytes arrive.
    RawClient trickle(m_port);
    ASSERT_TRUE(trickle.connected());
    const QByteArray slowHead = "GET / HTTP/1.1\r\nX-Slow: ";
    const auto started = Clock::now();
    for (int i = 0; i < 40 && Clock::now() - started < 5s; ++i) {
        if (!trickle.send(slowHead.mid(i % slowHead.size(), 1)))
            break;
        std::this_thread::sleep_for(50ms);
    }
    const Reply timedOut = trickle.read();
    EXPECT_EQ(timedOut.status, 408);
    EXPECT_TRUE(trickle.closedWithin(10s));

    RawClient kept(m_port);
    ASSERT_TRUE(kept.send("GET /api/gallery/fast HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(kept.read().status, 200);
    EXPECT_TRUE(kept.closedWithin(10s)) << "a kept connection is closed once idle";
}

TEST_F(GalleryGatewayHttp, ConnectionsBeyondTheLimitAreRefusedAtOnce)
{
    EXPECT_LT(GalleryHttpServer::connectionLimitFor(1024), 1024 - 64);
    EXPECT_GE(GalleryHttpServer::connectionLimitFor(1024), 512);
    EXPECT_LE(GalleryHttpServer::connectionLimitFor(1'000'000), 4096);

    GalleryHttpLimits limits;
    limits.connections = 20;
    // Long enough that the slow ones still hold their places while the others knock, on a busy
    // machine too.
    limits.headTimeout = 4000ms;
    start(limits);
    EXPECT_EQ(m_gateway->connectionLimit(), 20);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nX-Slow: "));
    }
    // The server takes the slow ones in before the next is counted.
    std::this_thread::sleep_for(500ms);
    std::vector<std::unique_ptr<RawClient>> refused;
    for (int i = 0; i < 200; ++i)
        refused.push_back(std::make_unique<RawClient>(m_port));
    for (auto &client : refused) {
        const auto asked = Clock::now();
        EXPECT_TRUE(client->closedWithin(5s));
        EXPECT_TRUE(client->received().startsWith("HTTP/1.1 503")) << client->received().toStdString();
        EXPECT_LT(Clock::now() - asked, 5s);
    }
    // Once the slow ones are let go, everyone is served again.
    for (auto &client : slow)
        EXPECT_TRUE(client->closedWithin(10s));
    slow.clear();
    int status = 0;
    for (const auto start = Clock::now(); status != 200 && Clock::now() - start < 10s;)
        status = ask("GET /api/gallery/fast HTTP/1.1\r\n\r\n").status;
    EXPECT_EQ(status, 200);
}

TEST_F(GalleryGatewayHttp, ASlowGalleryHoldsUpNoOther)
{
    start();
    RawClient slow(m_port);
    ASSERT_TRUE(slow.send("GET /api/gallery/slow HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(m_source->awaitSlowAsked());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask("GET /api/gallery/fast HTTP/1.1\r\n\r\n").status, 200) << i;
    EXPECT_EQ(ask("GET /static/gallery.js HTTP/1.1\r\n\r\n").status, 200);
    m_source->letSlowGo();
    EXPECT_EQ(slow.read().status, 200);
}

} // namespace
