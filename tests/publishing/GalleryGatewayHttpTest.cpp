// The gateway spoken to by a hostile client over real sockets: only GET and HEAD, HEAD without a
// body, bounded request lines and heads, no framing that could hide a second request, answers for
// a client that has finished sending, deadlines for slow and idle clients that a trickle cannot
// move, a connection limit with connections waiting for a request (idle or trickling) making room
// and the rest refused at once, a limit for each client, large photos read only as fast as the
// client takes them, answers not taken bounded in bytes together, pages of large records bounded
// and sent in parts, and a slow gallery (or a photo that only names it, or names that are no
// gallery) that holds up no other, over a library server too.
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/cloud/PostgresConnection.h"
#include "platform/dispatch/Clock.h"
#include "publishing/gateway/GalleryGateway.h"

#include "cloud/PostgresTestServer.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

using namespace fq;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Galleries in memory; the gallery "slow" answers only once let go (or after a deadline). The
// photo "photo" of the gallery "fast" holds a small thumbnail, a large image made up as it is
// read, and a file the gateway may not read. Mallory's photo "intruder" names the gallery "fast"
// too, and its thumbnail is read only once let go. The gallery "large" holds `largeCount` photos
// whose records weigh `largeRecordBytes` each. A name beginning "held-" is no gallery, found so only
// once let go.
class MemoryGallerySource : public GalleryGatewaySource
{
public:
    // Far more than the sockets' buffers take in, so a client that stops reading really does stop
    // the gateway: one test expects reading to settle below 12 MiB of these 32.
    static constexpr qint64 largeSize = 32 * 1024 * 1024;
    // Together the records weigh 20 × 300,000 = 6,000,000 bytes, which the paging test spreads
    // over several pages.
    static constexpr int largeCount = 20;
    static constexpr qint64 largeRecordBytes = 300'000;
    // Each is 64 hexadecimal digits, the length of a SHA-256 in hex, and one repeated letter keeps
    // them apart in requests and failures.
    inline static const QString smallHash = QString(64, u'a');
    inline static const QString largeHash = QString(64, u'b');
    inline static const QString hiddenHash = QString(64, u'c');
    inline static const QString heldHash = QString(64, u'd');

    // The large image's bytes: a JPEG's start, then a pattern whose period no part's size divides,
    // so that a lost or repeated part shows.
    static constexpr qint64 period = 999'983;
    // Byte n of a period is n * 7 % 251, so byte 36 is 252 % 251 = 1. The bytes are made once, on
    // first use; C++ guards the initialisation of a local static, which matters because several
    // answer threads may get here at the same time.
    static const QByteArray &pattern()
    {
        static const QByteArray bytes = [] {
            QByteArray made(2 * period, Qt::Uninitialized);
            for (qint64 at = 0; at < made.size(); ++at)
                made[at] = char((at % period) * 7 % 251);
            return made;
        }();
        return bytes;
    }
    // The first three bytes replace the pattern with a JPEG's signature, from which the gateway
    // can tell the type: the large photo is expected to be served as image/jpeg.
    static char largeByte(qint64 at)
    {
        static const char start[] = "\xFF\xD8\xFF";
        return at < 3 ? start[at] : pattern().at(at % period);
    }

    // Galleries and photos share this lookup, as the gateway has just a name to go by. The slow
    // gallery waits and then falls through to the ordinary gallery record at the end, while a held
    // name waits and turns out to be nothing.
    CloudResult<std::optional<Record>> publicRecord(const QString &name) override
    {
        if (name == QLatin1String("slow"))
            hold(m_slowAsked);
        if (name.startsWith(QLatin1String("held-"))) {
            hold(m_heldNamesAsked);
            return std::optional<Record>();
        }
        // The hash is the last part of the asset's path, and assetPart() tells the files apart by
        // it later.
        const auto asset = [](const QString &hash) { return CloudValue::asset(CloudAsset { QStringLiteral("/assets/") + hash }); };
        const auto inFast = CloudValue::reference(CloudReference { CloudRecordID { QStringLiteral("fast"), CloudRecordZoneID::defaultZone() } });
        if (name == QLatin1String("photo")) {
            // The creator matches that of the gallery record below. That is what makes this photo
            // part of the gallery, rather than the reference alone.
            cloudcodec::Fields fields { { QStringLiteral("gallery"), inFast }, { QStringLiteral("thumb"), asset(smallHash) },
                { QStringLiteral("image"), asset(largeHash) }, { QStringLiteral("image1024"), asset(hiddenHash) } };
            return std::optional(Record { name, QStringLiteral("Photo"), fields, QStringLiteral("_alice") });
        }
        if (name == QLatin1String("intruder")) {
            // The same reference to the gallery "fast", but the creator differs from the
            // gallery's, so the photo merely names it. photosOf() does not list it either.
            cloudcodec::Fields fields { { QStringLiteral("gallery"), inFast }, { QStringLiteral("thumb"), asset(heldHash) } };
            return std::optional(Record { name, QStringLiteral("Photo"), fields, QStringLiteral("_mallory") });
        }
        if (name != QLatin1String("slow") && name != QLatin1String("fast") && name != QLatin1String("large"))
            return std::optional<Record>();
        // The title repeats the name, so a test can tell from the JSON which gallery was answered.
        cloudcodec::Fields fields { { QStringLiteral("title"), CloudValue::string(name) } };
        return std::optional(Record { name, QStringLiteral("Gallery"), fields, QStringLiteral("_alice") });
    }
    // Pages through the large gallery the way a library would: it starts after the cursor, stops
    // at the limit or the byte bound, and leaves a cursor if records remain. The gallery "fast"
    // has a single photo, so a request with a cursor finds nothing more there; other galleries are
    // empty.
    CloudResult<PhotoPage> photosOf(const Record &gallery, const std::optional<PhotoCursor> &after, int limit, qint64 maxBytes) override
    {
        PhotoPage page;
        if (gallery.name == QLatin1String("fast") && !after) {
            page.photos << **publicRecord(QStringLiteral("photo"));
            return page;
        }
        if (gallery.name != QLatin1String("large"))
            return page;
        {
            // The answer threads may list photos at the same time, and the maximum is a read
            // followed by a write on a plain integer, so it needs the lock.
            std::lock_guard lock(m_lock);
            m_largestBytesAsked = std::max(m_largestBytesAsked, maxBytes);
        }
        // Each record's filename makes up its weight.
        for (int i = after ? int(after->sortOrder) + 1 : 0; i < largeCount; ++i) {
            // Checked before record i is added, so the cursor names the last one listed. An empty
            // page ignores the byte bound, otherwise a record heavier than the bound would block
            // paging for good. With 65,536 bytes asked, record 0 goes in, and at i = 1 its 300,000
            // bytes end the page; the next call starts again at 1.
            if (page.photos.size() == limit || (!page.photos.isEmpty() && page.bytes >= maxBytes)) {
                page.next = PhotoCursor { i - 1, QStringLiteral("large-%1").arg(i - 1) };
                break;
            }
            cloudcodec::Fields fields { { QStringLiteral("sortOrder"), CloudValue::integer(i) },
                { QStringLiteral("filename"), CloudValue::string(QString(largeRecordBytes, QChar(u'a' + i % 26))) } };
            page.photos << Record { QStringLiteral("large-%1").arg(i), QStringLiteral("Photo"), fields, gallery.creator };
            page.bytes += largeRecordBytes;
        }
        m_largeBytesListed += page.bytes;
        return page;
    }
    // Returns the bytes asked for along with the whole file's size, so a caller can learn the size
    // by asking for no bytes at all. An empty optional means that the file may not be read.
    CloudResult<std::optional<AssetPart>> assetPart(const CloudAsset &asset, qint64 offset, qint64 length) override
    {
        const QString hash = assetHash(asset);
        if (hash == heldHash)
            hold(m_heldAsked);
        // The bytes are the three of the JPEG signature and the six of " small", hence a size of
        // 9. A negative length counts as 0.
        if (hash == smallHash || hash == heldHash)
            return std::optional(AssetPart { QByteArray("\xFF\xD8\xFF small").left(int(std::max<qint64>(length, 0))), 9 });
        if (hash != largeHash)
            return std::optional<AssetPart>(); // the gateway may not read it
        // Cuts the part at the end of the file. An offset at or past the end makes the loop below
        // do nothing and yields an empty part.
        const qint64 end = std::min(largeSize, offset + std::max<qint64>(length, 0));
        QByteArray bytes;
        for (qint64 at = offset; at < end;) {
            // Copies up to the next multiple of the period, where the pattern starts over. For
            // 65,536 bytes from offset 999,900 the first run is 83 bytes and the second 65,453.
            const qint64 run = std::min(end - at, period - at % period);
            bytes += QByteArrayView(pattern().constData() + at % period, run);
            at += run;
        }
        // Writes the signature over the pattern, but only where the part covers bytes 0 to 2; a
        // later part leaves this loop at once.
        for (qint64 at = offset; at < std::min<qint64>(end, 3); ++at)
            bytes[at - offset] = largeByte(at);
        // Counts what was handed out, repeats included, so a part read twice would push the total
        // above the photo's size.
        m_largeBytesRead += bytes.size();
        return std::optional(AssetPart { bytes, largeSize });
    }

    qint64 largeBytesRead() const { return m_largeBytesRead; }
    qint64 largeBytesListed() const { return m_largeBytesListed; }
    qint64 largestBytesAsked()
    {
        std::lock_guard lock(m_lock);
        return m_largestBytesAsked;
    }

    // Until let go, the slow gallery's readers and the held thumbnail's wait; these say how many
    // wait at once, once there are `count`.
    bool awaitSlowAsked(int count = 1) { return awaitHeld(m_slowAsked, count); }
    bool awaitHeldAsked(int count) { return awaitHeld(m_heldAsked, count); }
    bool awaitHeldNamesAsked(int count) { return awaitHeld(m_heldNamesAsked, count); }
    // This and the two counters below tell how many readers are waiting at this moment, not how
    // many ever came: hold() takes each one off again when it leaves.
    int heldNamesAsked()
    {
        std::lock_guard lock(m_lock);
        return m_heldNamesAsked;
    }
    int slowAsked()
    {
        std::lock_guard lock(m_lock);
        return m_slowAsked;
    }
    int heldAsked()
    {
        std::lock_guard lock(m_lock);
        return m_heldAsked;
    }
    // One flag releases all three kinds of held reader. It is never set back, so whoever calls
    // hold() afterwards passes straight through.
    void letSlowGo()
    {
        std::lock_guard lock(m_lock);
        m_letGo = true;
        m_changed.notify_all();
    }

private:
    // Announces the reader before it waits, so that awaitHeld() can wake up. Waiting gives up the
    // lock, which lets further readers be counted and letSlowGo() set the flag. After 30 seconds a
    // reader goes on regardless, so a test that fails before releasing it does not hang.
    void hold(int &asked)
    {
        std::unique_lock lock(m_lock);
        ++asked;
        m_changed.notify_all();
        m_changed.wait_for(lock, 30s, [this] { return m_letGo; });
        --asked;
    }
    // True as soon as at least that many readers wait together, false if this does not happen in
    // 30 seconds. The counter is passed by reference because it has to be read anew, under the
    // lock, at each wake-up.
    bool awaitHeld(const int &asked, int count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 30s, [&] { return asked >= count; });
    }

    // Guards the plain counters and the flag below. The two byte totals are atomic instead, so
    // tests can read them without the lock while answer threads add to them.
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_slowAsked = 0;
    int m_heldAsked = 0;
    int m_heldNamesAsked = 0;
    bool m_letGo = false;
    qint64 m_largestBytesAsked = 0;
    std::atomic<qint64> m_largeBytesRead = 0;
    std::atomic<qint64> m_largeBytesListed = 0;
};

struct Reply {
    // Stays 0 when no whole answer arrived, which no real status can be mistaken for.
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closed = false; // the server ended the connection after it

    // The first header of that name, in any letter case. Trimming also removes the carriage return
    // that splitting at newlines leaves behind. An absent header and one with an empty value both
    // come back empty.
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
    // From another loopback address ("127.0.0.2"), as another client would.
    explicit RawClient(quint16 port, const char *from = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in source {};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&source), sizeof source);
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection on behalf of a listening socket, so true does not
        // mean that the server has accepted it yet.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, when the number might already belong
    // to another connection.
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_connected; }
    // Says that nothing more will be sent, and reads on.
    void finishSending() { ::shutdown(m_fd, SHUT_WR); }

    // False once the server stopped taking bytes (it answered and closed, or reset).
    bool send(const QByteArray &bytes, std::chrono::milliseconds deadline = 10s)
    {
        const auto end = Clock::now() + deadline;
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // Waits in slices of 50 ms, so the deadline is looked at while the server takes
            // nothing.
            pollfd ready { m_fd, POLLOUT, 0 };
            if (::poll(&ready, 1, 50) <= 0) {
                if (Clock::now() > end)
                    return false;
                continue;
            }
            // May take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns writing to a
            // closed connection into an error returned here; otherwise SIGPIPE would by default
            // end the whole test process.
            const ssize_t wrote = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (wrote <= 0)
                return false;
            sent += wrote;
        }
        return true;
    }

    // One answer (a HEAD's without its body), or status 0 when none came whole in time. A chunked
    // body comes without its framing, and a body without a length is what came until the end.
    Reply read(bool head = false, std::chrono::milliseconds deadline = 20s)
    {
        const auto end = Clock::now() + deadline;
        Reply reply;
        while (true) {
            // The head's end is searched for only until a head has been taken. After that, a blank
            // line inside the body is just data.
            const qsizetype headEnd = reply.head.isEmpty() ? m_buffer.indexOf("\r\n\r\n") : -1;
            if (headEnd >= 0) {
                reply.head = m_buffer.left(headEnd);
                m_buffer.remove(0, headEnd + 4);
                // The status line starts with "HTTP/1.1 ", nine characters, and the three digits
                // after it are the status.
                reply.status = reply.head.mid(9, 3).toInt();
            }
            if (!reply.head.isEmpty()) {
                // An answer to HEAD, like a 304, has no body even if it states a length, so
                // waiting for that many bytes would run into the deadline or swallow the next
                // answer.
                const bool bodiless = head || reply.status == 304;
                if (!bodiless && reply.header("Transfer-Encoding") == "chunked") {
                    if (const auto body = unchunked()) {
                        reply.body = *body;
                        // Tells whether the end had been seen by the time the answer was whole.
                        // The server may still close a moment later, which is what closedWithin()
                        // is for.
                        reply.closed = m_eof;
                        return reply;
                    }
                } else if (!bodiless && reply.header("Content-Length").isEmpty()) {
                    // With neither a length nor chunks, the end of the connection is the one thing
                    // that marks the body's end.
                    if (m_eof) {
                        reply.body = std::exchange(m_buffer, {});
                        reply.closed = true;
                        return reply;
                    }
                } else {
                    const qsizetype length = bodiless ? 0 : reply.header("Content-Length").toLongLong();
                    if (m_buffer.size() >= length) {
                        reply.body = m_buffer.left(length);
                        // Takes away exactly this answer. What follows stays in the buffer for the
                        // next read(), which lets the tests send two requests at once and read the
                        // answers one by one.
                        m_buffer.remove(0, length);
                        reply.closed = m_eof;
                        return reply;
                    }
                }
            }
            // Reached after the buffer has been tried, so an answer that is already there needs no
            // further bytes. At the connection's end fill() still reports success, which gives the
            // last bytes one more pass before this gives up with status 0 and whatever came.
            if (m_eof || !fill(end))
                return Reply { 0, reply.head, m_buffer, m_eof };
        }
    }

    // Whether the server ended the connection within the deadline (bytes before the end are kept).
    bool closedWithin(std::chrono::milliseconds deadline)
    {
        // Used also to show that a server closed without a word: the bytes read on the way stay in
        // received(), and a test can check that there are none.
        const auto end = Clock::now() + deadline;
        while (!m_eof) {
            if (!fill(end))
                return m_eof;
        }
        return true;
    }

    const QByteArray &received() const { return m_buffer; }

private:
    // A whole chunked body at the buffer's start, taken from it; nothing while it is not all there.
    std::optional<QByteArray> unchunked()
    {
        // Nothing follows the last chunk here: the body is read once it has come whole.
        if (!m_buffer.endsWith("0\r\n\r\n"))
            return std::nullopt;
        // For "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1, the data runs from 3 to 7,
        // and the next size line starts at 1 + 2 + 5 + 2 = 10. There the size is 0, and 11 + 4 =
        // 15 bytes are removed, the whole of it.
        QByteArray body;
        qsizetype at = 0;
        while (true) {
            const qsizetype lineEnd = m_buffer.indexOf("\r\n", at);
            if (lineEnd < 0)
                return std::nullopt;
            bool ok = false;
            const qsizetype size = m_buffer.mid(at, lineEnd - at).toLongLong(&ok, 16);
            // The chunk and its line end have to be there before they are cut out. The buffer
            // itself is not touched until the last chunk, so giving up here loses nothing and the
            // next attempt starts from the beginning.
            if (!ok || m_buffer.size() < lineEnd + 2 + size + 2)
                return std::nullopt;
            if (size == 0) {
                m_buffer.remove(0, lineEnd + 4);
                return body;
            }
            body += m_buffer.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
    }

    // Receives once, whatever amount is ready. True means that something changed, be it new bytes
    // or the connection's end; false means that the deadline passed. Callers therefore look at
    // m_eof to tell the first two apart.
    bool fill(Clock::time_point end)
    {
        while (Clock::now() < end) {
            pollfd ready { m_fd, POLLIN, 0 };
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            char chunk[65536];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                // A reset counts as the end just like an orderly close, since a server that drops
                // a client may cause either.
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
    // The gateway takes ownership of the source, and m_source merely points into it, so it is
    // valid as long as m_gateway lives. Port 0 asks for any free port, so tests running side by
    // side do not collide.
    void start(GalleryHttpLimits limits = {})
    {
        auto source = std::make_unique<MemoryGallerySource>();
        m_source = source.get();
        m_gateway = std::make_unique<GalleryGateway>(std::move(source), limits);
        m_port = m_gateway->listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(m_port, 0);
    }

    // Opens a connection of its own for the request and closes it on return, so nothing is left
    // over for a later request to trip on.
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
    // Had the HEAD's answer carried a body, this read would start in the middle of it and find no
    // status 200.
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
        // The second request asks for nothing explicitly: under HTTP/1.0 closing is the default,
        // and the answer says so as well.
        EXPECT_EQ(answer.header("Connection"), "close") << closing.toStdString();
        EXPECT_TRUE(once.closedWithin(5s)) << closing.toStdString();
    }

    for (const char *method : { "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT" }) {
        // CONNECT takes a host and port as its target, not a path. The method alone has to decide,
        // so this form gets the same 405 as the rest.
        const QByteArray target = QByteArray(method) == "CONNECT" ? "example.org:443" : "/api/gallery/fast";
        const Reply refused = ask(QByteArray(method) + ' ' + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
        EXPECT_EQ(refused.status, 405) << method;
        EXPECT_EQ(refused.header("Allow"), "GET, HEAD") << method;
    }
    // A GET that announces a body would leave the body to be read as the next request.
    EXPECT_EQ(ask("GET / HTTP/1.1\r\nContent-Length: 9\r\n\r\nGET /x HT").status, 400);
    EXPECT_EQ(ask("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status, 400);
    // A version the server does not speak has a status of its own, while a target with a scheme
    // and host, or a header line without a colon, is a malformed request to it.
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
    // One header more than the 100 that are still accepted at the end of this test, so the two
    // cases together pin the bound.
    for (int i = 0; i < 101; ++i)
        justOverCount += "X-" + QByteArray::number(i) + ": 1\r\n";
    justOverCount += "\r\n";

    // The address and the headers have separate statuses: 414 when the request line is too long,
    // 431 when the head is too large or has too many lines.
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
        // The refusal has to get through even though much of the request was never taken;
        // closedWithin() then checks that the connection is not kept for the rest.
        const Reply refused = client.read();
        EXPECT_EQ(refused.status, request.status) << request.name;
        EXPECT_TRUE(client.closedWithin(10s)) << request.name;
    }
    // Within the bounds, a long request is still served.
    QByteArray fullRequest = "GET /api/gallery/fast HTTP/1.1\r\n";
    for (int i = 0; i < 100; ++i)
        fullRequest += "X-" + QByteArray::number(i) + ": " + QByteArray(200, 'v') + "\r\n";
    // The head is about 20 kB, 100 headers of roughly 208 bytes, so it tests the size and the
    // count at once.
    EXPECT_EQ(ask(fullRequest + "\r\n").status, 200);
}

TEST_F(GalleryGatewayHttp, SlowAndIdleClientsAreLetGoAndCloseIsHonoured)
{
    GalleryHttpLimits limits;
    // Short enough to be reached in real time, and far below the 10 seconds the checks allow, so a
    // loaded machine does not make them fail.
    limits.headTimeout = 400ms;
    limits.idleTimeout = 400ms;
    start(limits);

    RawClient idle(m_port);
    ASSERT_TRUE(idle.connected());
    EXPECT_TRUE(idle.closedWithin(10s)) << "a connection that never asks is closed";
    // Nothing was asked, so there is nothing to answer: the connection ends without a 408, unlike
    // the one below that had begun a head.
    EXPECT_TRUE(idle.received().isEmpty());

    // A head sent a byte at a time never ends within its deadline, however often bytes arrive.
    RawClient trickle(m_port);
    ASSERT_TRUE(trickle.connected());
    const QByteArray slowHead = "GET / HTTP/1.1\r\nX-Slow: ";
    const auto started = Clock::now();
    // Forty bytes 50 ms apart take 2 seconds, five times the deadline. After 24 bytes the text
    // starts over, which adds to the header's value or begins another header but never forms the
    // blank line that would end the head.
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
    // The limit stays clearly below the number given: 1,024 has to yield at least 512 but less
    // than 960, and a million is capped at 4,096.
    EXPECT_LT(GalleryHttpServer::connectionLimitFor(1024), 1024 - 64);
    EXPECT_GE(GalleryHttpServer::connectionLimitFor(1024), 512);
    EXPECT_LE(GalleryHttpServer::connectionLimitFor(1'000'000), 4096);

    GalleryHttpLimits limits;
    limits.connections = 20;
    // As many as the total, because all the clients here share one address and the limit for each
    // client must not act first.
    limits.connectionsPerClient = 20;
    start(limits);
    EXPECT_EQ(m_gateway->server().connectionLimit(), 20);
    // Every connection is busy with a request (held in the library): none may be dropped.
    std::vector<std::unique_ptr<RawClient>> busy;
    for (int i = 0; i < 20; ++i) {
        busy.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(busy.back()->send("GET /api/gallery/slow HTTP/1.1\r\n\r\n"));
    }
    // Four is the share of the threads one gallery gets by default. The other sixteen requests are
    // queued without being in the library, yet their connections count as busy too.
    ASSERT_TRUE(m_source->awaitSlowAsked(4));
    GalleryHttpServer::Load load;
    // Waits until the server has taken in all twenty connections and read their requests. One
    // still waiting for its request could be dropped to make room, and then a newcomer would be
    // served instead of refused.
    for (const auto asked = Clock::now(); ((load = m_gateway->server().load()).waiting > 0 || load.connections < 20) && Clock::now() - asked < 10s;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(load.waiting, 0) << "every connection is busy with its request";
    std::vector<std::unique_ptr<RawClient>> refused;
    for (int i = 0; i < 200; ++i)
        refused.push_back(std::make_unique<RawClient>(m_port));
    for (auto &client : refused) {
        const auto asked = Clock::now();
        EXPECT_TRUE(client->closedWithin(5s));
        // These clients sent nothing, so the 503 comes unasked, as soon as the server sees the
        // connection.
        EXPECT_TRUE(client->received().startsWith("HTTP/1.1 503")) << client->received().toStdString();
        EXPECT_LT(Clock::now() - asked, 5s);
    }
    // Once they are answered, everyone is served again.
    m_source->letSlowGo();
    for (auto &client : busy)
        EXPECT_EQ(client->read().status, 200);
    busy.clear();
    int status = 0;
    // Asked repeatedly because the server notices the closed connections in its own time, and
    // until then a new one may still find no room.
    for (const auto start = Clock::now(); status != 200 && Clock::now() - start < 10s;)
        status = ask("GET /api/gallery/fast HTTP/1.1\r\n\r\n").status;
    EXPECT_EQ(status, 200);
}

TEST_F(GalleryGatewayHttp, AHeadThatTricklesKeepsItsDeadlineAndMakesRoomLikeAnIdleConnection)
{
    // The deadlines in this test follow this clock, which moves when advance() is called, so ten
    // seconds pass without waiting for them.
    ManualClock clock;
    GalleryHttpLimits limits;
    limits.connections = 6;
    limits.connectionsPerClient = 6;
    start(limits);
    const GalleryHttpServer &server = m_gateway->server();

    // A byte every 4 s: the head still ends 10 s after its first byte.
    {
        RawClient trickle(m_port);
        ASSERT_TRUE(trickle.send("G"));
        server.load();
        for (const char *next : { "E", "T" }) {
            clock.advance(4s);
            ASSERT_TRUE(trickle.send(next));
            EXPECT_EQ(server.load().connections, 1);
        }
        // The clock now stands at 4 + 4 + 1.9 = 9.9 seconds after the first byte, and the
        // connection must still be open. The next 100 ms complete the ten seconds. Had a later
        // byte restarted the deadline, there would be no 408 yet.
        clock.advance(1900ms);
        server.load();
        EXPECT_FALSE(trickle.closedWithin(200ms));
        EXPECT_TRUE(trickle.received().isEmpty());
        clock.advance(100ms);
        server.load();
        EXPECT_EQ(trickle.read().status, 408);
        EXPECT_TRUE(trickle.closedWithin(10s));
    }
    // The trickling connection has to be gone before the next part, which counts the waiting
    // connections from one upwards.
    for (const auto asked = Clock::now(); server.load().connections > 0 && Clock::now() - asked < 10s;)
        std::this_thread::sleep_for(10ms);

    // Heads begun and never ended hold every connection: the one begun first makes room for a
    // new client, as an idle one would.
    std::vector<std::unique_ptr<RawClient>> slow;
    // Six addresses, so the limit for each client plays no part. The clock moves 100 ms between
    // them, which gives an unmistakable order of age; the 600 ms in total are far from the heads'
    // deadline.
    for (int i = 0; i < limits.connections; ++i) {
        const QByteArray from = "127.0.2." + QByteArray::number(i + 1);
        slow.push_back(std::make_unique<RawClient>(m_port, from.constData()));
        ASSERT_TRUE(slow.back()->send("GET /api/gallery/fast HTTP/1.1\r\nX-Slow: "));
        EXPECT_EQ(server.load().waiting, i + 1);
        clock.advance(100ms);
    }
    std::vector<std::unique_ptr<RawClient>> viewers;
    for (int i = 0; i < 2; ++i) {
        viewers.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(viewers.back()->send("GET /api/gallery/fast HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(viewers.back()->read().status, 200) << i;
        // The first viewer's connection is kept and idle when the second arrives, yet the second
        // slow head goes and not the viewer, because the head has waited longer. Nothing is sent
        // to it, not even a 408.
        EXPECT_TRUE(slow[i]->closedWithin(10s)) << i;
        EXPECT_TRUE(slow[i]->received().isEmpty()) << i;
    }
    EXPECT_FALSE(slow[2]->closedWithin(100ms)) << "no more than room was needed for";
}

TEST_F(GalleryGatewayHttp, NamesThatAreNoGalleryTakeNoneOfAGallerysThreads)
{
    GalleryHttpLimits limits;
    // With four answer threads one lane gets two of them, which is where the twos below come from.
    limits.answerThreads = 4;
    start(limits);
    // Makes the gallery known to the gateway before the names arrive; the requests made while
    // those are held depend on that.
    ASSERT_EQ(ask("GET /api/gallery/fast HTTP/1.1\r\n\r\n").status, 200);
    // Strangers ask for a dozen names of no gallery, by its JSON, its photos and its cover, each
    // looked up slowly.
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (int i = 0; i < 12; ++i) {
        // Twelve different names. If each had a lane of its own, they would take every thread
        // between them.
        const QByteArray name = "held-" + QByteArray::number(i);
        const QByteArray target = i % 3 == 0 ? "/api/gallery/" + name : i % 3 == 1 ? "/api/gallery/" + name + "/photos"
                                                                                   : "/asset/" + name + "/coverThumb/" + QByteArray(64, 'e');
        strangers.push_back(std::make_unique<RawClient>(m_port, "127.0.0.2"));
        ASSERT_TRUE(strangers.back()->send("GET " + target + " HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(m_source->awaitHeldNamesAsked(2));
    // The gallery found before is answered all the same, its photos too.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ask("GET /api/gallery/fast HTTP/1.1\r\n\r\n").status, 200) << i;
        EXPECT_EQ(ask("GET /api/gallery/fast/photos HTTP/1.1\r\n\r\n").status, 200) << i;
    }
    EXPECT_EQ(m_source->heldNamesAsked(), 2) << "the names share one lane";
    m_source->letSlowGo();
    // Each name is looked up in the end and found to be nothing, whichever kind of address asked
    // for it.
    for (auto &client : strangers)
        EXPECT_EQ(client->read().status, 404);
}

TEST_F(GalleryGatewayHttp, AnswersClientsDoNotTakeHoldABoundedNumberOfBytesTogether)
{
    GalleryHttpLimits limits;
    limits.partBytes = 64 * 1024;
    // Eight full parts, 524,288 bytes, for 48 clients: far too little for each to have a whole
    // part waiting.
    limits.heldBytes = 8 * limits.partBytes;
    // Above the 48 clients, which all come from one address, so that none is dropped for opening
    // too many connections.
    limits.connectionsPerClient = 64;
    start(limits);
    const QByteArray large = "GET /asset/photo/image/" + MemoryGallerySource::largeHash.toLatin1() + " HTTP/1.1\r\n\r\n";
    // Clients that ask for a large photo and never read it: their parts get smaller as the room
    // fills, and the oldest answers go once the bytes held would pass the bound.
    constexpr int clients = 48;
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < clients; ++i) {
        stalled.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(stalled.back()->send(large));
    }
    GalleryHttpServer::Load held;
    // Ends with the first client let go, or after 30 seconds. The bound is checked on the way as
    // well, since a total that rose above it and fell again would not show at the end.
    for (const auto asked = Clock::now(); (held = m_gateway->server().load()).connections == clients && Clock::now() - asked < 30s;) {
        EXPECT_LE(held.heldBytes, limits.heldBytes);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(held.connections, clients) << "the clients whose answers waited longest are let go";
    EXPECT_LE(held.heldBytes, limits.heldBytes);

    // A client that reads still gets the whole photo, and a small one.
    RawClient reader(m_port);
    ASSERT_TRUE(reader.send(large));
    // The photo is 32 MiB in parts of at most 64 KiB, with stalled clients still holding room, so
    // this read gets far more time than the usual 20 seconds.
    const Reply photo = reader.read(false, 120s);
    ASSERT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body.size(), MemoryGallerySource::largeSize);
    EXPECT_EQ(ask("GET /asset/photo/thumb/" + MemoryGallerySource::smallHash.toLatin1() + " HTTP/1.1\r\n\r\n").status, 200);
    EXPECT_LE(m_gateway->server().load().heldBytes, limits.heldBytes);
}

TEST_F(GalleryGatewayHttp, ASlowGalleryHoldsUpNoOtherHoweverManyAskForIt)
{
    start();
    // The defaults the numbers below rest on: one gallery can occupy four threads, which leaves
    // four for the others.
    EXPECT_EQ(m_gateway->server().answerThreads(), 8);
    EXPECT_EQ(m_gateway->server().answerThreadsPerLane(), 4);
    // A gallery the gateway has found before.
    ASSERT_EQ(ask("GET /api/gallery/fast HTTP/1.1\r\n\r\n").status, 200);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        // A different address from the one ask() uses, so these twenty connections do not count
        // against the client that checks the other gallery.
        slow.push_back(std::make_unique<RawClient>(m_port, "127.0.0.2"));
        ASSERT_TRUE(slow.back()->send("GET /api/gallery/slow HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(m_source->awaitSlowAsked(4));
    // The reads in ask() give up after 20 seconds while a held reader waits up to 30, so an answer
    // that had to queue behind the slow gallery would fail here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask("GET /api/gallery/fast HTTP/1.1\r\n\r\n").status, 200) << i;
    EXPECT_EQ(ask("GET /static/gallery.js HTTP/1.1\r\n\r\n").status, 200);
    // Still four after the other answers, so the remaining sixteen requests took no thread that
    // became free meanwhile.
    EXPECT_EQ(m_source->slowAsked(), 4) << "the rest wait for their turn without a thread";
    m_source->letSlowGo();
    for (auto &client : slow)
        EXPECT_EQ(client->read().status, 200);
}

TEST_F(GalleryGatewayHttp, APhotoThatOnlyNamesAGalleryTakesNoneOfItsThreads)
{
    GalleryHttpLimits limits;
    // Gives each lane two of the four threads, so six requests are more than enough to fill one.
    limits.answerThreads = 4;
    start(limits);
    // The page lists Alice's photo in her gallery; Mallory's photo names the gallery but is hers.
    const Reply page = ask("GET /api/gallery/fast/photos HTTP/1.1\r\n\r\n");
    ASSERT_EQ(page.status, 200);
    const QJsonArray listed = QJsonDocument::fromJson(page.body).object().value(QStringLiteral("photos")).toArray();
    // The source lists one photo, and the intruder is not it, although its record names the same
    // gallery.
    ASSERT_EQ(listed.size(), 1);
    // The page gives each thumbnail as an address, which is used below as the request's target
    // just as it stands.
    const QByteArray thumb = listed[0].toObject().value(QStringLiteral("thumb")).toString().toLatin1();
    ASSERT_FALSE(thumb.isEmpty());

    // Strangers ask for Mallory's photo, whose reads are held.
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (int i = 0; i < 6; ++i) {
        strangers.push_back(std::make_unique<RawClient>(m_port, "127.0.0.2"));
        ASSERT_TRUE(strangers.back()->send("GET /asset/intruder/thumb/" + MemoryGallerySource::heldHash.toLatin1() + " HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(m_source->awaitHeldAsked(2));
    // Alice's gallery and its photos are answered all the same.
    for (int i = 0; i < 3; ++i) {
        RawClient viewer(m_port);
        ASSERT_TRUE(viewer.send("GET " + thumb + " HTTP/1.1\r\n\r\n"));
        // Ten seconds, well under the 30 a held reader waits, so an answer stuck behind the
        // strangers cannot pass by waiting them out.
        const Reply photo = viewer.read(false, 10s);
        EXPECT_EQ(photo.status, 200) << i;
        EXPECT_EQ(photo.body, QByteArray("\xFF\xD8\xFF small"));
        EXPECT_EQ(ask("GET /api/gallery/fast HTTP/1.1\r\n\r\n").status, 200) << i;
    }
    EXPECT_EQ(m_source->heldAsked(), 2);
    m_source->letSlowGo();
    for (auto &client : strangers)
        EXPECT_EQ(client->read().status, 200);
}

TEST_F(GalleryGatewayHttp, APageOfLargeRecordsIsBoundedAndComesInParts)
{
    GalleryHttpLimits limits;
    limits.partBytes = 64 * 1024;
    start(limits);
    // A page ends with the record that reaches the bound, hence the one on top of the division. If
    // the bound were 1,000,000 bytes, three records would make 900,000 and a fourth would complete
    // the page: 1,000,000 / 300,000 + 1 = 4.
    const qint64 perPage = GalleryGateway::largestPageBytes / MemoryGallerySource::largeRecordBytes + 1;
    QStringList seen;
    QString after;
    // Each page has to bring at least one photo, so there can be no more pages than photos. The
    // count also ends the loop if a cursor ever failed to move on.
    for (int pages = 0; pages < MemoryGallerySource::largeCount; ++pages) {
        const QByteArray query = after.isEmpty() ? QByteArray() : "&after=" + QUrl::toPercentEncoding(after);
        const Reply reply = ask("GET /api/gallery/large/photos?limit=400" + query + " HTTP/1.1\r\n\r\n");
        ASSERT_EQ(reply.status, 200) << pages;
        const QJsonObject page = QJsonDocument::fromJson(reply.body).object();
        const QJsonArray photos = page.value(QStringLiteral("photos")).toArray();
        ASSERT_FALSE(photos.isEmpty()) << pages;
        EXPECT_LE(photos.size(), perPage) << pages;
        for (const QJsonValue &photo : photos) {
            seen << photo.toObject().value(QStringLiteral("id")).toString();
            EXPECT_EQ(photo.toObject().value(QStringLiteral("filename")).toString().size(), MemoryGallerySource::largeRecordBytes);
        }
        if (page.value(QStringLiteral("next")).isNull())
            break;
        // Checked on the first page only, because the last one may hold fewer photos. A page sent
        // while its records are still being read has no length to announce, so it comes chunked.
        if (pages == 0) {
            EXPECT_EQ(photos.size(), perPage) << "a full page is as large as the bound";
            EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
        }
        after = page.value(QStringLiteral("next")).toString();
    }
    // The right number in the right order shows that no cursor skipped a photo or repeated one at
    // a page's edge.
    ASSERT_EQ(seen.size(), MemoryGallerySource::largeCount);
    for (int i = 0; i < MemoryGallerySource::largeCount; ++i)
        EXPECT_EQ(seen[i], QStringLiteral("large-%1").arg(i));
    EXPECT_LE(m_source->largestBytesAsked(), limits.partBytes) << "the records are read a part at a time";

    // An HTTP/1.0 client gets it unchunked, to the connection's end; HEAD reads no photos.
    const Reply old = ask("GET /api/gallery/large/photos?limit=2 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(old.status, 200);
    EXPECT_TRUE(old.closed);
    EXPECT_EQ(QJsonDocument::fromJson(old.body).object().value(QStringLiteral("photos")).toArray().size(), 2);
    // Taken before the HEAD, so the check below sees just what that request made the source list.
    const qint64 listed = m_source->largeBytesListed();
    RawClient head(m_port);
    ASSERT_TRUE(head.send("HEAD /api/gallery/large/photos?limit=400 HTTP/1.1\r\n\r\nGET /api/gallery/fast HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(head.read(true).status, 200);
    EXPECT_EQ(head.read().status, 200) << "the connection goes on after the HEAD";
    // Room for two records, 600,000 bytes, where a full read would have listed many more.
    EXPECT_LE(m_source->largeBytesListed() - listed, 2 * MemoryGallerySource::largeRecordBytes);
}

TEST_F(GalleryGatewayHttp, IdleConnectionsMakeRoomAndNoClientTakesEveryConnection)
{
    GalleryHttpLimits limits;
    limits.connections = 12;
    // A third of the total, so one client reaches its own limit long before the connections run
    // out.
    limits.connectionsPerClient = 4;
    start(limits);
    EXPECT_EQ(m_gateway->server().connectionLimitPerClient(), 4);
    // Whether a new connection from that address gets an answer. The connection ends with the
    // call, so it holds no place afterwards.
    const auto served = [this](const char *from) {
        RawClient client(m_port, from);
        return client.send("GET /api/gallery/fast HTTP/1.1\r\n\r\n") && client.read().status == 200;
    };

    // One client's idle connections: its oldest go as it opens more, without a word.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(std::make_unique<RawClient>(m_port, "127.0.0.2"));
    // Twenty were opened and four may stay, so the oldest sixteen have to go.
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(idle[i]->closedWithin(10s)) << i;
        EXPECT_TRUE(idle[i]->received().isEmpty()) << i;
    }
    EXPECT_TRUE(served("127.0.0.1"));
    // Its newest still work, as its own new ones do.
    ASSERT_TRUE(idle[19]->send("GET /api/gallery/fast HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(idle[19]->read().status, 200);
    EXPECT_TRUE(served("127.0.0.2"));
    // Closes the remaining ones, so that the next part fills the server with connections of its
    // own.
    idle.clear();

    // Every connection idle, each from another client: the longest idle makes room.
    std::vector<std::unique_ptr<RawClient>> others;
    // Twelve addresses with one connection each reach the total without any client reaching its
    // limit of four. The one to go is therefore chosen by age among all connections.
    for (int i = 0; i < limits.connections; ++i) {
        const QByteArray from = "127.0.1." + QByteArray::number(i + 1);
        others.push_back(std::make_unique<RawClient>(m_port, from.constData()));
        ASSERT_TRUE(others.back()->connected());
    }
    std::this_thread::sleep_for(200ms); // the server takes them in before the next one
    EXPECT_TRUE(served("127.0.0.1"));
    EXPECT_TRUE(others[0]->closedWithin(10s));
}

TEST_F(GalleryGatewayHttp, RepeatedOrConflictingFramingHeadersAreRefused)
{
    start();
    // The body each announces would be read as a second request.
    const QByteArray smuggled = "GET /api/gallery/fast HTTP/1.1\r\n\r\n";
    // Each case goes out with a complete second GET behind it, 34 bytes long. A server that
    // settled on one reading of the headers, while something in front of it chose another, would
    // disagree about whether those bytes are a body. The NUL case states its length of 13, because
    // otherwise the array would end at the NUL.
    const struct {
        const char *name;
        QByteArray headers;
        int status;
    } cases[] = {
        { "two lengths, 0 then the body's", "Content-Length: 0\r\nContent-Length: " + QByteArray::number(smuggled.size()) + "\r\n", 400 },
        { "the same length twice", "Content-Length: 0\r\ncontent-length: 0\r\n", 400 },
        { "a list of lengths", "Content-Length: 0, 0\r\n", 400 },
        { "an empty coding, then chunked", "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n", 400 },
        { "an empty coding", "Transfer-Encoding: \r\n", 400 },
        { "identity", "Transfer-Encoding: identity\r\n", 400 },
        { "a bare CR in a value", "X-Note: a\rContent-Length: 34\r\n", 400 },
        { "a NUL in a value", QByteArray("X-Note: a\0b\r\n", 13), 400 },
        { "one length of 0", "Content-Length: 0\r\n", 200 },
    };
    // The last case is the counterpart: a single length of 0 is unambiguous, so it is accepted and
    // the GET behind it is a request in its own right.
    for (const auto &request : cases) {
        RawClient client(m_port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("GET /api/gallery/fast HTTP/1.1\r\nHost: x\r\n" + request.headers + "\r\n" + smuggled));
        EXPECT_EQ(client.read().status, request.status) << request.name;
        if (request.status == 400) {
            EXPECT_TRUE(client.closedWithin(10s)) << request.name;
            // After the refusal has been read, anything left would be an answer to the bytes
            // behind the head.
            EXPECT_FALSE(client.received().contains("HTTP/1.1")) << request.name << ": the body was answered";
        }
    }
}

TEST_F(GalleryGatewayHttp, AClientThatHasFinishedSendingIsStillAnswered)
{
    start();
    RawClient client(m_port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET /api/gallery/fast HTTP/1.1\r\n\r\nHEAD /api/gallery/fast HTTP/1.1\r\n\r\n"));
    // Ends one direction only. The server sees the end of the input, with both requests possibly
    // still unanswered, and must not take that for a client that has left.
    client.finishSending();
    const Reply first = client.read();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(first.body).object().value(QStringLiteral("title")).toString(), QStringLiteral("fast"));
    EXPECT_EQ(client.read(true).status, 200) << "the request sent with it";
    EXPECT_TRUE(client.closedWithin(10s)) << "nothing more can come";

    // A head cut short by the end of sending is never answered, and the connection goes.
    RawClient cut(m_port);
    ASSERT_TRUE(cut.send("GET /api/gallery/fast HTTP/1.1\r\nHost:"));
    cut.finishSending();
    EXPECT_TRUE(cut.closedWithin(10s));
    // An incomplete head at the end of input gets no 408 either: no more bytes can come, so there
    // is no deadline to wait for.
    EXPECT_TRUE(cut.received().isEmpty());
}

TEST_F(GalleryGatewayHttp, NotModifiedIsAnsweredOnlyForWhatTheGatewayMayRead)
{
    start();
    // The photo's record names this file, but the source refuses to read it. A 304 would confirm
    // that the file exists, so the permission has to be settled before the condition is looked at.
    const QByteArray hidden = "/asset/photo/image1024/" + MemoryGallerySource::hiddenHash.toLatin1();
    const QByteArray small = "/asset/photo/thumb/" + MemoryGallerySource::smallHash.toLatin1();
    // The entity tag is the file's hash in quotes. The weak form with W/ in front has to match as
    // well, as If-None-Match compares weakly.
    const QByteArray smallTag = '"' + MemoryGallerySource::smallHash.toLatin1() + '"';
    const struct {
        QByteArray path;
        QByteArray ifNoneMatch;
        int status;
    } cases[] = {
        { hidden, "*", 404 },
        { hidden, '"' + MemoryGallerySource::hiddenHash.toLatin1() + '"', 404 },
        { hidden, {}, 404 },
        { small, "*", 304 },
        { small, "W/" + smallTag, 304 },
        { small, "\"other\"", 200 },
        { small, {}, 200 },
    };
    for (const auto &request : cases) {
        // An empty condition leaves the header out altogether instead of sending it without a
        // value.
        const QByteArray condition = request.ifNoneMatch.isEmpty() ? QByteArray() : "If-None-Match: " + request.ifNoneMatch + "\r\n";
        const Reply reply = ask("GET " + request.path + " HTTP/1.1\r\n" + condition + "\r\n");
        EXPECT_EQ(reply.status, request.status) << request.path.toStdString() << " " << request.ifNoneMatch.toStdString();
        if (reply.status == 200) {
            EXPECT_EQ(reply.body, QByteArray("\xFF\xD8\xFF small"));
        }
    }
}

TEST_F(GalleryGatewayHttp, ALargePhotoIsReadOnlyAsFastAsTheClientTakesIt)
{
    GalleryHttpLimits limits;
    limits.partBytes = 64 * 1024;
    start(limits);
    RawClient client(m_port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET /asset/photo/image/" + MemoryGallerySource::largeHash.toLatin1() + " HTTP/1.1\r\n\r\n"));
    // The client reads nothing for a while: what the gateway read settles far below the photo,
    // at what the kernel's buffers of the two ends hold and two parts.
    qint64 settled = -1;
    // Takes two readings half a second apart and calls the amount settled when they agree. Zero
    // does not count, since the gateway may simply not have started. If nothing settles in 20
    // seconds the value stays -1 and the check below fails.
    for (const auto asked = Clock::now(); Clock::now() - asked < 20s;) {
        const qint64 before = m_source->largeBytesRead();
        std::this_thread::sleep_for(500ms);
        if (before > 0 && m_source->largeBytesRead() == before) {
            settled = before;
            break;
        }
    }
    ASSERT_GT(settled, 0);
    // Leaves generous room for socket buffers, whose size is up to the system, while staying well
    // below the 32 MiB of the whole photo.
    EXPECT_LT(settled, 12 * 1024 * 1024) << "of " << MemoryGallerySource::largeSize;
    std::printf("read while the client did not: %lld bytes\n", static_cast<long long>(settled));

    // Read at last, the whole photo comes, each byte once and in its place.
    const Reply reply = client.read(false, 120s);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
    ASSERT_EQ(reply.body.size(), MemoryGallerySource::largeSize);
    qint64 wrong = 0;
    const char *bytes = reply.body.constData();
    const char *pattern = MemoryGallerySource::pattern().constData();
    // Starts at 3 because the first three bytes are the signature, not the pattern. Differences
    // are added up and checked once, which spares some 33 million separate expectations and as
    // many messages if a part were displaced.
    for (qint64 at = 3; at < reply.body.size(); ++at)
        wrong += bytes[at] != pattern[at % MemoryGallerySource::period];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m_source->largeBytesRead(), MemoryGallerySource::largeSize) << "no part read twice";

    // HEAD reads none of it.
    const qint64 read = m_source->largeBytesRead();
    const Reply head = ask("HEAD /asset/photo/image/" + MemoryGallerySource::largeHash.toLatin1() + " HTTP/1.1\r\n\r\n", true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length").toLongLong(), MemoryGallerySource::largeSize);
    EXPECT_LE(m_source->largeBytesRead() - read, limits.partBytes) << "at most the part the type is told from";
}

// The gateway over a library server, spoken to by strangers: a gallery's photos come a page at a
// time through the server's index however large it is, every read has a short deadline, and the
// reads of one gallery never take every connection.
class GalleryGatewayOverServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FQ_REQUIRE_POSTGRES();
        m_server = testing_support::PostgresTestServer::shared();
        // A database for this test alone, so records and counts from another test cannot show up
        // in it.
        m_database = m_server->createDatabase();
        ASSERT_FALSE(m_database.isEmpty());
        ASSERT_TRUE(m_server->addUser(m_database, QStringLiteral("alice"), QStringLiteral("alice@example.org")));
        m_admin = m_server->admin(m_database);
        // Roles belong to the whole PostgreSQL server and not to one database, so a name used by
        // an earlier test would still be taken. The counter gives each test a new one.
        static int gateways = 0;
        m_gatewayRole = QStringLiteral("http_gateway_%1").arg(++gateways);
        ASSERT_TRUE(m_admin && m_admin->script(("CREATE ROLE " + m_gatewayRole.toUtf8() + " LOGIN IN ROLE fenquill_gallery").constData()));
        auto container = PostgresCloudContainer::open(m_server->connectionText(m_database, QStringLiteral("alice")), {},
            QStringLiteral("iCloud.com.fenquill.library"), m_dir.filePath(QStringLiteral("cache")));
        ASSERT_TRUE(container) << container.error().localizedDescription().toStdString();
        m_alice = std::move(*container);
    }

    // Connects as the gateway's own role, not as the user who publishes, so what it can read is
    // decided by that role's rights.
    void start(GalleryServerLimits limits = {})
    {
        auto source = GalleryGatewaySource::overServer(m_server->connectionText(m_database, m_gatewayRole), {}, {}, limits);
        ASSERT_TRUE(source) << source.error().localizedDescription().toStdString();
        m_gateway = std::make_unique<GalleryGateway>(std::move(*source));
        m_port = m_gateway->listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(m_port, 0);
    }

    // A gallery with one photo and its thumbnail, published by Alice; answers the thumbnail's address.
    QString publish(const QString &gallery)
    {
        // Needs start() to have run, because the address is read back through the gateway at the
        // end. The gallery's name is part of the file's bytes, so two galleries get files with
        // different hashes.
        QFile file(m_dir.filePath(gallery + QStringLiteral(".jpg")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xFF\xD8\xFF" + gallery.toUtf8().repeated(1000));
        file.close();
        const CloudRecordID galleryID { gallery, CloudRecordZoneID::defaultZone() };
        CloudRecord record(QStringLiteral("Gallery"), galleryID);
        record.setValue(QStringLiteral("title"), CloudValue::string(gallery));
        CloudRecord photo(QStringLiteral("Photo"), CloudRecordID { gallery + QStringLiteral("-photo"), CloudRecordZoneID::defaultZone() });
        photo.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::DeleteSelf }));
        photo.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { file.fileName() }));
        photo.setValue(QStringLiteral("sortOrder"), CloudValue::integer(0));
        const auto saved = m_alice->publicCloudDatabase().modifyRecords({ record, photo }, {}, CloudSavePolicy::AllKeys, true);
        EXPECT_TRUE(saved && *saved->saveResult(photo.recordID()));
        const QByteArray page = ask("GET /api/gallery/" + gallery.toUtf8() + "/photos HTTP/1.1\r\n\r\n").body;
        return QJsonDocument::fromJson(page).object().value(QStringLiteral("photos")).toArray()[0].toObject().value(QStringLiteral("thumb")).toString();
    }

    Reply ask(const QByteArray &request)
    {
        RawClient client(m_port);
        EXPECT_TRUE(client.send(request));
        return client.read();
    }

    // The first column of the first row, or -1 if the query fails or finds nothing. No count can
    // be negative, so a failed query does not pass for a result.
    qint64 number(const char *sql)
    {
        const auto rows = m_admin->exec(sql);
        EXPECT_TRUE(rows) << sql;
        return rows && rows->size() ? rows->integer(0, 0) : -1;
    }

    QTemporaryDir m_dir;
    testing_support::PostgresTestServer *m_server = nullptr;
    QString m_database;
    QString m_gatewayRole;
    std::unique_ptr<PostgresConnection> m_admin;
    std::unique_ptr<CloudContainer> m_alice;
    std::unique_ptr<GalleryGateway> m_gateway;
    quint16 m_port = 0;
};

TEST_F(GalleryGatewayOverServer, AGalleryIsPagedThroughAnIndexHoweverLarge)
{
    start();
    ASSERT_FALSE(publish(QStringLiteral("GBIG")).isEmpty());
    // 5,000 more photos straight into the public database, as Alice may.
    auto alice = PostgresConnection::open(m_server->connectionText(m_database, QStringLiteral("alice")));
    ASSERT_TRUE(alice);
    // Inserted with one statement because saving 5,000 records one by one would be slow. Photo
    // big-n gets the sort order n, so positions and names can be worked out from each other below.
    ASSERT_TRUE((*alice)->script("INSERT INTO fq.records (owner, zone, name, type, fields) SELECT '_', '_defaultZone', 'big-' || g, 'Photo',"
                                 " convert_to('{\"sortOrder\":{\"t\":\"i\",\"v\":' || g || '}}', 'UTF8') FROM generate_series(1, 5000) g"));
    ASSERT_TRUE(m_admin->script("ANALYZE fq.records"));
    ASSERT_TRUE((*alice)->script("INSERT INTO fq.public_references (name, key, target, delete_self)"
                                 " SELECT 'big-' || g, 'gallery', 'GBIG', true FROM generate_series(1, 5000) g"));
    // Gives the planner fresh statistics after so many inserts, since its choice of an index
    // depends on them.
    ASSERT_TRUE(m_admin->script("ANALYZE fq.public_references"));
    // These counters run on from the index's creation, so the test reads them before and after the
    // request and uses the difference.
    const char *indexRead = "SELECT idx_scan, idx_tup_read FROM pg_stat_user_indexes WHERE indexrelname = 'public_references_listing'";
    const auto before = m_admin->exec(indexRead);
    ASSERT_TRUE(before && before->size() == 1);

    // The page after photo 4,990 reads its photos, not the 4,990 before them.
    const Reply last = ask("GET /api/gallery/GBIG/photos?limit=5&after=4990.big-4990 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(last.status, 200);
    const QJsonObject page = QJsonDocument::fromJson(last.body).object();
    const QJsonArray photos = page.value(QStringLiteral("photos")).toArray();
    ASSERT_EQ(photos.size(), 5);
    // The cursor in the address is a sort order and a name, 4990.big-4990, and the page starts
    // right behind it. Five photos on, the next cursor has the same form.
    EXPECT_EQ(photos[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("big-4991"));
    EXPECT_EQ(photos[4].toObject().value(QStringLiteral("sortOrder")).toInteger(), 4995);
    EXPECT_EQ(page.value(QStringLiteral("next")).toString(), QStringLiteral("4995.big-4995"));
    // The server counts its index reads a moment after the statement.
    qint64 scans = 0;
    qint64 read = 0;
    for (const auto asked = Clock::now(); scans == 0 && Clock::now() - asked < 20s;) {
        const auto after = m_admin->exec(indexRead);
        ASSERT_TRUE(after);
        scans = after->integer(0, 0) - before->integer(0, 0);
        read = after->integer(0, 1) - before->integer(0, 1);
        if (scans == 0)
            std::this_thread::sleep_for(100ms);
    }
    // One scan that starts at the cursor. Skipping over the earlier photos instead would have read
    // about 5,000 entries where ten are allowed for five photos.
    EXPECT_EQ(scans, 1);
    EXPECT_LE(read, 10);

    // Reordering a photo moves it in the listing.
    ASSERT_TRUE((*alice)->script("UPDATE fq.records SET fields = convert_to('{\"sortOrder\":{\"t\":\"i\",\"v\":4993}}', 'UTF8')"
                                 " WHERE owner = '_' AND name = 'big-5'"));
    // Photo big-5 now shares the sort order 4993 with big-4993. Equal orders fall back on the
    // name, and as text "big-4993" comes before "big-5", so the moved photo is second.
    const QJsonArray moved = QJsonDocument::fromJson(ask("GET /api/gallery/GBIG/photos?limit=3&after=4992.big-4992 HTTP/1.1\r\n\r\n").body)
                                 .object()
                                 .value(QStringLiteral("photos"))
                                 .toArray();
    ASSERT_EQ(moved.size(), 3);
    EXPECT_EQ(moved[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("big-4993"));
    EXPECT_EQ(moved[1].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("big-5"));
}

TEST_F(GalleryGatewayOverServer, OneGalleryNeverTakesEveryConnectionAndEveryReadHasADeadline)
{
    GalleryServerLimits limits;
    // Four connections and three seconds are small enough to exhaust on purpose; the expected two
    // blocked readers are half of the four.
    limits.connections = 4;
    limits.statementTimeout = 3s;
    start(limits);
    EXPECT_EQ(m_gateway->server().answerThreads(), 4) << "an answer never waits for a connection";
    const QString stuck = publish(QStringLiteral("GSTUCK"));
    ASSERT_FALSE(publish(QStringLiteral("GFREE")).isEmpty());
    ASSERT_FALSE(stuck.isEmpty());
    EXPECT_EQ(number(("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + m_gatewayRole.toUtf8() + "'").constData()), 4)
        << "the gateway holds its connections from the start";

    // The photo files cannot be read for now: the readers of one gallery wait on them, on half
    // the connections at most; the others wait for their turn without one.
    ASSERT_TRUE(m_admin->script("BEGIN; LOCK TABLE fq.assets IN ACCESS EXCLUSIVE MODE"));
    // The address publish() returned, asked for again later unchanged, once the table is free.
    const QByteArray stuckRequest = "GET " + stuck.toUtf8() + " HTTP/1.1\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(waiting.back()->send(stuckRequest));
    }
    // Counts the gateway's sessions that wait for a lock. It goes by the role's name, which
    // belongs to this test alone, so other sessions on the server do not disturb it.
    const QByteArray blocked = "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + m_gatewayRole.toUtf8() + "' AND wait_event_type = 'Lock'";
    for (const auto asked = Clock::now(); number(blocked.constData()) < 2 && Clock::now() - asked < 20s;)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(number(blocked.constData()), 2);

    // Other galleries are served meanwhile.
    for (int i = 0; i < 3; ++i) {
        // These requests need records but no photo's bytes, so the locked table does not stop
        // them; they just need a free connection.
        EXPECT_EQ(ask("GET /api/gallery/GFREE HTTP/1.1\r\n\r\n").status, 200);
        EXPECT_EQ(ask("GET /api/gallery/GFREE/photos HTTP/1.1\r\n\r\n").status, 200);
    }
    EXPECT_EQ(number(blocked.constData()), 2);
    // The waiting readers end at their deadline, long before the server's own minute.
    const auto waited = Clock::now();
    for (auto &client : waiting) {
        // With two readers at a time and three seconds each, the five need three rounds, about
        // nine seconds. That leaves a wide margin to the 25 checked below.
        const Reply reply = client->read(false, 30s);
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.header("Retry-After"), "5");
    }
    EXPECT_LT(Clock::now() - waited, 25s);
    ASSERT_TRUE(m_admin->script("ROLLBACK"));
    // The very request that failed succeeds once the lock is gone, so the connections survive a
    // statement that ran into its deadline.
    EXPECT_EQ(ask(stuckRequest).status, 200);
}

TEST_F(GalleryGatewayOverServer, APublicPhotosFileIsReadWithoutACheckOfEachPrivateRecordNamingIt)
{
    start();
    // Mallory names the file of her public photo in 3,000 private records of her own, made before it.
    ASSERT_TRUE(m_server->addUser(m_database, QStringLiteral("mallory"), QStringLiteral("mallory@example.org")));
    // The public photo is written from these same bytes further down. Files are known by their
    // SHA-256, so the private records and the public photo refer to one stored file.
    const QByteArray bytes = "\xFF\xD8\xFF mallory";
    const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    auto mallory = PostgresConnection::open(m_server->connectionText(m_database, QStringLiteral("mallory")));
    ASSERT_TRUE(mallory);
    // The file has to be stored under its hash before records can name it.
    ASSERT_TRUE((*mallory)->exec("SELECT fq.put_asset($1, $2)", { QString::fromLatin1(hash), bytes }));
    // The 3,000 records lie in a private zone, where they give the gateway no right to the file.
    // They are there to make a check that goes through them one by one expensive.
    ASSERT_TRUE((*mallory)->script("INSERT INTO fq.zones (owner, name) VALUES ('_mallory', 'Hoard');"
                                   "INSERT INTO fq.records (owner, zone, name, type, fields) SELECT '_mallory', 'Hoard', 'r-' || g, 'T',"
                                   " convert_to('{}', 'UTF8') FROM generate_series(1, 3000) g"));
    ASSERT_TRUE((*mallory)->exec("INSERT INTO fq.asset_refs (owner, zone, name, hash) SELECT '_mallory', 'Hoard', 'r-' || g, $1"
                                 " FROM generate_series(1, 3000) g", { QString::fromLatin1(hash) }));
    auto container = PostgresCloudContainer::open(m_server->connectionText(m_database, QStringLiteral("mallory")), {},
        QStringLiteral("iCloud.com.fenquill.library"), m_dir.filePath(QStringLiteral("mallory-cache")));
    ASSERT_TRUE(container);
    QFile file(m_dir.filePath(QStringLiteral("mallory.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const CloudRecordID galleryID { QStringLiteral("GMAL"), CloudRecordZoneID::defaultZone() };
    CloudRecord gallery(QStringLiteral("Gallery"), galleryID);
    CloudRecord photo(QStringLiteral("Photo"), CloudRecordID { QStringLiteral("GMAL-photo"), CloudRecordZoneID::defaultZone() });
    photo.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::DeleteSelf }));
    photo.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { file.fileName() }));
    const auto saved = (*container)->publicCloudDatabase().modifyRecords({ gallery, photo }, {}, CloudSavePolicy::AllKeys, true);
    ASSERT_TRUE(saved && *saved->saveResult(photo.recordID()));
    // Brings the table's statistics up to date after the bulk insert, so that the count below
    // reflects a sensible plan.
    ASSERT_TRUE(m_admin->script("VACUUM ANALYZE fq.asset_refs"));

    const Reply read = ask("GET /asset/GMAL-photo/thumb/" + hash + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.body, bytes);

    // The rows of references the check that the gateway may read it reads, through an index or not.
    ASSERT_TRUE(m_admin->script("BEGIN"));
    ASSERT_TRUE(m_admin->exec("SELECT fq.may_read_asset($1)", { QString::fromLatin1(hash) }));
    // This view counts the current transaction's reads only, which is why the check and the count
    // share one. Rows read by a sequential scan and rows fetched through an index are added, so
    // either way of reading is caught.
    const auto rows = m_admin->exec("SELECT seq_tup_read + coalesce(idx_tup_fetch, 0) FROM pg_stat_xact_user_tables WHERE relname = 'asset_refs'");
    // Ends the transaction before the result is asserted, so a failed assertion does not leave it
    // open.
    ASSERT_TRUE(m_admin->script("ROLLBACK"));
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_LE(rows->integer(0, 0), 10) << "of 3,001 references to the file";
}

TEST_F(GalleryGatewayOverServer, APageOfLargeRecordsStopsAtItsBytes)
{
    start();
    ASSERT_FALSE(publish(QStringLiteral("GHEAVY")).isEmpty());
    // Twelve more photos of 700 kB each, as Alice may write them.
    auto alice = PostgresConnection::open(m_server->connectionText(m_database, QStringLiteral("alice")));
    ASSERT_TRUE(alice);
    // The filename is one letter repeated 700,000 times, from chr(97), "a", for the first photo to
    // chr(108), "l", for the twelfth. The sort orders 1 to 12 place them behind the published
    // photo, which has 0.
    ASSERT_TRUE((*alice)->script("INSERT INTO fq.records (owner, zone, name, type, fields) SELECT '_', '_defaultZone', 'heavy-' || g, 'Photo',"
                                 " convert_to('{\"sortOrder\":{\"t\":\"i\",\"v\":' || g || '},\"filename\":{\"t\":\"s\",\"v\":\"'"
                                 " || repeat(chr(96 + g), 700000) || '\"}}', 'UTF8') FROM generate_series(1, 12) g;"
                                 "INSERT INTO fq.public_references (name, key, target, delete_self)"
                                 " SELECT 'heavy-' || g, 'gallery', 'GHEAVY', true FROM generate_series(1, 12) g"));
    QStringList seen;
    QString after;
    // Thirteen photos in total, so thirteen pages suffice even if each held a single one.
    for (int pages = 0; pages < 13; ++pages) {
        const QByteArray query = after.isEmpty() ? QByteArray() : "&after=" + QUrl::toPercentEncoding(after);
        const Reply reply = ask("GET /api/gallery/GHEAVY/photos?limit=400" + query + " HTTP/1.1\r\n\r\n");
        ASSERT_EQ(reply.status, 200);
        const QJsonObject page = QJsonDocument::fromJson(reply.body).object();
        const QJsonArray photos = page.value(QStringLiteral("photos")).toArray();
        qint64 pageBytes = 0;
        for (const QJsonValue &listed : photos) {
            seen << listed.toObject().value(QStringLiteral("id")).toString();
            const qsizetype named = listed.toObject().value(QStringLiteral("filename")).toString().size();
            // The id has just been added, so a size of 1 marks the first photo of all, the
            // published one, which has no filename.
            EXPECT_EQ(named, seen.size() == 1 ? 0 : 700'000) << seen.last().toStdString();
            pageBytes += named;
        }
        // The record that reaches the bound is still included, so a page may pass the bound, but
        // by less than one record's 700,000 bytes.
        EXPECT_LT(pageBytes, GalleryGateway::largestPageBytes + 700'000) << "page " << pages;
        if (page.value(QStringLiteral("next")).isNull())
            break;
        after = page.value(QStringLiteral("next")).toString();
    }
    ASSERT_EQ(seen.size(), 13);
    EXPECT_EQ(seen.first(), QStringLiteral("GHEAVY-photo"));
    // With the published photo first, the index in the list equals the number in the name.
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(seen[i], QStringLiteral("heavy-%1").arg(i));
}

TEST_F(GalleryGatewayOverServer, APhotoLargerThanAPartComesWhole)
{
    start();
    QByteArray image = "\xFF\xD8\xFF";
    // Writes the multiples of 7,919 one after another with commas, so no stretch repeats an
    // earlier one, and a part that was lost, doubled or misplaced would change the result.
    for (int i = 0; image.size() < 1'500'000; ++i)
        image += QByteArray::number(i * 7919) + ',';
    QFile file(m_dir.filePath(QStringLiteral("large.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();
    const CloudRecordID galleryID { QStringLiteral("GLARGE"), CloudRecordZoneID::defaultZone() };
    CloudRecord gallery(QStringLiteral("Gallery"), galleryID);
    CloudRecord photo(QStringLiteral("Photo"), CloudRecordID { QStringLiteral("GLARGE-photo"), CloudRecordZoneID::defaultZone() });
    photo.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::DeleteSelf }));
    photo.setValue(QStringLiteral("image"), CloudValue::asset(CloudAsset { file.fileName() }));
    const auto saved = m_alice->publicCloudDatabase().modifyRecords({ gallery, photo }, {}, CloudSavePolicy::AllKeys, true);
    ASSERT_TRUE(saved && *saved->saveResult(photo.recordID()));
    // The address ends in the SHA-256 of the file, worked out here from the same bytes, so no page
    // has to be read to learn it.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    const Reply reply = ask("GET /asset/GLARGE-photo/image/" + hash.toLatin1() + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images on failure, 1.5 MB
    // each; the two sizes say enough.
    EXPECT_TRUE(reply.body == image) << reply.body.size() << " bytes of " << image.size();
}

} // namespace
