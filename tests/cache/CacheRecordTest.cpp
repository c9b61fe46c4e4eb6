// Develop states, tags, validity records, the validity test and the inspector's cache summary.
#include "CacheTestSupport.h"

#include "cache/MultiResolutionCache.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/AtomicFile.h"
#include "xmp/CameraRawSettings.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace fq {
namespace {

// Clears these four tone values whatever a default-constructed object holds in them, so that a
// test's own assignments decide whether the resulting state is neutral.
CameraRawSettings emptySettings()
{
    CameraRawSettings s;
    s.exposure2012.reset();
    s.contrast.reset();
    s.contrast2012.reset();
    s.shadows2012.reset();
    return s;
}

TEST(XMPTransformStateTest, BuildsFromSettings)
{
    CameraRawSettings s = emptySettings();
    s.exposure2012 = 0.5;
    XMPTransformState state = XMPTransformState::makeFromXMP(s, std::nullopt);
    EXPECT_TRUE(state.isNonNeutral());
    EXPECT_TRUE(state.needsDevelop());
    EXPECT_FALSE(state.preserveHighlights);
    s.preserveHighlights = false;
    EXPECT_EQ(XMPTransformState::makeFromXMP(s, std::nullopt).preserveHighlights, false);
    s.exposure2012 = -1;
    EXPECT_FALSE(XMPTransformState::makeFromXMP(s, std::nullopt).preserveHighlights);

    // Crop edges within a small tolerance of the full frame count as no crop: 0.0004 and 0.9996
    // are each 0.0004 off and the state equals neutral, while a right edge of 0.999 is 0.001 off
    // and makes it a real crop. A crop alone makes the state non-neutral but does not ask for
    // develop.
    CameraRawSettings crop = emptySettings();
    crop.hasCrop = true;
    crop.cropLeft = 0.0004;
    crop.cropTop = 0;
    crop.cropRight = 1;
    crop.cropBottom = 0.9996;
    EXPECT_EQ(XMPTransformState::makeFromXMP(crop, std::nullopt), XMPTransformState::neutral);
    crop.cropRight = 0.999;
    const XMPTransformState cropped = XMPTransformState::makeFromXMP(crop, std::nullopt);
    EXPECT_TRUE(cropped.hasCrop);
    EXPECT_TRUE(cropped.isNonNeutral());
    EXPECT_FALSE(cropped.needsDevelop());

    // The angle is judged by magnitude with a dead zone: 0.009 is ignored, while -0.01 counts
    // although it is negative.
    CameraRawSettings straighten = emptySettings();
    straighten.fqStraighten = 0.009;
    EXPECT_FALSE(XMPTransformState::makeFromXMP(straighten, std::nullopt).isNonNeutral());
    straighten.fqStraighten = -0.01;
    EXPECT_TRUE(XMPTransformState::makeFromXMP(straighten, std::nullopt).isNonNeutral());

    // Orientation 1 is stored in the state, so equality with neutral fails, yet isNonNeutral()
    // stays false. The two checks answer different questions and cannot replace each other.
    const XMPTransformState upright = XMPTransformState::makeFromXMP(std::nullopt, 1);
    EXPECT_NE(upright, XMPTransformState::neutral);
    EXPECT_FALSE(upright.isNonNeutral());

    CameraRawSettings lut = emptySettings();
    lut.lutEnabled = false;
    EXPECT_FALSE(XMPTransformState::makeFromXMP(lut, std::nullopt).lutEnabled);
    // Switching the wheels off drops their values from the state altogether, even though the
    // settings still carry the string.
    CameraRawSettings wheels = emptySettings();
    wheels.fqColorWheels = QStringLiteral("0,0,0");
    wheels.wheelsEnabled = false;
    EXPECT_FALSE(XMPTransformState::makeFromXMP(wheels, std::nullopt).fqColorWheels);
}

TEST(XMPTransformStateTest, JSONRoundTripAndStrictReading)
{
    XMPTransformState state;
    // 0.1f has no exact binary form, so the equality below holds only if the JSON number is
    // written with enough digits to read back the same float.
    state.exposure = 0.1f;
    state.contrast = 25;
    state.lutPath = QStringLiteral("/luts/a.cube");
    state.hasCrop = true;
    state.cropLeft = 0.25;
    state.orientation = 6;
    EXPECT_EQ(XMPTransformState::fromJSON(state.toJSON()), state);

    // Unknown keys are ignored, but a missing rotation or a value of the wrong type rejects the
    // whole object. A string "1" for exposure is neither converted nor skipped.
    const auto parsed = json::parse(R"({"rotation":0,"hasCrop":false,"unknown":1})");
    EXPECT_EQ(XMPTransformState::fromJSON(*parsed), XMPTransformState::neutral);
    EXPECT_FALSE(XMPTransformState::fromJSON(*json::parse(R"({"hasCrop":false})")));
    EXPECT_FALSE(XMPTransformState::fromJSON(*json::parse(R"({"rotation":0,"hasCrop":false,"exposure":"1"})")));
}

// Tags are file names on disk: a change here orphans every stored variant.
TEST(XMPTransformStateTest, GoldenTags)
{
    EXPECT_EQ(MultiResolutionCache::xmpTransformTag(XMPTransformState::neutral), QStringLiteral("917cca1e"));
    XMPTransformState exposure;
    exposure.exposure = 0.5f;
    EXPECT_EQ(MultiResolutionCache::xmpTransformTag(exposure), QStringLiteral("3677dd63"));
    // Orientation on its own changes the tag, so variants that differ only in orientation get
    // separate names.
    XMPTransformState oriented;
    oriented.orientation = 6;
    EXPECT_EQ(MultiResolutionCache::xmpTransformTag(oriented), QStringLiteral("0d7a7342"));
    XMPTransformState denoised = exposure;
    denoised.denoise = true;
    EXPECT_EQ(MultiResolutionCache::xmpTransformTag(denoised), QStringLiteral("da4a5450"));
    // Pins the exact text: keys in alphabetical order, no spaces, unset values left out, while
    // hasCrop and rotation are written even at their defaults.
    EXPECT_EQ(json::write(exposure.toJSON()), QByteArray(R"({"exposure":0.5,"hasCrop":false,"rotation":0})"));
    // JSON has no number for infinity. Such a state still gets a tag of the usual eight digits,
    // all zero.
    XMPTransformState infinite;
    infinite.contrast = std::numeric_limits<double>::infinity();
    EXPECT_EQ(MultiResolutionCache::xmpTransformTag(infinite), QStringLiteral("00000000"));
}

TEST(CacheMetadataTest, DecodingRules)
{
    // A legacy record has a single modificationDate, which fills both dates, and a record without
    // a version reads as version 1. That keeps it decodable, though the validity test below still
    // turns it down.
    const auto legacy = CacheMetadata::decode(R"({"modificationDate":100.5,"xmpTransform":{"rotation":0,"hasCrop":false}})");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy.value().cacheCreationDate, 100.5);
    EXPECT_EQ(legacy.value().originalModificationDate, 100.5);
    EXPECT_EQ(legacy.value().formatVersion, 1);
    // Without the legacy key both dates are required: an original date alone fails with this
    // message. The next record has both dates and fails because it lacks xmpTransform.
    const auto missing = CacheMetadata::decode(R"({"originalModificationDate":1,"xmpTransform":{"rotation":0,"hasCrop":false}})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), QStringLiteral("Missing date information"));
    EXPECT_FALSE(CacheMetadata::decode(R"({"originalModificationDate":1,"cacheCreationDate":2})"));
    EXPECT_FALSE(CacheMetadata::decode("not json"));

    CacheMetadata record;
    record.originalModificationDate = 1.25;
    record.cacheCreationDate = 2.5;
    // Five thousand million is above the unsigned 32-bit limit of 4,294,967,295, so the round trip
    // fails if the size passes through a 32-bit integer anywhere.
    record.sourceByteSize = 5'000'000'000LL;
    const auto back = CacheMetadata::decode(record.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value().sourceByteSize, 5'000'000'000LL);
    // The version was not set above, so this also pins the default that new records are written
    // with. The table in ValidityTest accepts 4 and rejects 3.
    EXPECT_EQ(back.value().formatVersion, 4);
    EXPECT_FALSE(back.value().modificationDate);
}

TEST(CacheNamesTest, FolderNameHashesThePathAsGiven)
{
    const QString path = QStringLiteral("/a/b.jpg");
    EXPECT_EQ(cacheFolderName(path),
        QString::fromLatin1(QCryptographicHash::hash("/a/b.jpg", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(cacheFolderName(path).size(), 64);
    // The path is hashed as text and is not normalised first. Two spellings of one file get two
    // folders, so callers have to use the same spelling for writing and looking up.
    EXPECT_NE(cacheFolderName(path), cacheFolderName(QStringLiteral("/a/./b.jpg")));
}

TEST(CacheNamesTest, CallerSummary)
{
    // The symbol is the word that follows the 0x address; the frame number, module and offset are
    // dropped.
    EXPECT_EQ(callerSummary(QStringLiteral("3   Fenquill   0x0000000100a1b2c3 $s8Fenquill5CacheC + 12")),
        QStringLiteral("$s8Fenquill5CacheC"));
    const QString noAddress = QStringLiteral("a line without any address at all but long enough");
    // With no address to find, the last 40 characters are returned. The next line has an address
    // but nothing after it and is only 8 characters long, so it comes back whole.
    EXPECT_EQ(callerSummary(noAddress), noAddress.right(40));
    EXPECT_EQ(callerSummary(QStringLiteral("x 0xdead")), QStringLiteral("x 0xdead"));
}

TEST(CacheNamesTest, MaxConcurrentJobsByCores)
{
    // The index is the core count. The result is one less than the cores, held between 2 and 10: 3
    // cores give 2, 4 give 3, 11 give 10 and 13 still give 10. An unknown count of 0 gives the
    // minimum. The loop bound must match the length of this array.
    const int expected[] = { 2, 2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10 };
    for (int cores = 0; cores < 14; ++cores)
        EXPECT_EQ(maxConcurrentCacheJobs(cores), expected[cores]) << cores;
}

// Gives each test a fresh cache and one real JPEG, and lets it place a hand-made record and level
// file beside each other. The tests can then vary one property of the record at a time without
// running the code that generates levels.
class ValidityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        image = folder.writeJpeg(QStringLiteral("a.jpg"), test::patternImage(300, 200));
        // writeRecord() opens its level file directly and QFile does not create folders, so the
        // image's folder has to exist first.
        QDir().mkpath(folder.cache->imageFolder(image));
    }
    // Puts a level file and its record in place under the same suffix, replacing earlier ones. One
    // byte is enough for the level, because the validity test passes without the content being a
    // real picture.
    void writeRecord(const QByteArray &json, const QString &suffix = {})
    {
        const QString dir = folder.cache->imageFolder(image);
        QFile level(dir + QStringLiteral("/256") + suffix + QStringLiteral(".heic"));
        level.open(QIODevice::WriteOnly);
        level.write("x");
        (void)AtomicFile::write(dir + QStringLiteral("/metadata") + suffix + QStringLiteral(".json"), json);
    }
    // Builds a record for the image as it is on disk now, so the file must exist when this is
    // called.
    QByteArray recordFor(double created, std::optional<qint64> size, qint64 version = 4,
        std::optional<double> original = std::nullopt)
    {
        const auto identity = folder.cache->sourceIdentity(image);
        CacheMetadata record;
        // By default the original date is 100 seconds off the real one. This keeps the
        // equal-identity rule from matching, so the creation date decides the result.
        record.originalModificationDate = original.value_or(identity->modificationDate - 100);
        record.cacheCreationDate = created;
        record.formatVersion = version;
        record.sourceByteSize = size;
        return record.encode();
    }
    // Asks for the 256 level in the neutral state. The suffix hook still applies to this call,
    // which the hook test relies on.
    bool valid() { return folder.cache->isCacheValid(image, CacheResolution::Tiny, XMPTransformState::neutral); }

    test::CacheFolder folder;
    QString image;
};

TEST_F(ValidityTest, Table)
{
    const auto identity = folder.cache->sourceIdentity(image);
    ASSERT_TRUE(identity);
    struct Case {
        const char *name;
        double created;
        std::optional<qint64> size;
        qint64 version;
        bool expected;
    };
    // A record is valid when it was created no earlier than the source was modified, has the same
    // byte size and carries version 4. Equal dates pass, while one microsecond earlier fails, so
    // the dates must not be rounded. A missing size counts as a mismatch.
    const Case cases[] = {
        { "equal date", identity->modificationDate, identity->byteSize, 4, true },
        { "later date", identity->modificationDate + 10, identity->byteSize, 4, true },
        { "earlier by a hair", identity->modificationDate - 1e-6, identity->byteSize, 4, false },
        { "size missing", identity->modificationDate + 10, std::nullopt, 4, false },
        { "size differs", identity->modificationDate + 10, identity->byteSize + 1, 4, false },
        { "version 3", identity->modificationDate + 10, identity->byteSize, 3, false },
    };
    for (const Case &c : cases) {
        writeRecord(recordFor(c.created, c.size, c.version));
        EXPECT_EQ(valid(), c.expected) << c.name;
    }
    // The date is far ahead of any source, so only the missing size and the old version can make
    // this record invalid.
    writeRecord(R"({"modificationDate":1e12,"xmpTransform":{"rotation":0,"hasCrop":false}})");
    EXPECT_FALSE(valid()) << "legacy record";
    writeRecord("{broken");
    EXPECT_FALSE(valid()) << "corrupt record";
    writeRecord(recordFor(identity->modificationDate + 10, identity->byteSize));
    // writeRecord() has just created the level, so it is removed afterwards. A good record alone
    // does not make the cache valid.
    QFile::remove(folder.cache->imageFolder(image) + QStringLiteral("/256.heic"));
    EXPECT_FALSE(valid()) << "level missing";
}

// A source dated in the future still validates with the date and size it was cached with.
TEST_F(ValidityTest, FutureModificationDateValidatesByEqualIdentity)
{
    // One day ahead puts the source later than any record created now, so the creation-date rule
    // cannot succeed and only equal identity is left.
    const qint64 future = QDateTime::currentSecsSinceEpoch() + 3600 * 24;
    utimbuf times { static_cast<time_t>(future), static_cast<time_t>(future) };
    ASSERT_EQ(::utime(QFile::encodeName(image).constData(), &times), 0);
    const auto identity = folder.cache->sourceIdentity(image);
    // The recorded original date equals the file's date and the size matches, which makes up for
    // the early creation date. One second of difference in the second record is enough to lose
    // validity.
    writeRecord(recordFor(referenceSecondsNow(), identity->byteSize, 4, identity->modificationDate));
    EXPECT_TRUE(valid());
    writeRecord(recordFor(referenceSecondsNow(), identity->byteSize, 4, identity->modificationDate - 1));
    EXPECT_FALSE(valid());
}

TEST_F(ValidityTest, SuffixHookAnswersOnlyWellFormedSuffixes)
{
    // Creation date 1 and no size would fail in the table above. The record is accepted here
    // because the hook names its suffix, and then only the version is compared.
    writeRecord(recordFor(1, std::nullopt, 4), QStringLiteral("_xdeadbeef"));
    folder.cache->cacheSuffixOverrideProvider.set([](const QString &) { return QStringLiteral("_xdeadbeef"); });
    EXPECT_EQ(folder.cache->levelSuffix(image, XMPTransformState::neutral), QStringLiteral("_xdeadbeef"));
    EXPECT_TRUE(valid()) << "only the format version counts for an image on a missing disk";
    // The accepted form is _x followed by exactly eight lowercase hex digits. These break it by
    // path characters, upper case, four digits, a plain path and nine digits. A refused answer
    // falls back to the suffix of the state itself, which is empty for neutral, so the text never
    // becomes part of a file name.
    for (const char *hostile : { "../../x", "_xDEADBEEF", "_x1234", "/etc", "_xdeadbeef0" }) {
        folder.cache->cacheSuffixOverrideProvider.set([hostile](const QString &) { return QString::fromLatin1(hostile); });
        EXPECT_EQ(folder.cache->levelSuffix(image, XMPTransformState::neutral), QString()) << hostile;
    }
    folder.cache->cacheSuffixOverrideProvider.set([](const QString &) { return QString(); });
    EXPECT_EQ(folder.cache->levelSuffix(image, XMPTransformState::neutral), QString());
}

TEST_F(ValidityTest, DevelopVariantsAndListing)
{
    folder.writeSidecar(QStringLiteral("a.jpg"), QStringLiteral(" crs:Exposure2012='+0.50'"));
    // The image's sidecar state may already be remembered, so it is dropped to make the next call
    // read the sidecar just written.
    XMPSidecarManager::invalidateMemo(image);
    const XMPTransformState state = folder.cache->xmpTransform(image);
    ASSERT_TRUE(state.isNonNeutral());
    const QString suffix = folder.cache->levelSuffix(image, state);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^_x[0-9a-f]{8}$")).match(suffix).hasMatch());
    const QString dir = folder.cache->imageFolder(image);
    // No level files are written in this test, so the listing works from the records alone. This
    // one keeps the default neutral state and belongs to the name without a suffix.
    CacheMetadata older;
    older.cacheCreationDate = 10;
    CacheMetadata newer;
    newer.cacheCreationDate = 20;
    newer.xmpTransform = state;
    (void)AtomicFile::write(dir + QStringLiteral("/metadata.json"), older.encode());
    (void)AtomicFile::write(dir + QStringLiteral("/metadata") + suffix + QStringLiteral(".json"), newer.encode());
    (void)AtomicFile::write(dir + QStringLiteral("/metadata.json.bak"), newer.encode());
    (void)AtomicFile::write(dir + QStringLiteral("/.metadata_x00000000.json"), newer.encode());
    (void)AtomicFile::write(dir + QStringLiteral("/metadata_xbad00000.json"), "{");
    // Newest first: creation date 20 comes before 10. The .bak copy, the dot file and the record
    // that does not parse are left out without failing the listing.
    const auto variants = folder.cache->cachedVariants(image);
    ASSERT_EQ(variants.size(), 2);
    EXPECT_EQ(variants[0].first, suffix);
    EXPECT_EQ(variants[0].second, state);
    EXPECT_EQ(variants[1].first, QString());
}

TEST_F(ValidityTest, UndecodableMemoFollowsTheFileIdentity)
{
    // A decodable file needs three failed batches.
    folder.cache->recordDecodeFailure(image, 1, QStringLiteral("x"));
    // Each call adds its weight to the image's total. Two calls give 2, still below the limit of
    // 3; the third reaches it.
    folder.cache->recordDecodeFailure(image, 1, QStringLiteral("x"));
    EXPECT_FALSE(folder.cache->isKnownUndecodable(image));
    folder.cache->recordDecodeFailure(image, 1, QStringLiteral("x"));
    EXPECT_TRUE(folder.cache->isKnownUndecodable(image));
    // A file no decoder opens is marked at once; a changed file is tried again.
    const QString junk = folder.writeBytes(QStringLiteral("junk.jpg"), QByteArray(5000, 'z'));
    // The same weight of 1 is raised straight to 3, because the file itself cannot be opened as a
    // picture.
    folder.cache->recordDecodeFailure(junk, 1, QStringLiteral("x"));
    EXPECT_EQ(folder.cache->failureWeightForTesting(junk), 3);
    EXPECT_TRUE(folder.cache->isKnownUndecodable(junk));
    // The new length changes the file's identity even if both writes get the same modification
    // time, so the stored failures no longer apply.
    folder.writeBytes(QStringLiteral("junk.jpg"), QByteArray(6000, 'z'));
    EXPECT_FALSE(folder.cache->isKnownUndecodable(junk));
    folder.cache->forgetFailures(image);
    EXPECT_EQ(folder.cache->failureWeightForTesting(image), 0);
}

TEST(BypassTest, ThresholdAndKinds)
{
    test::CacheFolder folder;
    // The CacheFolder constructor has just set this to 0, so the removal has to come after it for
    // the built-in threshold to apply.
    Defaults::shared().remove(QStringLiteral("TWCacheMinBytes"));
    auto &cache = *folder.cache;
    const QString small = folder.writeBytes(QStringLiteral("small.jpg"), QByteArray(150000, 'a'));
    // Exactly 204800 bytes, or 200 * 1024, is not bypassed, so the comparison is strict. An empty
    // file is below the limit but is not bypassed either.
    const QString edge = folder.writeBytes(QStringLiteral("edge.jpg"), QByteArray(204800, 'a'));
    const QString empty = folder.writeBytes(QStringLiteral("empty.jpg"), QByteArray());
    // These are smaller than the JPEG that is bypassed and hold the same filler bytes, so the
    // extension decides. The capital X3F shows that case does not matter.
    const QString dng = folder.writeBytes(QStringLiteral("a.dng"), QByteArray(100000, 'a'));
    const QString x3f = folder.writeBytes(QStringLiteral("a.X3F"), QByteArray(100000, 'a'));
    const QString svg = folder.writeBytes(QStringLiteral("a.svg"), QByteArray(100000, 'a'));
    EXPECT_TRUE(cache.shouldBypassCache(small));
    EXPECT_FALSE(cache.shouldBypassCache(edge));
    EXPECT_FALSE(cache.shouldBypassCache(empty));
    EXPECT_FALSE(cache.shouldBypassCache(dng));
    EXPECT_FALSE(cache.shouldBypassCache(x3f));
    EXPECT_FALSE(cache.shouldBypassCache(svg));
    // The size matches small.jpg, which is bypassed. The sidecar's orientation makes the
    // difference, even with the upright value 1.
    const QString oriented = folder.writeBytes(QStringLiteral("o.jpg"), QByteArray(150000, 'a'));
    folder.writeSidecar(QStringLiteral("o.jpg"), QStringLiteral(" tiff:Orientation='1'"));
    EXPECT_FALSE(cache.shouldBypassCache(oriented));

    Defaults::shared().setValue(QStringLiteral("TWCacheMinBytes"), 1000000);
    EXPECT_TRUE(cache.shouldBypassCache(edge));
    // A negative limit acts like 0 and turns bypassing off. It does not fall back to the default,
    // under which this file would be bypassed.
    Defaults::shared().setValue(QStringLiteral("TWCacheMinBytes"), -5);
    EXPECT_FALSE(cache.shouldBypassCache(small));
    Defaults::shared().setValue(QStringLiteral("TWCacheMinBytes"), 0);
    EXPECT_FALSE(cache.shouldBypassCache(small));
    // The same cache object follows the change at once, so the limit is read at each call and not
    // kept from creation.
    Defaults::shared().remove(QStringLiteral("TWCacheMinBytes"));
    EXPECT_TRUE(cache.shouldBypassCache(small));
}

// The inspector's summary: every item directly in the cache folder, and the bytes of every file
// below it, whatever its depth or name; links to files count their target, links to folders are
// not followed, broken links add nothing.
TEST(CacheSummaryTest, CountsTheFolderAndMeasuresEveryFileBelowIt)
{
    QTemporaryDir root;
    const QString cacheRoot = root.filePath(QStringLiteral("Fenquill"));
    // resize() sets the length without writing any data. A failed ASSERT leaves only this lambda,
    // not the test that calls it.
    const auto writeSized = [](const QString &path, qint64 size) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    };
    writeSized(cacheRoot + QStringLiteral("/a1b2c3/256.heic"), 1000);
    writeSized(cacheRoot + QStringLiteral("/a1b2c3/2048.heic"), 250'000);
    writeSized(cacheRoot + QStringLiteral("/a1b2c3/.512.heic.tmp-0A1B2C3D"), 7);
    writeSized(cacheRoot + QStringLiteral("/d4e5f6/metadata.json"), 300);
    writeSized(cacheRoot + QStringLiteral("/FolderPreviews/deep/er/preview.heic"), 4096);
    writeSized(cacheRoot + QStringLiteral("/.hidden"), 11);
    // Lies outside the cache root, so its bytes can enter the total only through a link.
    writeSized(root.filePath(QStringLiteral("outside/big.bin")), 1'000'000);
    QDir().mkpath(cacheRoot + QStringLiteral("/empty"));
    // Relative targets are resolved from the folder that holds the link, so ../outside leads from
    // the cache root to its sibling.
    ASSERT_EQ(::symlink("../outside/big.bin", QFile::encodeName(cacheRoot + QStringLiteral("/to-file")).constData()), 0);
    ASSERT_EQ(::symlink("../outside", QFile::encodeName(cacheRoot + QStringLiteral("/to-folder")).constData()), 0);
    ASSERT_EQ(::symlink("missing", QFile::encodeName(cacheRoot + QStringLiteral("/broken")).constData()), 0);

    const auto cache = MultiResolutionCache::create(cacheRoot);
    // a1b2c3, d4e5f6, FolderPreviews, .hidden, empty and the three links.
    EXPECT_EQ(cache->cachedImageFolders(), 8);
    // The files in the cache add up to 255,414 bytes and the file link brings 1,000,000 more,
    // 1,255,414 in all. Following the folder link as well would count big.bin twice.
    EXPECT_EQ(cache->totalCacheBytes(), 1000 + 250'000 + 7 + 300 + 4096 + 11 + 1'000'000);

    // A cache root that does not exist reports zero for both figures instead of failing.
    const auto missing = MultiResolutionCache::create(root.filePath(QStringLiteral("gone")));
    EXPECT_EQ(missing->cachedImageFolders(), 0);
    EXPECT_EQ(missing->totalCacheBytes(), 0);
}

} // namespace
} // namespace fq
