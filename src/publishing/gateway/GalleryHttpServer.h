// The gateway's HTTP/1.1 server, made to face the open internet: GET and HEAD only, a bounded
// request line and head, a deadline for the head and for an idle connection, a connection limit
// below the descriptor limit and a smaller one for each client address, and answers prepared on a
// pool of threads so that one slow answer never holds up the others. When connections run out,
// the one that has waited longest for a whole request (idle, or sending its head) makes room; a
// new one with no room is refused at once. Each request has a lane (the gallery it is for): the
// lanes with work waiting take turns for the threads, one lane never runs on more than half of
// them, and work waiting for its turn holds no thread. Sockets live on a thread of the server's
// own, watched through one epoll set, so that idle connections cost nothing while others are
// served; deadlines are read from the program's clock. A request body is never read, so a request
// that announces one (or whose framing headers are repeated or conflict) ends its connection. A
// client that has finished sending (a half-closed connection) still gets its answers. A large
// body, or one whose length is not known before its end (sent chunked), is made a part at a time,
// the next only once the client's socket has taken the one before, so a client that stops reading
// holds at most one part; and the answers waiting for their clients share a bounded room: parts
// are made smaller as it fills, and past it the connection whose answer has waited longest is
// closed.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace fq {

struct GalleryHttpLimits {
    qsizetype requestLineBytes = 8 * 1024; // longer: 414
    qsizetype headBytes = 32 * 1024; // the request line and the headers together; more: 431
    int headerCount = 100; // more: 431
    std::chrono::milliseconds headTimeout { 10'000 }; // from the first byte of a request to its end, however it trickles
    std::chrono::milliseconds idleTimeout { 15'000 }; // no request begun, or an answer not being read
    int connections = 0; // at once; 0 picks a number well below the descriptor limit
    int connectionsPerClient = 0; // from one address (an IPv6 client's /64); 0 picks a sixteenth of `connections`, at least 16
    int answerThreads = 8;
    qint64 partBytes = 512 * 1024; // of a body made in parts, asked for at a time
    qint64 heldBytes = 64 * 1024 * 1024; // of answers not yet taken by their clients, all connections together
};

struct GalleryHttpRequest {
    QByteArray method; // "GET" or "HEAD"
    QByteArray path; // as sent (percent-encoded), without the query
    QByteArray query; // as sent, after the '?'
    QList<std::pair<QByteArray, QByteArray>> headers;
    // How much of a body made in parts to make at first: the server's part size, or less while
    // the answers it holds fill their room.
    qint64 partBytes = 0;

    QByteArray header(const QByteArray &name) const;
};

struct GalleryHttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body; // the whole body, or its beginning when it is read in parts
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    // A body longer than `body`: its whole length (-1 when it is known only at its end), and where
    // the rest comes from: at most the length asked for from the offset given, or, for a body of
    // unknown length, about that much and then nothing once it has ended. Called on an answering
    // thread, in the lane of its request; nothing when the part cannot be made, which ends the
    // connection short of the length announced (or of a chunked body's last chunk).
    qint64 bodyLength = -1;
    std::function<std::optional<QByteArray>(qint64 offset, qint64 length)> readPart = {};
};

class GalleryHttpServer
{
public:
    // Called on a pool thread, for requests that passed every bound.
    using Handler = std::function<GalleryHttpResponse(const GalleryHttpRequest &)>;
    // A request's lane, told from the request alone on the server's thread (so reading nothing).
    using LaneOf = std::function<QString(const GalleryHttpRequest &)>;

    // Without `laneOf`, every request has the same lane.
    GalleryHttpServer(Handler handler, GalleryHttpLimits limits = {}, LaneOf laneOf = {});
    ~GalleryHttpServer();
    GalleryHttpServer(const GalleryHttpServer &) = delete;
    GalleryHttpServer &operator=(const GalleryHttpServer &) = delete;

    // The port listened on (a free one for port 0), or 0 when it cannot listen.
    quint16 listen(const QHostAddress &address, quint16 port);
    // The connection limits in force.
    int connectionLimit() const;
    int connectionLimitPerClient() const;
    // The answering threads, and how many of them one lane may run on.
    int answerThreads() const;
    int answerThreadsPerLane() const;

    // What the server holds, once it has taken in what has arrived and ended what is due: its
    // connections, those of them waiting for a whole request, and the bytes of answers its
    // clients have not yet taken.
    struct Load {
        int connections = 0;
        int waiting = 0;
        qint64 heldBytes = 0;
    };
    Load load() const;

    // The limit a `connections` of 0 picks under a descriptor limit.
    static int connectionLimitFor(quint64 descriptorLimit);

    class Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace fq
