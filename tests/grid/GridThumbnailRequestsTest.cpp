// Thumbnail requests for image cells: the level table, a raw file's embedded preview before its
// level, placeholders and the one final delivery.
#include "grid/GridThumbnailRequests.h"

#include "GridTestSupport.h"

#include "cache/MultiResolutionCache.h"
#include "grid/GridRepresentable.h"
#include "platform/dispatch/Clock.h"

#include "support/DngWriter.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace fq {
namespace {

using Resolution = MultiResolutionCache::Resolution;

using test::FakeLevelProvider;

// One call of the deliver callback. Null images are stored too, so a failed request still counts
// as a delivery.
struct Delivery {
    QImage image;
    QString url;
    qint64 pixelSize = 0;
};

// The order of the members matters: levels and queue are declared before requests because its
// initialiser uses both. Tests keep their own reference to levels in order to complete requests by
// hand.
struct RequestsFixture : ::testing::Test {
    std::shared_ptr<FakeLevelProvider> levels = std::make_shared<FakeLevelProvider>();
    DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.grid.requests"));
    GridThumbnailRequests requests { levels, queue };
    std::mutex mutex;
    std::vector<Delivery> deliveries;

    // The callback captures the fixture, so it must not be called after the test has ended. It
    // takes the mutex because a delivery may come from a thread other than the test's.
    GridThumbnailRequests::Deliver recorder()
    {
        return [this](const QImage &image, const QString &url, qint64 px) {
            std::lock_guard lock(mutex);
            deliveries.push_back({ image, url, px });
        };
    }
    // The queue is serial, so an empty synchronous block returns only after the work queued before
    // it has run. Levels still held in the fake's pending list are not waited for.
    void drain() { queue.sync([] { }); }
};

// The upper limits are inclusive: 256 is still Tiny and 257 is already Small; past 1024 the answer
// is Large.
TEST(GridThumbnailRequestTable, PixelSizeChoosesTheLevel)
{
    struct Case {
        qint64 pixels;
        Resolution level;
    } cases[] = { { 40, Resolution::Tiny }, { 256, Resolution::Tiny }, { 257, Resolution::Small },
        { 512, Resolution::Small }, { 513, Resolution::Medium }, { 1024, Resolution::Medium },
        { 1025, Resolution::Large } };
    for (const Case &c : cases)
        EXPECT_EQ(GridThumbnailRequests::resolutionForPixelSize(c.pixels), c.level) << c.pixels;
}

TEST_F(RequestsFixture, RawPreviewFirstThenTheFinalLevel)
{
    QTemporaryDir dir;
    const QString dng = QDir(dir.path()).filePath(QStringLiteral("shot.dng"));
    test::DngSpec spec;
    // The embedded preview is much larger than the 40 pixels asked for below, so the delivered
    // image has to be a reduced one.
    spec.previewJpeg = test::makeJpeg(640, 480);
    spec.previewPlacement = test::DngPreviewPlacement::Ifd0;
    ASSERT_TRUE(test::writeDng(dng, spec));

    requests.requestImage(dng, 40, recorder());
    drain();
    // The fake still holds the level request, so this single delivery can only be the preview. Its
    // long side is 64 although 40 was asked for, while the delivery reports the 40 of the request.
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].pixelSize, 40);
    EXPECT_EQ(std::max(deliveries[0].image.width(), deliveries[0].image.height()), 64);
    QImage level(256, 192, QImage::Format_RGB32);
    level.fill(Qt::green);
    // The completion delivers on the calling thread, so the second delivery can be counted without
    // another drain.
    levels->completeAll(level);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].image.size(), level.size());
    EXPECT_EQ(levels->requested[0].second, Resolution::Tiny);

    // A level already there completes before the extraction would start: no preview.
    deliveries.clear();
    levels->immediate = level;
    requests.requestImage(dng, 512, recorder());
    drain();
    ASSERT_EQ(deliveries.size(), 1u);
    // The level is handed over as it is: 256 by 192, though 512 was asked for.
    EXPECT_EQ(deliveries[0].image.size(), level.size());
}

// Every level request here ends in a null image. What the cell gets then depends on the file: a
// vector drawing, an X3F file or a path known as undecodable gets a placeholder, while an ordinary
// jpg gets the null image.
TEST_F(RequestsFixture, FailuresGetAPlaceholderOrNoImage)
{
    struct Case {
        QString path;
        bool undecodable;
        bool placeholder;
    } cases[] = {
        { QStringLiteral("/d/drawing.svg"), false, true },
        { QStringLiteral("/d/sigma.X3F"), false, true },
        { QStringLiteral("/d/broken.jpg"), true, true },
        { QStringLiteral("/d/plain.jpg"), false, false },
    };
    // An optional that holds a null image, so requests fail at once instead of waiting.
    levels->immediate = QImage();
    for (const Case &c : cases) {
        // Cleared for each case, so a size of 1 below shows that the request delivered exactly
        // once.
        deliveries.clear();
        if (c.undecodable)
            levels->undecodable.insert(c.path);
        requests.requestImage(c.path, 300, recorder());
        drain();
        ASSERT_EQ(deliveries.size(), 1u) << qPrintable(c.path);
        EXPECT_EQ(!deliveries[0].image.isNull(), c.placeholder) << qPrintable(c.path);
        if (c.placeholder) {
            EXPECT_EQ(deliveries[0].image.width(), 300);
        }
    }
    // The placeholder side is clamped to 32 to 1024: 5000 becomes 1024 and 1 becomes 32, while the
    // 300 above passes unchanged.
    EXPECT_EQ(GridThumbnailRequests::makeVectorPlaceholder(QStringLiteral("/a.pdf"), 5000).width(), 1024);
    EXPECT_EQ(GridThumbnailRequests::makeVectorPlaceholder(QStringLiteral("/a.pdf"), 1).width(), 32);
}

TEST_F(RequestsFixture, AJpegGetsNoPreviewAttemptAndBadRawsOnlySkipIt)
{
    QTemporaryDir dir;
    const QString fake = QDir(dir.path()).filePath(QStringLiteral("not-really.nef"));
    QFile file(fake);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The name says raw but the content has no TIFF structure, so looking for a preview must end
    // quietly and leave the level request in place.
    file.write("this is no TIFF");
    file.close();
    requests.requestImage(fake, 256, recorder());
    requests.requestImage(QStringLiteral("/d/x.jpg"), 256, recorder());
    drain();
    // Both levels are still open and neither file gave a preview, so nothing may have arrived yet.
    EXPECT_TRUE(deliveries.empty());
    levels->completeAll(QImage());
    // Each request still gets its one final delivery, although the level came back null.
    EXPECT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(GridThumbnailRequests::embeddedPreviewImage(fake, 256).isNull());
}

TEST_F(RequestsFixture, CellsOnScreenGoToTheCacheBeforeTheRowsAScrollPassed)
{
    const int limit = GridThumbnailRequests::levelsInCacheLimit();
    const auto passed = [](int i) { return QStringLiteral("/d/passed%1.jpg").arg(i); };
    // Three more than the cache takes at once. The first ones fill every place and the last three
    // stay in the waiting list.
    const int passedCount = limit + 3;
    for (int i = 0; i < passedCount; ++i)
        requests.requestImage(passed(i), 256, recorder());
    drain();
    ASSERT_EQ(levels->requestCount(), size_t(limit));
    EXPECT_EQ(requests.waitingLevels(), 3);

    // The scroll stops: the cells on screen are asked for last and go to the cache at once, in
    // their order, though the rows passed over hold every place; then the others, latest first,
    // as places free.
    const QString first = QStringLiteral("/d/shown1.jpg");
    const QString second = QStringLiteral("/d/shown2.jpg");
    // Set before the two requests are made, so that both count as on screen when they are taken
    // in.
    requests.setVisiblePaths({ first, second });
    requests.requestImage(first, 256, recorder());
    requests.requestImage(second, 256, recorder());
    drain();
    // The visible cells go beyond the limit instead of taking a place from the rows already in the
    // cache.
    ASSERT_EQ(levels->requestCount(), size_t(limit + 2));
    EXPECT_EQ(levels->requested[size_t(limit)].first, first);
    EXPECT_EQ(levels->requested[size_t(limit + 1)].first, second);
    QImage level(256, 171, QImage::Format_RGB32);
    level.fill(Qt::blue);
    // Loops on the waiting count rather than a fixed number of times: with two requests above the
    // limit, the first completions need not free a place. The drain lets the queue send the next
    // waiting level before the count is read again.
    while (requests.waitingLevels() > 0) {
        levels->completeOldest(level);
        drain();
    }
    QStringList after;
    // Starts after the limit passed rows and the two shown cells, leaving only what was sent as
    // places came free.
    for (size_t i = size_t(limit + 2); i < levels->requestCount(); ++i)
        after.append(levels->requested[i].first);
    // With a limit of 4, for example, seven rows pass, 0 to 3 go out at once, and the rest follow
    // as 6, 5, 4.
    EXPECT_EQ(after, (QStringList { passed(passedCount - 1), passed(passedCount - 2), passed(passedCount - 3) }));
    levels->completeAll(level);
    drain();
    EXPECT_EQ(deliveries.size(), size_t(passedCount + 2));
    // The set catches what the count alone would miss: one path delivered twice while another is
    // lost.
    QSet<QString> delivered;
    for (const Delivery &d : deliveries)
        delivered.insert(d.url);
    EXPECT_EQ(delivered.size(), passedCount + 2);
}

TEST_F(RequestsFixture, LevelsAlreadyMadeDoNotWaitTheirTurn)
{
    // Fills every place and leaves two requests waiting, so a further request would normally have
    // to queue.
    for (int i = 0; i < GridThumbnailRequests::levelsInCacheLimit() + 2; ++i)
        requests.requestImage(QStringLiteral("/d/slow%1.jpg").arg(i), 256, recorder());
    const QString cached = QStringLiteral("/d/cached.jpg");
    // Marked before the request, because readiness decides whether it has to wait.
    levels->ready.insert(cached);
    requests.requestImage(cached, 256, recorder());
    drain();
    EXPECT_EQ(levels->requested.back().first, cached);
    // Still the two slow ones: the ready level neither joined the waiting list nor pushed one of
    // them forward.
    EXPECT_EQ(requests.waitingLevels(), 2);
    // The total is limit + 2 slow requests plus the cached one. Each round completes what is open,
    // and the drain lets waiting requests take the places.
    while (levels->requestCount() < size_t(GridThumbnailRequests::levelsInCacheLimit() + 3)) {
        levels->completeAll(QImage());
        drain();
    }
    // The requests sent in the last round are still open; this ends them before the fixture goes
    // away.
    levels->completeAll(QImage());
}

// Over the application's level cache: a text file named .jpg and an empty .jpg end in the
// placeholder, the empty one once the arrival retries have run out.
TEST(GridThumbnailRequestsOverTheCache, FilesThatAreNoPicturesGetThePlaceholder)
{
    QTemporaryDir dir;
    const QString text = QDir(dir.path()).filePath(QStringLiteral("notes.jpg"));
    const QString empty = QDir(dir.path()).filePath(QStringLiteral("empty.jpg"));
    for (const auto &[path, bytes] : { std::pair { text, QByteArray("A text file, not a photograph.\n") },
             std::pair { empty, QByteArray() } }) {
        // The file is closed at the end of each pass, so its bytes are written before the path is
        // requested.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    ManualClock clock;
    GridThumbnailRequests requests(std::make_shared<CacheGridLevelProvider>(),
        DispatchQueue::serial(QStringLiteral("test.grid.requests.cache")));
    // The callbacks hold references to this mutex and to delivered, so both must outlive the last
    // delivery.
    std::mutex mutex;
    QHash<QString, QImage> delivered;
    for (const QString &path : { text, empty }) {
        requests.requestImage(path, 256, [&](const QImage &image, const QString &url, qint64) {
            std::lock_guard lock(mutex);
            // Keyed by url, so two entries mean that both paths were answered, not one of them
            // twice.
            delivered.insert(url, image);
        });
    }
    const auto both = [&] {
        std::lock_guard lock(mutex);
        return delivered.size() == 2;
    };
    // Each step moves the manual clock by 250 ms and sleeps 1 ms of real time so that other
    // threads can work. The bound of 20000 steps, 5000 manual seconds, makes a missing delivery
    // fail the test instead of hanging it.
    for (int step = 0; step < 20000 && !both(); ++step) {
        clock.advance(std::chrono::milliseconds(250));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(both());
    for (const QString &path : { text, empty }) {
        // A path without a delivery would give a null image of width 0, so this checks the arrival
        // as well as the size.
        EXPECT_EQ(delivered.value(path).width(), 256) << qPrintable(path);
        EXPECT_TRUE(MultiResolutionCache::shared().isKnownUndecodable(path)) << qPrintable(path);
    }
}

} // namespace
} // namespace fq
