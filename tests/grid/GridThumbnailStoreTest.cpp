// The grid's thumbnail store: ladder fallback, request pacing, eviction, rotations, invalidation,
// upload budgets and the ordering of deliveries.
#include "grid/GridThumbnailStore.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Four bytes per pixel, so solid(64) takes 64 x 64 x 4 = 16384 bytes; the byte budget test counts
// on equal images costing the same.
QImage solid(int side, QColor colour = Qt::red)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

const QString P = QStringLiteral("/photos/a.jpg");

// A lookup for 512 takes the largest cached size below it and goes above only when there is none
// below. A substitute does not settle the matter: the wanted size is still requested.
TEST(GridThumbnailStore, LadderFallbackPrefersTheLargestSizeBelow)
{
    struct Case {
        const char *name;
        std::vector<int> cached;
        int expected;
    } cases[] = {
        { "256 and 1024 cached", { 256, 1024 }, 256 },
        { "only larger sizes", { 1024, 2048 }, 1024 },
        { "nothing cached", {}, 0 },
    };
    for (const Case &c : cases) {
        GridThumbnailStore store;
        std::uint64_t seq = 0;
        for (int size : c.cached)
            store.install(GridThumbnailStore::makeKey(P, size), solid(size / 8), ++seq);
        const auto found = store.lookup(P, 512, true, 100);
        // The size is the part after the last '#': /photos/a.jpg#256 gives 256. An empty key,
        // meaning nothing was found, is mapped to 0.
        EXPECT_EQ(found.key.isEmpty() ? 0 : found.key.section('#', -1).toInt(), c.expected) << c.name;
        EXPECT_TRUE(found.request) << c.name;
        // One second later the same lookup must not ask again, as the first one has already noted
        // the request.
        EXPECT_FALSE(store.lookup(P, 512, true, 101).request) << c.name;
    }
}

TEST(GridThumbnailStore, FailedEntryIsNotRequestedAgainAndFallsBack)
{
    GridThumbnailStore store;
    // Installing a null image records a failure for this size rather than leaving the slot empty;
    // that is what stops the repeated request below.
    store.install(GridThumbnailStore::makeKey(P, 512), QImage(), 1);
    store.install(GridThumbnailStore::makeKey(P, 256), solid(32), 2);
    const auto found = store.lookup(P, 512, true, 0);
    EXPECT_FALSE(found.request);
    EXPECT_EQ(found.key, GridThumbnailStore::makeKey(P, 256));
    EXPECT_TRUE(store.entry(GridThumbnailStore::makeKey(P, 512))->failed);
}

// The last argument is the time in seconds. The request at 1000 blocks the one at 1010, but 31
// seconds after it the next is allowed.
TEST(GridThumbnailStore, RequestsAreRepeatedAfterThirtySeconds)
{
    GridThumbnailStore store;
    EXPECT_TRUE(store.lookup(P, 256, true, 1000).request);
    EXPECT_FALSE(store.lookup(P, 256, true, 1010).request);
    EXPECT_TRUE(store.lookup(P, 256, true, 1031).request);
    // With the third argument false no request is made, however long ago the last one was.
    EXPECT_FALSE(store.lookup(P, 256, false, 2000).request);
}

TEST(GridThumbnailStore, EvictionKeepsTheMostRecentlyUsed)
{
    GridThumbnailStore store;
    // The sequence numbers start at 1 and rise with each install, so no install is older than an
    // earlier one.
    for (int i = 0; i < 3000; ++i)
        store.install(GridThumbnailStore::makeKey(QStringLiteral("/p/%1").arg(i), 256), solid(2), i + 1);
    // Touch the first entry so it survives; the 601 next oldest go.
    store.lookup(QStringLiteral("/p/0"), 256, false, 0);
    // This is entry 3001. It sets off the eviction, which goes down to 2400 instead of removing
    // just one: 3001 - 2400 = 601, here /p/1 to /p/601.
    store.install(GridThumbnailStore::makeKey(QStringLiteral("/p/3000"), 256), solid(2), 5000);
    EXPECT_EQ(store.count(), 2400);
    EXPECT_NE(store.entry(GridThumbnailStore::makeKey(QStringLiteral("/p/0"), 256)), nullptr);
    EXPECT_EQ(store.entry(GridThumbnailStore::makeKey(QStringLiteral("/p/1"), 256)), nullptr);
    EXPECT_EQ(store.entry(GridThumbnailStore::makeKey(QStringLiteral("/p/601"), 256)), nullptr);
    EXPECT_NE(store.entry(GridThumbnailStore::makeKey(QStringLiteral("/p/602"), 256)), nullptr);
}

TEST(GridThumbnailStore, ByteBudgetEvictsLeastRecentlyUsedInTheSamePass)
{
    const qint64 one = solid(64).sizeInBytes();
    // The budget holds exactly three images, 3 x 16384 = 49152 bytes, so the fourth install has to
    // push one out.
    GridThumbnailStore store(one * 3);
    for (int i = 0; i < 3; ++i)
        store.install(GridThumbnailStore::makeKey(QStringLiteral("/p/%1").arg(i), 256), solid(64), i + 1);
    // A lookup counts as use even when it asks for no request. It makes /p/1 the oldest entry, so
    // that one goes instead of /p/0.
    store.lookup(QStringLiteral("/p/0"), 256, false, 0);
    store.install(GridThumbnailStore::makeKey(QStringLiteral("/p/3"), 256), solid(64), 10);
    EXPECT_EQ(store.count(), 3);
    EXPECT_LE(store.bytes(), one * 3);
    EXPECT_EQ(store.entry(GridThumbnailStore::makeKey(QStringLiteral("/p/1"), 256)), nullptr);
    EXPECT_NE(store.entry(GridThumbnailStore::makeKey(QStringLiteral("/p/0"), 256)), nullptr);
}

// Turns add up modulo four: 1 and -1 cancel out, and 1 and 3 make a full circle. pendingTurns
// counts only the rotations noted after the stamp it is given, so an image installed later is
// taken as already turned.
TEST(GridThumbnailStore, RotationsCombineAndStampOrdersThemAgainstInstalls)
{
    GridThumbnailStore store;
    store.noteRotation(P, 1);
    store.noteRotation(P, -1);
    EXPECT_EQ(store.pendingTurns(P, 0), 0);
    store.noteRotation(P, 1);
    store.noteRotation(P, 3);
    EXPECT_EQ(store.pendingTurns(P, 0), 0);

    store.install(GridThumbnailStore::makeKey(P, 256), solid(8), 1);
    // Copied now, because the second install replaces the entry and its stamp.
    const std::uint64_t before = store.entry(GridThumbnailStore::makeKey(P, 256))->stamp;
    store.noteRotation(P, 1);
    store.noteRotation(P, 1);
    EXPECT_EQ(store.pendingTurns(P, before), 2);
    store.install(GridThumbnailStore::makeKey(P, 256), solid(8), 2);
    const std::uint64_t after = store.entry(GridThumbnailStore::makeKey(P, 256))->stamp;
    EXPECT_EQ(store.pendingTurns(P, after), 0);
    // The only cached size was replaced after the rotation: nothing is pending any more.
    EXPECT_EQ(store.pendingTurns(P, before), 0);
}

TEST(GridThumbnailStore, InvalidationDropsEntriesOrMarksThemStaleWhileRotated)
{
    GridThumbnailStore store;
    // Fills every size of the ladder, so the count of 0 below shows that invalidation reaches all
    // of them.
    for (int size : GridThumbnailStore::Ladder)
        store.install(GridThumbnailStore::makeKey(P, size), solid(8), size);
    store.queueUpload({ GridThumbnailStore::makeKey(P, 512), solid(8), 9000 });
    store.queueUpload({ GridThumbnailStore::makeKey(QStringLiteral("/photos/b.jpg"), 512), solid(8), 9001 });
    // Removes the cached sizes and the queued upload of this path only; the upload for b.jpg stays
    // although its number is 9001 too.
    store.invalidate(P, 9001);
    EXPECT_EQ(store.count(), 0);
    EXPECT_EQ(store.queuedUploads(), 1);

    // The number must be above 9001, otherwise the earlier invalidation would still refuse this
    // image.
    store.install(GridThumbnailStore::makeKey(P, 256), solid(8), 9100);
    store.noteRotation(P, 1);
    // With a turn pending the entry is kept and marked stale instead of dropped. The lookup below
    // then asks for a new image although the exact size is cached.
    store.invalidate(P, 9100);
    const auto *entry = store.entry(GridThumbnailStore::makeKey(P, 256));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->stale);
    EXPECT_TRUE(store.lookup(P, 256, true, 0).request);
}

// Twenty uploads take five flushes of 4 while interacting, or two otherwise, 12 and then 8.
TEST(GridThumbnailStore, FlushInstallsFourWhileInteractingAndTwelveOtherwise)
{
    for (bool interacting : { true, false }) {
        GridThumbnailStore store;
        for (int i = 0; i < 20; ++i)
            store.queueUpload({ GridThumbnailStore::makeKey(QStringLiteral("/p/%1").arg(i), 256), solid(4), std::uint64_t(i + 1) });
        int flushes = 0;
        while (store.hasUploads()) {
            // A clock that stays at 0 never uses up the time budget, so only the count limits each
            // flush.
            store.flush(interacting, [] { return 0.0; });
            ++flushes;
        }
        EXPECT_EQ(flushes, interacting ? 5 : 2);
        EXPECT_EQ(store.count(), 20);
    }
    GridThumbnailStore store;
    store.queueUpload({ QStringLiteral("/p#256"), solid(4), 1 });
    store.queueUpload({ QStringLiteral("/q#256"), solid(4), 2 });
    // The time budget stops a flush even below the count.
    EXPECT_EQ(store.flush(false, [] { return 1.0; }), 0);
}

// Deliveries finish in any order: the developed level (delivered second) must not be replaced
// by the raw file's embedded preview (delivered first) when that conversion ends later, and a
// final "no image" stays final.
TEST(GridThumbnailStore, OlderDeliveryNeverReplacesANewerOne)
{
    GridThumbnailStore store;
    const QString key = GridThumbnailStore::makeKey(P, 512);
    // install returns whether the image was taken. The sequence number decides, not the order of
    // the calls: 2 is in place, so the later call with 1 is refused.
    EXPECT_TRUE(store.install(key, solid(8, Qt::green), 2));
    EXPECT_FALSE(store.install(key, solid(8, Qt::red), 1));
    EXPECT_EQ(store.entry(key)->image.pixelColor(0, 0), QColor(Qt::green));

    const QString other = GridThumbnailStore::makeKey(QStringLiteral("/x.dng"), 512);
    // A failure has a sequence number like any image, so the older picture with 3 cannot bring
    // this entry back.
    EXPECT_TRUE(store.install(other, QImage(), 4));
    EXPECT_FALSE(store.install(other, solid(8), 3));
    EXPECT_TRUE(store.entry(other)->failed);
}

TEST(GridThumbnailStore, InvalidationFloorDropsDeliveriesStillInFlight)
{
    GridThumbnailStore store;
    const QString key = GridThumbnailStore::makeKey(P, 256);
    // Nothing is cached for the path yet, but the call still sets a floor: number 7 itself is
    // refused and 8 is the first one taken.
    store.invalidate(P, 7);
    EXPECT_FALSE(store.install(key, solid(8), 7));
    EXPECT_EQ(store.entry(key), nullptr);
    EXPECT_TRUE(store.install(key, solid(8), 8));
    store.invalidateAll(20);
    // The general floor also holds for a path the store has not seen before; 19 lies below 20.
    EXPECT_FALSE(store.install(GridThumbnailStore::makeKey(QStringLiteral("/other"), 256), solid(8), 19));
}

} // namespace
} // namespace fq
