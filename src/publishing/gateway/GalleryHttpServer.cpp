// The gateway's HTTP server; see GalleryHttpServer.h.
#include "publishing/gateway/GalleryHttpServer.h"

#include <QtCore/QHash>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace fq {

QByteArray GalleryHttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace {

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

GalleryHttpResponse plainStatus(int status, const char *text)
{
    return { status, "text/plain; charset=utf-8", QByteArray(text) + '\n' };
}

// What reading a request's head came to.
struct HeadReading {
    enum class State { incomplete, complete, refused } state = State::incomplete;
    GalleryHttpRequest request;
    qsizetype length = 0; // bytes of the buffer the head took
    bool keepAlive = false;
    bool http11 = false;
    GalleryHttpResponse refusal;
};

bool isToken(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || QByteArray("!#$%&'*+-.^_`|~").contains(c);
    });
}

HeadReading refused(int status, const char *text)
{
    HeadReading reading;
    reading.state = HeadReading::State::refused;
    reading.refusal = plainStatus(status, text);
    return reading;
}

HeadReading readHead(const QByteArray &buffer, const GalleryHttpLimits &limits)
{
    const qsizetype lineEnd = buffer.indexOf('\n');
    if (lineEnd < 0)
        return buffer.size() > limits.requestLineBytes ? refused(414, "The request line is too long") : HeadReading {};
    if (lineEnd > limits.requestLineBytes)
        return refused(414, "The request line is too long");
    qsizetype headEnd = -1;
    for (qsizetype at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n', at + 1)) {
        const qsizetype next = at + 1;
        if (next < buffer.size() && buffer[next] == '\n') {
            headEnd = next + 1;
            break;
        }
        if (next + 1 < buffer.size() && buffer[next] == '\r' && buffer[next + 1] == '\n') {
            headEnd = next + 2;
            break;
        }
    }
    if (headEnd < 0 || headEnd > limits.headBytes)
        return (headEnd < 0 && buffer.size() <= limits.headBytes) ? HeadReading {} : refused(431, "The request's headers are too large");
    // A carriage return that ends no line, or a NUL, is where a server before or behind this one
    // could see a line end that this one does not.
    for (qsizetype at = 0; at < headEnd; ++at) {
        if (buffer[at] == '\0' || (buffer[at] == '\r' && buffer[at + 1] != '\n'))
            return refused(400, "A malformed request head");
    }

    QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QList<QByteArray> parts = lines.value(0).split(' ');
    if (parts.size() != 3 || !isToken(parts[0]))
        return refused(400, "A malformed request line");
    HeadReading reading;
    reading.length = headEnd;
    GalleryHttpRequest &request = reading.request;
    request.method = parts[0];
    const QByteArray &version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refused(505, "Only HTTP/1.0 and HTTP/1.1 are spoken here");
    if (lines.size() - 1 > limits.headerCount)
        return refused(431, "Too many request headers");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return refused(400, "A malformed request header");
        request.headers.emplace_back(line.left(colon), line.mid(colon + 1).trimmed());
    }
    const QByteArray connection = request.header("Connection").toLower();
    reading.http11 = version == "HTTP/1.1";
    reading.keepAlive = reading.http11 ? !connection.contains("close") : connection.contains("keep-alive");
    if (request.method != "GET" && request.method != "HEAD") {
        reading.state = HeadReading::State::refused;
        reading.refusal = plainStatus(405, "Only GET and HEAD are answered here");
        reading.refusal.headers.emplace_back("Allow", "GET, HEAD");
        return reading;
    }
    // A body is never read, so nothing after it could be told apart from the next request: any
    // Transfer-Encoding (even an empty one), and any Content-Length but one "0", end the connection.
    int lengths = 0;
    bool transferEncoding = false;
    bool emptyBody = true;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            transferEncoding = true;
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            ++lengths;
            emptyBody = emptyBody && value == "0";
        }
    }
    if (transferEncoding || lengths > 1 || !emptyBody)
        return refused(400, "A request body is not accepted");
    const QByteArray &target = parts[1];
    if (!target.startsWith('/'))
        return refused(400, "A malformed request target");
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    reading.state = HeadReading::State::complete;
    return reading;
}

bool isBodiless(const GalleryHttpResponse &response)
{
    return response.status == 304 || response.status == 204;
}

// A body whose length is known only at its end.
bool isStream(const GalleryHttpResponse &response)
{
    return response.bodyLength < 0 && response.readPart && !isBodiless(response);
}

// A body of unknown length goes chunked to an HTTP/1.1 client, and to an HTTP/1.0 one until the
// connection's end.
QByteArray serializedHead(const GalleryHttpResponse &response, bool keepAlive, bool chunked)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!isBodiless(response)) {
        if (!response.contentType.isEmpty())
            bytes += "Content-Type: " + response.contentType + "\r\n";
        if (chunked)
            bytes += "Transfer-Encoding: chunked\r\n";
        else if (!isStream(response))
            bytes += "Content-Length: " + QByteArray::number(response.bodyLength >= 0 ? response.bodyLength : response.body.size()) + "\r\n";
    }
    for (const auto &[name, value] : response.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return bytes;
}

QByteArray chunk(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QByteArray() : QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// Who a connection comes from, for its limit: an IPv4 address, or an IPv6 address's /64 (what one
// client is given), an IPv4 address mapped into IPv6 being the IPv4 address.
QByteArray clientOf(int descriptor)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return QByteArrayLiteral("?");
    if (peer.ss_family == AF_INET) {
        const auto &address = reinterpret_cast<const sockaddr_in &>(peer).sin_addr;
        return QByteArray("4") + QByteArray(reinterpret_cast<const char *>(&address), sizeof address);
    }
    if (peer.ss_family == AF_INET6) {
        const auto &address = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
        const char *bytes = reinterpret_cast<const char *>(address.s6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&address))
            return QByteArray("4") + QByteArray(bytes + 12, 4);
        return QByteArray("6") + QByteArray(bytes, 8);
    }
    return QByteArrayLiteral("?");
}

} // namespace

class GalleryHttpConnection;

class GalleryHttpServer::Private : public QTcpServer
{
public:
    Private(Handler handler, GalleryHttpLimits limits, LaneOf laneOf)
        : handler(std::move(handler))
        , laneOf(std::move(laneOf))
        , limits(limits)
    {
        if (this->limits.connections <= 0) {
            rlimit descriptors {};
            const quint64 available = getrlimit(RLIMIT_NOFILE, &descriptors) == 0 ? descriptors.rlim_cur : 1024;
            this->limits.connections = connectionLimitFor(available);
        }
        if (this->limits.connectionsPerClient <= 0)
            this->limits.connectionsPerClient = std::max(16, this->limits.connections / 16);
        this->limits.connectionsPerClient = std::min(this->limits.connectionsPerClient, this->limits.connections);
        this->limits.partBytes = std::max<qint64>(this->limits.partBytes, 1);
        this->limits.answerThreads = std::max(1, this->limits.answerThreads);
        threadsPerLane = std::max(1, this->limits.answerThreads / 2);
        answering.setMaxThreadCount(this->limits.answerThreads);
    }

    void answered(quint64 id, const GalleryHttpResponse &response);
    void partRead(quint64 id, const std::optional<QByteArray> &part);
    // Bookkeeping of a connection that opens, goes idle (waits for a request) or not, and closes.
    void opened(GalleryHttpConnection *connection);
    void setIdle(GalleryHttpConnection *connection, bool idle);
    void closed(GalleryHttpConnection *connection);

    // Runs the work on an answering thread once its lane's turn comes.
    void schedule(const QString &lane, std::function<void()> work);
    // Drops the work not yet begun and begins no more.
    void stopScheduling();

    Handler handler;
    LaneOf laneOf;
    GalleryHttpLimits limits;
    int threadsPerLane = 1;
    QThread io;
    QThreadPool answering;
    QHash<quint64, GalleryHttpConnection *> open;
    quint64 nextID = 0;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // Idle connections by the order they went idle, the longest idle first.
    using IdleConnections = std::map<quint64, GalleryHttpConnection *>;
    struct Client {
        int open = 0;
        IdleConnections idle;
    };
    struct Lane {
        std::deque<std::function<void()>> waiting;
        int running = 0;
    };

    static void refuse(int descriptor);
    // With m_laneLock held: begins waiting work while threads are free, the lanes taking turns.
    void beginWaiting();

    QHash<QByteArray, Client> m_clients;
    IdleConnections m_idle;
    quint64 m_idleOrder = 0;

    std::mutex m_laneLock;
    QHash<QString, Lane> m_lanes;
    std::deque<QString> m_turns; // the lanes with work waiting, in the order of their turns
    int m_running = 0;
    bool m_stopping = false;
};

// One client's connection, on the server's thread. The socket is the kernel's own, not a
// QTcpSocket: that closes the whole connection when the client only shuts down its sending side,
// and would buffer whatever an answer holds however slowly the client reads.
class GalleryHttpConnection : public QObject
{
public:
    GalleryHttpConnection(GalleryHttpServer::Private &server, quint64 id, int descriptor, QByteArray client)
        : client(std::move(client))
        , m_server(server)
        , m_id(id)
        , m_fd(descriptor)
        , m_readable(descriptor, QSocketNotifier::Read)
        , m_writable(descriptor, QSocketNotifier::Write)
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_writable.setEnabled(false);
        m_timer.setSingleShot(true);
        QObject::connect(&m_readable, &QSocketNotifier::activated, this, [this] { readMore(); });
        QObject::connect(&m_writable, &QSocketNotifier::activated, this, [this] { writeMore(); });
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { timedOut(); });
        m_timer.start(server.limits.idleTimeout);
        m_server.opened(this);
        // Bytes may have come with the connection, before its notifier was there to see them.
        readMore();
        noteIdle();
    }

    ~GalleryHttpConnection() override
    {
        m_readable.setEnabled(false);
        m_writable.setEnabled(false);
        ::close(m_fd);
        m_server.closed(this);
    }

    quint64 id() const { return m_id; }

    void answer(const GalleryHttpResponse &response)
    {
        if (m_finished)
            return;
        m_state = State::writing;
        const bool stream = isStream(response);
        if (!m_head && (stream || response.bodyLength > response.body.size()) && response.readPart) {
            m_readPart = response.readPart;
            m_nextPart = response.body.size();
            m_bodyLength = stream ? -1 : response.bodyLength;
        }
        // Without chunks, only the connection's end tells where a body of unknown length ends.
        m_chunked = stream && m_http11;
        send(response, m_keepAlive && (!stream || m_chunked));
    }

    void partRead(const std::optional<QByteArray> &part)
    {
        m_partAsked = false;
        if (m_finished)
            return;
        if (m_bodyLength < 0) {
            if (!part) {
                // Without its last chunk (or, unchunked, without its end) the client can tell it is cut short.
                finish();
                return;
            }
            m_nextPart += part->size();
            if (part->isEmpty()) {
                m_readPart = {};
                if (m_chunked)
                    m_out += "0\r\n\r\n";
            } else {
                m_out += m_chunked ? chunk(*part) : *part;
            }
            writeMore();
            return;
        }
        // Short of the length announced, the client can tell only by the connection's end.
        if (!part || part->isEmpty() || m_nextPart + part->size() > m_bodyLength) {
            finish();
            return;
        }
        m_nextPart += part->size();
        if (m_nextPart == m_bodyLength)
            m_readPart = {};
        m_out += *part;
        writeMore();
    }

    // Where the server keeps it while it is idle (0 while it is not), and whose it is.
    quint64 idleOrder = 0;
    const QByteArray client;

private:
    enum class State { reading, answering, writing, closing };

    // A connection waiting for a request is what may go when room is needed.
    void noteIdle() { m_server.setIdle(this, !m_finished && m_state == State::reading && !m_headStarted); }

    void readMore()
    {
        if (m_state == State::closing) {
            // What a refused client still sends is let through until it closes.
            char drain[4096];
            for (;;) {
                const ssize_t got = ::recv(m_fd, drain, sizeof drain, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    finish();
                    return;
                }
                if (got < 0)
                    return;
            }
        }
        if (m_state != State::reading) {
            // Bytes beyond one request stay in the kernel until it is answered.
            m_readable.setEnabled(false);
            return;
        }
        if (!receive())
            return;
        if (m_buffer.isEmpty()) {
            if (m_peerDone)
                finish();
            return;
        }
        if (!m_headStarted) {
            m_headStarted = true;
            m_server.setIdle(this, false);
            m_timer.start(m_server.limits.headTimeout);
        }
        HeadReading reading = readHead(m_buffer, m_server.limits);
        switch (reading.state) {
        case HeadReading::State::incomplete:
            if (m_peerDone)
                finish(); // the rest will never come
            return;
        case HeadReading::State::refused:
            m_head = reading.request.method == "HEAD";
            m_state = State::writing;
            send(reading.refusal, false);
            return;
        case HeadReading::State::complete:
            break;
        }
        m_buffer.remove(0, reading.length);
        m_head = reading.request.method == "HEAD";
        m_keepAlive = reading.keepAlive;
        m_http11 = reading.http11;
        m_state = State::answering;
        m_readable.setEnabled(false);
        m_timer.stop();
        GalleryHttpServer::Private *server = &m_server;
        const quint64 id = m_id;
        m_lane = server->laneOf ? server->laneOf(reading.request) : QString();
        server->schedule(m_lane, [server, id, request = std::move(reading.request)] {
            GalleryHttpResponse response = server->handler(request);
            QMetaObject::invokeMethod(server, [server, id, response = std::move(response)] { server->answered(id, response); },
                Qt::QueuedConnection);
        });
    }

    // Reads what fits in one head; false when the connection ended.
    bool receive()
    {
        while (!m_peerDone) {
            const qsizetype room = m_server.limits.headBytes + 1 - m_buffer.size();
            if (room <= 0)
                break;
            char chunk[16384];
            const ssize_t got = ::recv(m_fd, chunk, size_t(std::min<qsizetype>(room, sizeof chunk)), 0);
            if (got > 0) {
                m_buffer.append(chunk, got);
                continue;
            }
            if (got == 0) {
                // The client sent all it will: what it asked for is still answered.
                m_peerDone = true;
                m_readable.setEnabled(false);
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            finish();
            return false;
        }
        m_readable.setEnabled(!m_peerDone);
        return true;
    }

    void send(const GalleryHttpResponse &response, bool keepAlive)
    {
        m_keepAlive = keepAlive;
        m_out += serializedHead(response, m_keepAlive, m_chunked);
        if (!m_head && !isBodiless(response))
            m_out += m_chunked ? chunk(response.body) : response.body;
        m_timer.start(m_server.limits.idleTimeout);
        writeMore();
    }

    void writeMore()
    {
        if (m_finished)
            return;
        while (m_sent < m_out.size()) {
            const ssize_t wrote = ::send(m_fd, m_out.constData() + m_sent, size_t(m_out.size() - m_sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote > 0) {
                m_sent += wrote;
                // An answer being read is not idle.
                m_timer.start(m_server.limits.idleTimeout);
                continue;
            }
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            finish();
            return;
        }
        if (m_sent >= m_out.size()) {
            m_out.clear();
            m_sent = 0;
        } else if (m_sent >= m_server.limits.partBytes) {
            m_out.remove(0, m_sent);
            m_sent = 0;
        }
        m_writable.setEnabled(!m_out.isEmpty());
        askForPart();
        if (m_out.isEmpty() && !m_readPart && m_state == State::writing)
            answerSent();
    }

    // The next part is made once the client has taken all but less than a part of what waits.
    void askForPart()
    {
        if (!m_readPart || m_partAsked || m_out.size() - m_sent >= m_server.limits.partBytes)
            return;
        m_partAsked = true;
        GalleryHttpServer::Private *server = &m_server;
        const quint64 id = m_id;
        const qint64 offset = m_nextPart;
        const qint64 length = m_bodyLength < 0 ? m_server.limits.partBytes : std::min(m_server.limits.partBytes, m_bodyLength - m_nextPart);
        server->schedule(m_lane, [server, id, readPart = m_readPart, offset, length] {
            std::optional<QByteArray> part = readPart(offset, length);
            QMetaObject::invokeMethod(server, [server, id, part = std::move(part)] { server->partRead(id, part); }, Qt::QueuedConnection);
        });
    }

    void answerSent()
    {
        if (!m_keepAlive) {
            m_state = State::closing;
            // Unread bytes would turn the close into a reset that could cut off the answer.
            ::shutdown(m_fd, SHUT_WR);
            if (m_peerDone) {
                finish();
                return;
            }
            m_readable.setEnabled(true);
            m_timer.start(std::chrono::milliseconds(1000));
            readMore();
            return;
        }
        m_state = State::reading;
        m_headStarted = false;
        m_chunked = false;
        m_bodyLength = 0;
        m_timer.start(m_server.limits.idleTimeout);
        m_readable.setEnabled(!m_peerDone);
        readMore();
        noteIdle();
    }

    void timedOut()
    {
        if (m_state == State::reading && m_headStarted) {
            m_state = State::writing;
            send(plainStatus(408, "The request took too long"), false);
            // A client that does not read the refusal is not waited for.
            m_timer.start(std::chrono::milliseconds(1000));
            return;
        }
        finish();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_server.setIdle(this, false);
        m_timer.stop();
        m_readable.setEnabled(false);
        m_writable.setEnabled(false);
        m_readPart = {};
        deleteLater();
    }

    GalleryHttpServer::Private &m_server;
    quint64 m_id;
    int m_fd;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    QTimer m_timer;
    QByteArray m_buffer; // received, not yet a request
    QByteArray m_out; // to send, from m_sent on
    qsizetype m_sent = 0;
    State m_state = State::reading;
    bool m_headStarted = false;
    bool m_head = false;
    bool m_keepAlive = false;
    bool m_http11 = false;
    bool m_chunked = false;
    bool m_peerDone = false; // the client shut down its sending side
    bool m_finished = false;
    QString m_lane; // of the request being answered
    // A body made in parts: where the rest comes from and how far it has come (of a length known
    // only at its end: -1).
    std::function<std::optional<QByteArray>(qint64, qint64)> m_readPart;
    qint64 m_nextPart = 0;
    qint64 m_bodyLength = 0;
    bool m_partAsked = false;
};

void GalleryHttpServer::Private::refuse(int descriptor)
{
    // Refused at once, costing no buffer and no timer.
    static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] const auto sent = ::send(descriptor, busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(descriptor);
}

void GalleryHttpServer::Private::incomingConnection(qintptr descriptor)
{
    const int fd = static_cast<int>(descriptor);
    const QByteArray client = clientOf(fd);
    // The client's own longest idle connection makes room for its new one, then anyone's.
    if (const auto from = m_clients.constFind(client); from != m_clients.cend() && from->open >= limits.connectionsPerClient) {
        if (from->idle.empty()) {
            refuse(fd);
            return;
        }
        delete from->idle.begin()->second;
    }
    if (open.size() >= limits.connections) {
        if (m_idle.empty()) {
            refuse(fd);
            return;
        }
        delete m_idle.begin()->second;
    }
    const quint64 id = ++nextID;
    new GalleryHttpConnection(*this, id, fd, client);
}

void GalleryHttpServer::Private::opened(GalleryHttpConnection *connection)
{
    open.insert(connection->id(), connection);
    ++m_clients[connection->client].open;
}

void GalleryHttpServer::Private::setIdle(GalleryHttpConnection *connection, bool idle)
{
    if ((connection->idleOrder != 0) == idle)
        return;
    Client &client = m_clients[connection->client];
    if (idle) {
        connection->idleOrder = ++m_idleOrder;
        m_idle.emplace(connection->idleOrder, connection);
        client.idle.emplace(connection->idleOrder, connection);
    } else {
        m_idle.erase(connection->idleOrder);
        client.idle.erase(connection->idleOrder);
        connection->idleOrder = 0;
    }
}

void GalleryHttpServer::Private::closed(GalleryHttpConnection *connection)
{
    setIdle(connection, false);
    open.remove(connection->id());
    const auto client = m_clients.find(connection->client);
    if (client != m_clients.end() && --client->open <= 0)
        m_clients.erase(client);
}

void GalleryHttpServer::Private::schedule(const QString &lane, std::function<void()> work)
{
    std::lock_guard lock(m_laneLock);
    if (m_stopping)
        return;
    Lane &waiting = m_lanes[lane];
    waiting.waiting.push_back(std::move(work));
    if (waiting.waiting.size() == 1)
        m_turns.push_back(lane);
    beginWaiting();
}

void GalleryHttpServer::Private::beginWaiting()
{
    while (!m_stopping && m_running < limits.answerThreads) {
        const auto turn = std::find_if(m_turns.begin(), m_turns.end(), [this](const QString &lane) {
            const auto found = m_lanes.constFind(lane);
            return found == m_lanes.cend() || found->running < threadsPerLane;
        });
        if (turn == m_turns.end())
            return;
        const QString name = *turn;
        m_turns.erase(turn);
        Lane &lane = m_lanes[name];
        std::function<void()> work = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        // Its next work waits for the other lanes' turns.
        if (!lane.waiting.empty())
            m_turns.push_back(name);
        ++lane.running;
        ++m_running;
        answering.start([this, name, work = std::move(work)] {
            work();
            std::lock_guard lock(m_laneLock);
            const auto done = m_lanes.find(name);
            --m_running;
            if (--done->running == 0 && done->waiting.empty())
                m_lanes.erase(done);
            beginWaiting();
        });
    }
}

void GalleryHttpServer::Private::stopScheduling()
{
    std::lock_guard lock(m_laneLock);
    m_stopping = true;
    for (Lane &lane : m_lanes)
        lane.waiting.clear();
    m_turns.clear();
}

void GalleryHttpServer::Private::partRead(quint64 id, const std::optional<QByteArray> &part)
{
    if (GalleryHttpConnection *connection = open.value(id))
        connection->partRead(part);
}

void GalleryHttpServer::Private::answered(quint64 id, const GalleryHttpResponse &response)
{
    if (GalleryHttpConnection *connection = open.value(id))
        connection->answer(response);
}

GalleryHttpServer::GalleryHttpServer(Handler handler, GalleryHttpLimits limits, LaneOf laneOf)
    : d(std::make_unique<Private>(std::move(handler), limits, std::move(laneOf)))
{
    d->io.setObjectName(QStringLiteral("fenquill.gateway.http"));
    d->moveToThread(&d->io);
    d->io.start();
}

GalleryHttpServer::~GalleryHttpServer()
{
    QMetaObject::invokeMethod(
        d.get(),
        [this] {
            d->close();
            // Each connection takes itself off the list as it goes.
            const auto connections = d->open;
            for (GalleryHttpConnection *connection : connections)
                delete connection;
        },
        Qt::BlockingQueuedConnection);
    d->stopScheduling();
    d->answering.waitForDone();
    // Answers that arrived meanwhile find no connection; the server goes with the thread that made it.
    QThread *owner = QThread::currentThread();
    QMetaObject::invokeMethod(d.get(), [this, owner] { d->moveToThread(owner); }, Qt::BlockingQueuedConnection);
    d->io.quit();
    d->io.wait();
}

quint16 GalleryHttpServer::listen(const QHostAddress &address, quint16 port)
{
    quint16 listening = 0;
    QMetaObject::invokeMethod(
        d.get(), [&] { listening = d->listen(address, port) ? d->serverPort() : 0; }, Qt::BlockingQueuedConnection);
    return listening;
}

int GalleryHttpServer::connectionLimit() const
{
    return d->limits.connections;
}

int GalleryHttpServer::connectionLimitPerClient() const
{
    return d->limits.connectionsPerClient;
}

int GalleryHttpServer::answerThreads() const
{
    return d->limits.answerThreads;
}

int GalleryHttpServer::answerThreadsPerLane() const
{
    return d->threadsPerLane;
}

int GalleryHttpServer::connectionLimitFor(quint64 descriptorLimit)
{
    // Room for the library's connections, the files being served and the program's own.
    const qint64 reserve = 64 + static_cast<qint64>(descriptorLimit / 8);
    return static_cast<int>(std::clamp<qint64>(static_cast<qint64>(descriptorLimit) - reserve, 8, 4096));
}

} // namespace fq
