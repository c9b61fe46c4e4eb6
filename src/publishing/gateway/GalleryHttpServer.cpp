// The gateway's HTTP server; see GalleryHttpServer.h.
#include "publishing/gateway/GalleryHttpServer.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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
    reading.keepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
    if (request.method != "GET" && request.method != "HEAD") {
        reading.state = HeadReading::State::refused;
        reading.refusal = plainStatus(405, "Only GET and HEAD are answered here");
        reading.refusal.headers.emplace_back("Allow", "GET, HEAD");
        return reading;
    }
    // A body is never read, so nothing after it could be told apart from the next request.
    const QByteArray length = request.header("Content-Length");
    if (!request.header("Transfer-Encoding").isEmpty() || (!length.isEmpty() && length.trimmed() != "0"))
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

QByteArray serialized(const GalleryHttpResponse &response, bool head, bool keepAlive)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    const bool bodiless = response.status == 304 || response.status == 204;
    if (!bodiless) {
        if (!response.contentType.isEmpty())
            bytes += "Content-Type: " + response.contentType + "\r\n";
        bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    for (const auto &[name, value] : response.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head && !bodiless)
        bytes += response.body;
    return bytes;
}

} // namespace

class GalleryHttpServer::Private : public QTcpServer
{
public:
    Private(Handler handler, GalleryHttpLimits limits)
        : handler(std::move(handler))
        , limits(limits)
    {
        if (this->limits.connections <= 0) {
            rlimit descriptors {};
            const quint64 available = getrlimit(RLIMIT_NOFILE, &descriptors) == 0 ? descriptors.rlim_cur : 1024;
            this->limits.connections = connectionLimitFor(available);
        }
        answering.setMaxThreadCount(std::max(1, this->limits.answerThreads));
    }

    void answered(quint64 id, const GalleryHttpResponse &response);
    void forget(quint64 id) { open.remove(id); }

    Handler handler;
    GalleryHttpLimits limits;
    QThread io;
    QThreadPool answering;
    QHash<quint64, class GalleryHttpConnection *> open;
    quint64 nextID = 0;

protected:
    void incomingConnection(qintptr descriptor) override;
};

// One client's connection, on the server's thread.
class GalleryHttpConnection : public QObject
{
public:
    GalleryHttpConnection(GalleryHttpServer::Private &server, quint64 id, qintptr descriptor)
        : m_server(server)
        , m_id(id)
    {
        m_timer.setSingleShot(true);
        // Bytes beyond one head stay in the kernel until this request is answered.
        m_socket.setReadBufferSize(server.limits.headBytes + 1);
        m_socket.setSocketDescriptor(descriptor);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, this, [this] { readMore(); });
        QObject::connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] { wrote(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                finish();
        });
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { timedOut(); });
        m_timer.start(server.limits.idleTimeout);
        readMore();
    }

    ~GalleryHttpConnection() override
    {
        // The socket's own end is no event of this connection's.
        QObject::disconnect(&m_socket, nullptr, this, nullptr);
        m_server.forget(m_id);
    }

    void answer(const GalleryHttpResponse &response)
    {
        if (m_finished)
            return;
        m_state = State::writing;
        send(response, m_head, m_keepAlive);
    }

private:
    enum class State { reading, answering, writing, closing };

    void readMore()
    {
        if (m_state == State::closing)
            m_socket.readAll(); // what a refused client still sends is let through until the close
        if (m_state != State::reading)
            return;
        const qsizetype room = m_server.limits.headBytes + 1 - m_buffer.size();
        if (room > 0)
            m_buffer += m_socket.read(room);
        if (m_buffer.isEmpty())
            return;
        if (!m_headStarted) {
            m_headStarted = true;
            m_timer.start(m_server.limits.headTimeout);
        }
        HeadReading reading = readHead(m_buffer, m_server.limits);
        switch (reading.state) {
        case HeadReading::State::incomplete:
            return;
        case HeadReading::State::refused:
            m_head = reading.request.method == "HEAD";
            m_state = State::writing;
            send(reading.refusal, m_head, false);
            return;
        case HeadReading::State::complete:
            break;
        }
        m_buffer.remove(0, reading.length);
        m_head = reading.request.method == "HEAD";
        m_keepAlive = reading.keepAlive;
        m_state = State::answering;
        m_timer.stop();
        GalleryHttpServer::Private *server = &m_server;
        const quint64 id = m_id;
        server->answering.start([server, id, request = std::move(reading.request)] {
            GalleryHttpResponse response = server->handler(request);
            QMetaObject::invokeMethod(server, [server, id, response = std::move(response)] { server->answered(id, response); },
                Qt::QueuedConnection);
        });
    }

    void send(const GalleryHttpResponse &response, bool head, bool keepAlive)
    {
        m_keepAlive = keepAlive;
        m_socket.write(serialized(response, head, keepAlive));
        m_timer.start(m_server.limits.idleTimeout);
    }

    void wrote()
    {
        if (m_state != State::writing)
            return;
        m_timer.start(m_server.limits.idleTimeout);
        if (m_socket.bytesToWrite() > 0)
            return;
        if (!m_keepAlive) {
            m_state = State::closing;
            // Unread bytes would turn the close into a reset that could cut off the answer.
            ::shutdown(static_cast<int>(m_socket.socketDescriptor()), SHUT_WR);
            m_socket.readAll();
            m_timer.start(std::chrono::milliseconds(1000));
            return;
        }
        m_state = State::reading;
        m_headStarted = false;
        m_timer.start(m_server.limits.idleTimeout);
        readMore();
    }

    void timedOut()
    {
        if (m_state == State::reading && m_headStarted) {
            m_state = State::writing;
            send(plainStatus(408, "The request took too long"), false, false);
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
        m_timer.stop();
        m_socket.abort();
        deleteLater();
    }

    GalleryHttpServer::Private &m_server;
    quint64 m_id;
    QTcpSocket m_socket;
    QTimer m_timer;
    QByteArray m_buffer;
    State m_state = State::reading;
    bool m_headStarted = false;
    bool m_head = false;
    bool m_keepAlive = false;
    bool m_finished = false;
};

void GalleryHttpServer::Private::incomingConnection(qintptr descriptor)
{
    if (open.size() >= limits.connections) {
        // Refused at once, costing no buffer and no timer.
        static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const auto sent = ::send(static_cast<int>(descriptor), busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(static_cast<int>(descriptor));
        return;
    }
    const quint64 id = ++nextID;
    open.insert(id, new GalleryHttpConnection(*this, id, descriptor));
}

void GalleryHttpServer::Private::answered(quint64 id, const GalleryHttpResponse &response)
{
    if (GalleryHttpConnection *connection = open.value(id))
        connection->answer(response);
}

GalleryHttpServer::GalleryHttpServer(Handler handler, GalleryHttpLimits limits)
    : d(std::make_unique<Private>(std::move(handler), limits))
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

int GalleryHttpServer::connectionLimitFor(quint64 descriptorLimit)
{
    // Room for the library's connections, the files being served and the program's own.
    const qint64 reserve = 64 + static_cast<qint64>(descriptorLimit / 8);
    return static_cast<int>(std::clamp<qint64>(static_cast<qint64>(descriptorLimit) - reserve, 8, 4096));
}

} // namespace fq
