// The per-user instance channel: what counts as an open request, the message format, and a
// round trip from a later launch to the running instance.
#include "app/InstanceChannel.h"
#include "support/MainQueuePump.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using fq::normalizeOpenRequest;

TEST(InstanceChannel, NormalizesArgumentsToPathsAndAcceptedURLs)
{
    struct Case {
        const char *argument;
        std::optional<QString> expected;
    };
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

TEST(InstanceChannel, DecodingKeepsOnlyPathsAndURLs)
{
    const QStringList sent { "/photos/a", "file:///photos/b", "rm -rf /", "relative/path",
        "https://www.icloud.com/share/x", "ftp://host/file" };
    const auto decoded = fq::decodeForwardedRequests(fq::encodeForwardedRequests(sent));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded,
        QStringList({ "/photos/a", "file:///photos/b", "https://www.icloud.com/share/x" }));

    EXPECT_EQ(fq::decodeForwardedRequests("not json\n"), std::nullopt);
    EXPECT_EQ(fq::decodeForwardedRequests("{\"run\": [\"/bin/sh\"]}\n"), std::nullopt);
    EXPECT_EQ(fq::decodeForwardedRequests("[\"/photos\"]\n"), std::nullopt);
    EXPECT_EQ(
        fq::decodeForwardedRequests("{\"open\": [1, null, \"/ok\"]}\n"), QStringList({ "/ok" }));
    EXPECT_EQ(fq::decodeForwardedRequests(fq::encodeForwardedRequests({})), QStringList());
}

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
    std::atomic<int> result { -1 };
    std::thread later(
        [&] { result = fq::InstanceChannel::forward(path, { "/photos/trip" }, 5000) ? 1 : 0; });
    const bool done = fq::test::pumpMainQueueUntil(
        [&] { return result.load() != -1; }, std::chrono::seconds(10));
    later.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(received, QStringList({ "/photos/trip" }));
    // Only the owner may connect.
    const QFileInfo socket(path);
    EXPECT_FALSE(socket.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther));
}

} // namespace
