// The per-user instance channel: what counts as an open request, the message format, and a
// round trip from a later launch to the running instance.
#include "app/InstanceChannel.h"
#include "support/MainQueuePump.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using fq::normalizeOpenRequest;

// Rows expecting nullopt are arguments the channel must refuse. The others state the exact
// normalized form, so a URL that comes back altered fails as well.
TEST(InstanceChannel, NormalizesArgumentsToPathsAndAcceptedURLs)
{
    struct Case {
        const char *argument;
        std::optional<QString> expected;
    };
    // In the second row the double slash collapses, "trip/.." cancels out and the trailing slash
    // goes, leaving /photos/day1. Relative names are joined to /home/me. "weird:name.jpg" is
    // refused instead of joined, because the text before its colon reads as a URL scheme.
    const Case cases[] = {
        { "/photos/trip", QString("/photos/trip") },
        { "/photos//trip/../day1/", QString("/photos/day1") },
        { "day1/IMG_1.jpg", QString("/home/me/day1/IMG_1.jpg") },
        { "./IMG 2.jpg", QString("/home/me/IMG 2.jpg") },
        { "file:///photos/a.jpg", QString("file:///photos/a.jpg") },
        { "fenquill-share://share/abc", QString("fenquill-share://share/abc") },
        { "https://www.icloud.com/share/0abc", QString("https://www.icloud.com/share/0abc") },
        { "--reverse", std::nullopt },
        { "-style=fusion", std::nullopt },
        { "", std::nullopt },
        { "javascript:alert(1)", std::nullopt },
        { "smb://server/share", std::nullopt },
        { "weird:name.jpg", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(normalizeOpenRequest(c.argument, "/home/me"), c.expected) << c.argument;
}

// The receiver filters again and does not rely on the sender having normalized anything.
// "relative/path" is dropped here although normalizeOpenRequest would accept it: decoding gets no
// working directory to join it to, so a sender has to resolve relative names first.
TEST(InstanceChannel, DecodingKeepsOnlyPathsAndURLs)
{
    const QStringList sent { "/photos/a", "file:///photos/b", "rm -rf /", "relative/path",
        "https://www.icloud.com/share/x", "ftp://host/file" };
    const auto decoded = fq::decodeForwardedRequests(fq::encodeForwardedRequests(sent));
    // The dereference below is undefined on an empty optional, so stop here if decoding failed.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded,
        QStringList({ "/photos/a", "file:///photos/b", "https://www.icloud.com/share/x" }));

    // A message of the wrong shape gives nullopt: text that is not JSON, an object without "open",
    // or a bare array.
    EXPECT_EQ(fq::decodeForwardedRequests("not json\n"), std::nullopt);
    EXPECT_EQ(fq::decodeForwardedRequests("{\"run\": [\"/bin/sh\"]}\n"), std::nullopt);
    EXPECT_EQ(fq::decodeForwardedRequests("[\"/photos\"]\n"), std::nullopt);
    // Inside a well-formed message a bad element costs only itself: the number and the null are
    // skipped and "/ok" survives.
    EXPECT_EQ(
        fq::decodeForwardedRequests("{\"open\": [1, null, \"/ok\"]}\n"), QStringList({ "/ok" }));
    // An empty request list is still a valid message, so it decodes to an empty list and not to
    // nullopt.
    EXPECT_EQ(fq::decodeForwardedRequests(fq::encodeForwardedRequests({})), QStringList());
}

// The channel lives on this thread and is served by its queue, so the blocking forward() runs on a
// second thread while this one keeps pumping.
TEST(InstanceChannel, ALaterLaunchHandsItsRequestsToTheRunningInstance)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.filePath("instance");
    EXPECT_FALSE(fq::InstanceChannel::forward(path, { "/photos" }, 200)); // nobody listens yet

    fq::InstanceChannel channel(path);
    ASSERT_TRUE(channel.listen());
    std::optional<QStringList> received;
    QObject::connect(&channel, &fq::InstanceChannel::requestsReceived,
        [&](const QStringList &requests) { received = requests; });
    // -1 means forward() is still running, 0 that it failed and 1 that it delivered. It is atomic
    // because one thread writes it while the other polls it.
    std::atomic<int> result { -1 };
    std::thread later(
        [&] { result = fq::InstanceChannel::forward(path, { "/photos/trip" }, 5000) ? 1 : 0; });
    const bool done = fq::test::pumpMainQueueUntil(
        [&] { return result.load() != -1; });
    // Join before any ASSERT: a failing ASSERT returns from the test, and destroying a thread that
    // is still joinable terminates the process.
    later.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(result.load(), 1);
    // The optional tells a signal that never came from one that carried an empty list.
    EXPECT_EQ(received, QStringList({ "/photos/trip" }));
    // Only the owner may connect.
    const QFileInfo socket(path);
    EXPECT_FALSE(socket.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther));
}

} // namespace

namespace {

TEST(InstanceChannel, OneConnectionCarriesOneMessage)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.filePath("instance");
    fq::InstanceChannel channel(path);
    ASSERT_TRUE(channel.listen());
    // One entry per signal, so a second handled message would show as a second entry.
    QList<QStringList> received;
    QObject::connect(&channel, &fq::InstanceChannel::requestsReceived,
        [&](const QStringList &requests) { received.append(requests); });

    // A peer that writes several messages at once gets the first one handled, nothing more.
    std::atomic<bool> finished { false };
    // Written by the peer thread and read here after the join, so it needs no lock.
    QByteArray answer;
    std::thread peer([&] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(5000)) {
            socket.write(fq::encodeForwardedRequests({ "/photos/a" })
                + fq::encodeForwardedRequests({ "/photos/b" })
                + fq::encodeForwardedRequests({ "/photos/c" }));
            socket.waitForBytesWritten(5000);
            // Reads until the channel disconnects or five seconds pass without data. The readAll
            // after the loop collects bytes that arrived together with the disconnection.
            while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000))
                answer += socket.readAll();
            answer += socket.readAll();
        }
        // Set even when connecting failed, so the pump below ends and the checks report the
        // failure.
        finished = true;
    });
    const bool done
        = fq::test::pumpMainQueueUntil([&] { return finished.load(); });
    peer.join();
    ASSERT_TRUE(done);
    // Let anything still queued for the channel run.
    fq::test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
    // /photos/b and /photos/c must appear neither as further entries nor merged into the first.
    EXPECT_EQ(received, QList<QStringList>({ QStringList({ "/photos/a" }) }));
    // A single "ok" line: the surplus messages are not acknowledged either.
    EXPECT_EQ(answer, "ok\n");
}

} // namespace

namespace {

TEST(InstanceChannel, ASecondListenerLeavesALiveChannelAloneButReplacesAStaleOne)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.filePath("instance");
    // Pumps this thread's queue while forward() runs elsewhere, then joins, so no thread outlives
    // the call and its reference captures stay valid.
    auto forwardFromAnotherThread = [&](const QStringList &requests) {
        std::atomic<int> result { -1 };
        std::thread later(
            [&] { result = fq::InstanceChannel::forward(path, requests, 5000) ? 1 : 0; });
        fq::test::pumpMainQueueUntil([&] { return result.load() != -1; });
        later.join();
        return result.load() == 1;
    };

    {
        // The inner scope destroys both channels before the stale socket is set up on the same
        // path.
        fq::InstanceChannel first(path);
        ASSERT_TRUE(first.listen());
        QStringList received;
        QObject::connect(&first, &fq::InstanceChannel::requestsReceived,
            [&](const QStringList &requests) { received += requests; });

        // Two launches at once: the later one must not take the running instance's channel.
        fq::InstanceChannel second(path);
        EXPECT_FALSE(second.listen());
        // A refused listen() must also leave the socket file working, so a request sent afterwards
        // still has to reach the first channel.
        EXPECT_TRUE(forwardFromAnotherThread({ "/photos/a" }));
        EXPECT_EQ(received, QStringList({ "/photos/a" }));
    }

    // A socket file left by an instance that ended without removing it is replaced.
    {
        // bind() creates the socket file and close() does not remove it, which leaves what a
        // crashed instance would: a file that nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        // Strictly less, so at least one zero byte of the cleared structure remains after the path
        // as its terminator.
        ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        // Without the leftover file, listen() below would succeed without having replaced
        // anything.
        ASSERT_TRUE(QFileInfo::exists(path));
    }
    fq::InstanceChannel third(path);
    EXPECT_TRUE(third.listen());
    QStringList received;
    QObject::connect(&third, &fq::InstanceChannel::requestsReceived,
        [&](const QStringList &requests) { received += requests; });
    // listen() returning true is not enough; a delivered request shows that the new socket is
    // reachable under the old path.
    EXPECT_TRUE(forwardFromAnotherThread({ "/photos/b" }));
    EXPECT_EQ(received, QStringList({ "/photos/b" }));
}

} // namespace
