// The gateway's HTTP server; see GalleryHttpServer.h.
#include "publishing/gateway/GalleryHttpServer.h"

#include "platform/dispatch/Clock.h"

#include <QtCore/QHash>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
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
#include <set>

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

using TimePoint = Clock::TimePoint;

class GalleryHttpServer::Private : public QTcpServer
{
public:
    Private(Handler handler, GalleryHttpLimits limits, LaneOf laneOf)
        : handler(std::move(handler))
        , laneOf(std::move(laneOf))
        , limits(limits)
        , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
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
        this->limits.heldBytes = std::max<qint64>(this->limits.heldBytes, this->limits.partBytes);
        this->limits.answerThreads = std::max(1, this->limits.answerThreads);
        threadsPerLane = std::max(1, this->limits.answerThreads / 2);
        answering.setMaxThreadCount(this->limits.answerThreads);
    }

    // On the server's thread, once it runs: what watches the sockets and the deadlines there.
    void start()
    {
        if (m_epoll >= 0) {
            m_ready = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
            QObject::connect(m_ready, &QSocketNotifier::activated, this, [this] { takeReady(); });
        }
        m_sweep = new QTimer(this);
        m_sweep->setInterval(sweepInterval);
        QObject::connect(m_sweep, &QTimer::timeout, this, [this] { sweep(); });
    }
    bool canWatch() const { return m_epoll >= 0; }

    ~Private() override
    {
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    void answered(quint64 id, const GalleryHttpResponse &response);
    void partRead(quint64 id, const std::optional<QByteArray> &part);
    // Bookkeeping of a connection that opens, waits for a request or not, and closes.
    void opened(GalleryHttpConnection *connection);
    void setWaiting(GalleryHttpConnection *connection, bool waiting);
    void closed(GalleryHttpConnection *connection);
    // What a connection's socket is watched for.
    void watch(GalleryHttpConnection *connection, quint32 events);
    // A connection's deadline moves (TimePoint::max(): none).
    void setDeadline(GalleryHttpConnection *connection, TimePoint deadline);
    // The bytes a connection holds for its client grew or shrank, and since when its oldest waits.
    void held(GalleryHttpConnection *connection, qint64 change, std::optional<TimePoint> oldest);
    // Room for an answer or a part about to be made, at most `most` bytes: all of a part while
    // the answers held leave room, less as they fill it (a share for each answering thread of
    // what is left), never under `smallestPart`; given back once it is made and held.
    qint64 reservePart(qint64 most);
    void unreserve(qint64 bytes) { m_reserved -= bytes; }

    // Runs the work on an answering thread once its lane's turn comes.
    void schedule(const QString &lane, std::function<void()> work);
    // Drops the work not yet begun and begins no more.
    void stopScheduling();
    // Ends every connection (the server is going).
    void closeAll();
    Load load();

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
    // Deadlines are looked at this often; a clock moved by hand is seen as soon.
    static constexpr std::chrono::milliseconds sweepInterval { 100 };
    static constexpr qint64 smallestPart = 16 * 1024;

    // Connections waiting for a request, by the order they began to wait, the longest first.
    using WaitingConnections = std::map<quint64, GalleryHttpConnection *>;
    struct Client {
        int open = 0;
        WaitingConnections waiting;
    };
    struct Lane {
        std::deque<std::function<void()>> waiting;
        int running = 0;
    };
    using Entries = std::set<std::pair<TimePoint, quint64>>;

    static void refuse(int descriptor);
    // With m_laneLock held: begins waiting work while threads are free, the lanes taking turns.
    void beginWaiting();
    // Handles the sockets that are ready, a batch at a time so that the rest of the thread's work
    // takes turns with them.
    void takeReady();
    // Ends the connections whose deadline has come.
    void sweep();
    // While the answers held pass their bound, the connection whose answer has waited longest goes.
    void keepHeldBytesBounded();

    int m_epoll = -1;
    QSocketNotifier *m_ready = nullptr;
    QTimer *m_sweep = nullptr;

    QHash<QByteArray, Client> m_clients;
    WaitingConnections m_waiting;
    quint64 m_waitOrder = 0;
    // Each connection with a deadline once, at or before its deadline (moved on when it is met).
    Entries m_deadlines;
    // The connections holding bytes for their clients, by the time their oldest was made.
    Entries m_holders;
    qint64 m_held = 0;
    qint64 m_reserved = 0;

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
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_server.opened(this);
        setDeadline(m_server.limits.idleTimeout);
        m_server.setWaiting(this, true);
        // Bytes may have come with the connection, before it was watched.
        readMore();
    }

    ~GalleryHttpConnection() override { end(); }

    quint64 id() const { return m_id; }
    int descriptor() const { return m_fd; }

    // Handles what the socket is ready for.
    void ready(quint32 events)
    {
        if (events & (EPOLLERR | EPOLLHUP)) {
            // Reset, or closed both ways: nothing more can be sent or received.
            finish();
            return;
        }
        if (events & (EPOLLIN | EPOLLRDHUP))
            readMore();
        if (!m_finished && (events & EPOLLOUT))
            writeMore();
    }

    void answer(const GalleryHttpResponse &response)
    {
        m_server.unreserve(std::exchange(m_reserved, 0));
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
        m_server.unreserve(std::exchange(m_reserved, 0));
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
                    hold("0\r\n\r\n");
            } else {
                holdBody(*part);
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
        hold(*part);
        writeMore();
    }

    void timedOut()
    {
        if (m_state == State::reading && m_headStarted) {
            m_state = State::writing;
            m_server.setWaiting(this, false);
            send(plainStatus(408, "The request took too long"), false);
            // A client that does not read the refusal is not waited for.
            if (!m_finished && m_state == State::writing)
                setDeadline(std::chrono::milliseconds(1000));
            return;
        }
        finish();
    }

    // Ends the connection now; the object goes once the thread's loop comes round.
    void finish()
    {
        if (m_finished)
            return;
        end();
        deleteLater();
    }

    // Where the server keeps it: in its waiting connections (0 while not waiting), its deadlines
    // and its holders of bytes, and whose it is.
    quint64 waitOrder = 0;
    TimePoint deadline = TimePoint::max();
    std::optional<TimePoint> deadlineEntry;
    std::optional<TimePoint> holding;
    const QByteArray client;

private:
    enum class State { reading, answering, writing, closing };

    // Bytes made for the client at one time.
    struct Piece {
        QByteArray bytes;
        TimePoint made;
        qint64 weight; // the memory it takes
    };

    void setDeadline(std::chrono::milliseconds from) { m_server.setDeadline(this, Clock::now() + from); }

    void watchFor(bool read, bool write)
    {
        const quint32 events = (read ? quint32(EPOLLIN | EPOLLRDHUP) : 0u) | (write ? quint32(EPOLLOUT) : 0u);
        if (events != m_watched) {
            m_watched = events;
            m_server.watch(this, events);
        }
    }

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
            watchFor(false, !m_out.empty());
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
            // From its first byte, however the rest trickles in.
            m_headStarted = true;
            setDeadline(m_server.limits.headTimeout);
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
            m_server.setWaiting(this, false);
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
        m_server.setWaiting(this, false);
        watchFor(false, false);
        m_server.setDeadline(this, TimePoint::max());
        GalleryHttpServer::Private *server = &m_server;
        const quint64 id = m_id;
        m_lane = server->laneOf ? server->laneOf(reading.request) : QString();
        m_reserved = m_server.reservePart(m_server.limits.partBytes);
        reading.request.partBytes = m_reserved;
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
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            finish();
            return false;
        }
        watchFor(!m_peerDone, !m_out.empty());
        return true;
    }

    void send(const GalleryHttpResponse &response, bool keepAlive)
    {
        m_keepAlive = keepAlive;
        hold(serializedHead(response, m_keepAlive, m_chunked));
        if (!m_head && !isBodiless(response))
            holdBody(response.body);
        setDeadline(m_server.limits.idleTimeout);
        writeMore();
    }

    // Bytes to send after those waiting.
    void hold(QByteArray bytes)
    {
        if (bytes.isEmpty())
            return;
        // A body grown by appending may have taken twice its size; what is held is counted whole.
        if (bytes.capacity() - bytes.size() > bytes.size() / 8)
            bytes.squeeze();
        const qint64 weight = std::max<qint64>(bytes.capacity(), bytes.size());
        m_out.push_back({ std::move(bytes), Clock::now(), weight });
        m_server.held(this, weight, m_out.front().made);
    }

    // A part of the body, as a chunk when the body goes in chunks.
    void holdBody(const QByteArray &bytes)
    {
        if (m_chunked && !bytes.isEmpty()) {
            hold(QByteArray::number(bytes.size(), 16) + "\r\n");
            hold(bytes);
            hold("\r\n");
        } else {
            hold(bytes);
        }
    }

    void writeMore()
    {
        if (m_finished)
            return;
        bool progressed = false;
        while (!m_out.empty()) {
            iovec parts[16];
            int count = 0;
            for (auto piece = m_out.begin(); piece != m_out.end() && count < 16; ++piece, ++count) {
                const qsizetype from = count == 0 ? m_sent : 0;
                parts[count] = { const_cast<char *>(piece->bytes.constData()) + from, size_t(piece->bytes.size() - from) };
            }
            msghdr message {};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(count);
            const ssize_t wrote = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote > 0) {
                progressed = true;
                taken(wrote);
                continue;
            }
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            finish();
            return;
        }
        // An answer being read is not idle.
        if (progressed && m_state == State::writing)
            setDeadline(m_server.limits.idleTimeout);
        watchFor(m_state == State::closing || (m_state == State::reading && !m_peerDone), !m_out.empty());
        askForPart();
        if (m_out.empty() && !m_readPart && m_state == State::writing)
            answerSent();
    }

    // The client's socket took `count` bytes: the pieces it took whole are let go.
    void taken(qsizetype count)
    {
        qint64 released = 0;
        while (count > 0 && !m_out.empty()) {
            const qsizetype left = m_out.front().bytes.size() - m_sent;
            if (count < left) {
                m_sent += count;
                break;
            }
            count -= left;
            released += m_out.front().weight;
            m_out.pop_front();
            m_sent = 0;
        }
        if (released)
            m_server.held(this, -released, m_out.empty() ? std::nullopt : std::optional(m_out.front().made));
    }

    // The next part is made once the client's socket has taken everything before it.
    void askForPart()
    {
        if (!m_readPart || m_partAsked || !m_out.empty())
            return;
        m_partAsked = true;
        GalleryHttpServer::Private *server = &m_server;
        const quint64 id = m_id;
        const qint64 offset = m_nextPart;
        const qint64 length = m_server.reservePart(m_bodyLength < 0 ? m_server.limits.partBytes : m_bodyLength - m_nextPart);
        m_reserved = length;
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
            watchFor(true, false);
            setDeadline(std::chrono::milliseconds(1000));
            readMore();
            return;
        }
        m_state = State::reading;
        m_headStarted = false;
        m_head = false;
        m_chunked = false;
        m_bodyLength = 0;
        setDeadline(m_server.limits.idleTimeout);
        m_server.setWaiting(this, true);
        watchFor(!m_peerDone, false);
        readMore();
    }

    // Lets go of everything the server keeps of it, and of its socket.
    void end()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_readPart = {};
        m_server.unreserve(std::exchange(m_reserved, 0));
        qint64 holding = 0;
        for (const Piece &piece : m_out)
            holding += piece.weight;
        m_out.clear();
        if (holding)
            m_server.held(this, -holding, std::nullopt);
        m_server.closed(this);
        ::close(m_fd);
    }

    GalleryHttpServer::Private &m_server;
    quint64 m_id;
    int m_fd;
    quint32 m_watched = EPOLLIN | EPOLLRDHUP; // as it is added
    QByteArray m_buffer; // received, not yet a request
    std::deque<Piece> m_out; // to send, the first from m_sent on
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
    qint64 m_reserved = 0; // of the answers' room, for the answer or part being made
};

void GalleryHttpServer::Private::refuse(int descriptor)
{
    // Refused at once, costing no buffer and no deadline.
    static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] const auto sent = ::send(descriptor, busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(descriptor);
}

void GalleryHttpServer::Private::incomingConnection(qintptr descriptor)
{
    const int fd = static_cast<int>(descriptor);
    const QByteArray client = clientOf(fd);
    // The client's own connection that has waited longest for a request makes room for its new
    // one, then anyone's.
    if (const auto from = m_clients.constFind(client); from != m_clients.cend() && from->open >= limits.connectionsPerClient) {
        if (from->waiting.empty()) {
            refuse(fd);
            return;
        }
        from->waiting.begin()->second->finish();
    }
    if (open.size() >= limits.connections) {
        if (m_waiting.empty()) {
            refuse(fd);
            return;
        }
        m_waiting.begin()->second->finish();
    }
    const quint64 id = ++nextID;
    new GalleryHttpConnection(*this, id, fd, client);
}

void GalleryHttpServer::Private::opened(GalleryHttpConnection *connection)
{
    open.insert(connection->id(), connection);
    ++m_clients[connection->client].open;
    epoll_event watched {};
    watched.events = EPOLLIN | EPOLLRDHUP;
    watched.data.u64 = connection->id();
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->descriptor(), &watched);
}

void GalleryHttpServer::Private::watch(GalleryHttpConnection *connection, quint32 events)
{
    epoll_event watched {};
    watched.events = events;
    watched.data.u64 = connection->id();
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection->descriptor(), &watched);
}

void GalleryHttpServer::Private::setWaiting(GalleryHttpConnection *connection, bool waiting)
{
    if ((connection->waitOrder != 0) == waiting)
        return;
    Client &client = m_clients[connection->client];
    if (waiting) {
        connection->waitOrder = ++m_waitOrder;
        m_waiting.emplace(connection->waitOrder, connection);
        client.waiting.emplace(connection->waitOrder, connection);
    } else {
        m_waiting.erase(connection->waitOrder);
        client.waiting.erase(connection->waitOrder);
        connection->waitOrder = 0;
    }
}

void GalleryHttpServer::Private::setDeadline(GalleryHttpConnection *connection, TimePoint deadline)
{
    connection->deadline = deadline;
    // An entry at or before the deadline stays: the sweep moves it on when it comes.
    if (deadline == TimePoint::max() || (connection->deadlineEntry && *connection->deadlineEntry <= deadline))
        return;
    if (connection->deadlineEntry)
        m_deadlines.erase({ *connection->deadlineEntry, connection->id() });
    m_deadlines.emplace(deadline, connection->id());
    connection->deadlineEntry = deadline;
    if (!m_sweep->isActive())
        m_sweep->start();
}

void GalleryHttpServer::Private::held(GalleryHttpConnection *connection, qint64 change, std::optional<TimePoint> oldest)
{
    m_held += change;
    if (connection->holding == oldest)
        return;
    if (connection->holding)
        m_holders.erase({ *connection->holding, connection->id() });
    if (oldest)
        m_holders.emplace(*oldest, connection->id());
    connection->holding = oldest;
}

void GalleryHttpServer::Private::closed(GalleryHttpConnection *connection)
{
    setWaiting(connection, false);
    if (connection->deadlineEntry)
        m_deadlines.erase({ *connection->deadlineEntry, connection->id() });
    connection->deadlineEntry.reset();
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->descriptor(), nullptr);
    open.remove(connection->id());
    const auto client = m_clients.find(connection->client);
    if (client != m_clients.end() && --client->open <= 0)
        m_clients.erase(client);
}

void GalleryHttpServer::Private::takeReady()
{
    epoll_event events[256];
    const int count = ::epoll_wait(m_epoll, events, 256, 0);
    for (int i = 0; i < count; ++i) {
        // By its number, which no other connection takes: a connection ended meanwhile is gone.
        if (GalleryHttpConnection *connection = open.value(events[i].data.u64))
            connection->ready(events[i].events);
    }
    keepHeldBytesBounded();
}

void GalleryHttpServer::Private::sweep()
{
    const TimePoint now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const quint64 id = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        GalleryHttpConnection *connection = open.value(id);
        if (!connection)
            continue;
        connection->deadlineEntry.reset();
        if (connection->deadline <= now) {
            connection->timedOut();
        } else if (connection->deadline != TimePoint::max()) {
            m_deadlines.emplace(connection->deadline, id);
            connection->deadlineEntry = connection->deadline;
        }
    }
    if (m_deadlines.empty())
        m_sweep->stop();
    keepHeldBytesBounded();
}

qint64 GalleryHttpServer::Private::reservePart(qint64 most)
{
    const qint64 room = limits.heldBytes - m_held - m_reserved;
    const qint64 length = std::min(std::clamp(room / limits.answerThreads, std::min(smallestPart, limits.partBytes), limits.partBytes), most);
    m_reserved += std::max<qint64>(length, 0);
    return std::max<qint64>(length, 0);
}

void GalleryHttpServer::Private::keepHeldBytesBounded()
{
    while (m_held > limits.heldBytes && !m_holders.empty()) {
        GalleryHttpConnection *connection = open.value(m_holders.begin()->second);
        if (!connection) {
            m_holders.erase(m_holders.begin());
            continue;
        }
        connection->finish();
    }
}

void GalleryHttpServer::Private::closeAll()
{
    close();
    m_sweep->stop();
    if (m_ready)
        m_ready->setEnabled(false);
    // Each connection takes itself off the list as it goes.
    const auto connections = open;
    for (GalleryHttpConnection *connection : connections)
        delete connection;
}

GalleryHttpServer::Load GalleryHttpServer::Private::load()
{
    // The connections the kernel has made but not yet handed over come in first.
    if (isListening())
        waitForNewConnection(0);
    takeReady();
    sweep();
    return { int(open.size()), int(m_waiting.size()), m_held };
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
    keepHeldBytesBounded();
}

void GalleryHttpServer::Private::answered(quint64 id, const GalleryHttpResponse &response)
{
    if (GalleryHttpConnection *connection = open.value(id))
        connection->answer(response);
    keepHeldBytesBounded();
}

GalleryHttpServer::GalleryHttpServer(Handler handler, GalleryHttpLimits limits, LaneOf laneOf)
    : d(std::make_unique<Private>(std::move(handler), limits, std::move(laneOf)))
{
    d->io.setObjectName(QStringLiteral("fenquill.gateway.http"));
    d->moveToThread(&d->io);
    d->io.start();
    QMetaObject::invokeMethod(d.get(), [this] { d->start(); }, Qt::BlockingQueuedConnection);
}

GalleryHttpServer::~GalleryHttpServer()
{
    QMetaObject::invokeMethod(d.get(), [this] { d->closeAll(); }, Qt::BlockingQueuedConnection);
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
        d.get(), [&] { listening = d->canWatch() && d->listen(address, port) ? d->serverPort() : 0; }, Qt::BlockingQueuedConnection);
    return listening;
}

GalleryHttpServer::Load GalleryHttpServer::load() const
{
    Load now;
    QMetaObject::invokeMethod(d.get(), [&] { now = d->load(); }, Qt::BlockingQueuedConnection);
    return now;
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
