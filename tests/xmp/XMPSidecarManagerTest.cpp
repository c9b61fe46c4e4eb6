// The memoised reader: one load for many threads, invalidation by file changes and by writers,
// the trim, the join with the embedded packet and the per-instance parse cache.
#include "SidecarTestSupport.h"

#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPVocabulary.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace fq {
namespace {

using test::SidecarFolder;

// Exiv2's XMP toolkit is initialised once on the main thread before any test reads images.
class Exiv2Environment : public ::testing::Environment
{
public:
    void SetUp() override { initializeExiv2(); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// so that registration runs during static initialisation, before the tests start.
[[maybe_unused]] ::testing::Environment *const exiv2Environment
    = ::testing::AddGlobalTestEnvironment(new Exiv2Environment);

// Counts the uncached loads that reach the files.
class CountingManager : public XMPSidecarManager
{
public:
    // Overrides the virtual load that readMetadata falls back to when the memo has no current
    // answer, so the counter rises on a miss and stays still on a hit. The real work is left to
    // the base class, and the answers are the ordinary ones.
    std::optional<XMPMetadata> loadMetadata(const QString &imagePath,
        const std::optional<QString> &embeddedText,
        const std::optional<std::optional<QString>> &sidecar) override
    {
        ++loads;
        // Hold the first load until every reader has asked, so that they meet it in flight.
        while (waitForReaders && entered->load() < waitForReaders)
            std::this_thread::yield();
        // A reader raises the entered counter just before it calls readMetadata, so a full count
        // does not yet mean that all are inside. These extra yields give the last ones time to
        // arrive. A reader that is still late finds the finished memo, which leaves the expected
        // count of one load unchanged.
        for (int spin = 0; waitForReaders && spin < 1000; ++spin)
            std::this_thread::yield();
        return XMPSidecarManager::loadMetadata(imagePath, embeddedText, sidecar);
    }
    // Atomic because a load runs on whichever thread asked first, and a failing memo would let
    // several threads count at once.
    std::atomic<int> loads { 0 };
    // Borrowed from the test, not owned. It must be set before waitForReaders is non-zero, since
    // the wait loop dereferences it.
    std::atomic<int> *entered = nullptr;
    // Zero turns off both loops above, so the manager then only counts.
    int waitForReaders = 0;
};

QString sidecarWith(const QString &properties)
{
    return test::foreignSidecar(properties);
}

// Each test gets a new fixture and so a new folder, but the memos are static and outlive both. A
// test that checks the number of memo entries therefore has to clear them first.
class XMPSidecarManagerTest : public ::testing::Test
{
protected:
    SidecarFolder folder;
};

TEST_F(XMPSidecarManagerTest, ManyThreadsReadingOneImageLoadItOnce)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    folder.writeText(
        QStringLiteral("IMG_1.xmp"), sidecarWith(QStringLiteral("\n    xmp:Rating='4'")));
    CountingManager manager;
    constexpr int threads = 8;
    std::latch started(threads);
    std::atomic<int> entered { 0 };
    // Both fields are set before the first thread is created; the threads read them without any
    // lock.
    manager.entered = &entered;
    manager.waitForReaders = threads;
    // Sized up front so that each thread writes its own element and the vector never reallocates.
    // The elements are read only after every join.
    std::vector<std::optional<XMPMetadata>> answers(threads);
    std::vector<std::thread> workers;
    for (int index = 0; index < threads; ++index) {
        workers.emplace_back([&, index] {
            started.arrive_and_wait();
            // This has to come before readMetadata. The loading thread waits until the counter
            // reaches 8, so a reader that counted itself only after its answer would block on that
            // load while the load waited for it.
            ++entered;
            answers[size_t(index)] = manager.readMetadata(image);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(manager.loads.load(), 1);
    for (const auto &answer : answers) {
        ASSERT_TRUE(answer && answer->basic);
        EXPECT_EQ(answer->basic->rating, 4);
    }
}

TEST_F(XMPSidecarManagerTest, ChangedFilesAndInvalidationLoadAgain)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    CountingManager manager;
    EXPECT_FALSE(manager.readMetadata(image)); // no XMP at all is memoised too
    EXPECT_FALSE(manager.readMetadata(image));
    EXPECT_EQ(manager.loads.load(), 1);

    // A sidecar appears: the found sidecar differs, so the image loads again.
    const QString sidecar = folder.writeText(
        QStringLiteral("IMG_1.xmp"), sidecarWith(QStringLiteral(" xmp:Rating='2'")));
    // The time is set outright so that the later steps control exactly whether it differs,
    // whatever the resolution of the file system's clock.
    SidecarFolder::setModificationTime(sidecar, 1000);
    EXPECT_EQ(manager.readMetadata(image)->basic->rating, 2);
    EXPECT_EQ(manager.loads.load(), 2);

    // Rewritten with the same size: the modification time tells.
    folder.writeText(QStringLiteral("IMG_1.xmp"), sidecarWith(QStringLiteral(" xmp:Rating='3'")));
    // The two texts differ in one digit, 2 against 3, so the size is equal and only the step from
    // 1000 to 2000 can reveal the change.
    SidecarFolder::setModificationTime(sidecar, 2000);
    EXPECT_EQ(manager.readMetadata(image)->basic->rating, 3);
    EXPECT_EQ(manager.loads.load(), 3);

    // Rewritten with the same time but another size.
    folder.writeText(QStringLiteral("IMG_1.xmp"),
        sidecarWith(QStringLiteral(" xmp:Rating='5' xmp:Label='Red'")));
    // Here the time stays at 2000 and the added label makes the text longer, so the size alone
    // must cause the fourth load.
    SidecarFolder::setModificationTime(sidecar, 2000);
    EXPECT_EQ(manager.readMetadata(image)->basic->label, QStringLiteral("Red"));
    EXPECT_EQ(manager.loads.load(), 4);

    // Nothing changed, but a writer said so.
    EXPECT_EQ(manager.readMetadata(image)->basic->rating, 5);
    EXPECT_EQ(manager.loads.load(), 4);
    // A static call: it reaches the memo that this manager uses without being given the instance.
    // The files are untouched, so the fifth load can come only from the dropped entry.
    XMPSidecarManager::invalidateMemo(image);
    EXPECT_EQ(manager.readMetadata(image)->basic->rating, 5);
    EXPECT_EQ(manager.loads.load(), 5);
}

// A long-lived instance never hands back a parse older than the file, even when another program
// rewrote the sidecar without this instance being told.
TEST_F(XMPSidecarManagerTest, ParseCacheFollowsTheFile)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar = folder.writeText(
        QStringLiteral("IMG_1.xmp"), sidecarWith(QStringLiteral(" xmp:Rating='1'")));
    SidecarFolder::setModificationTime(sidecar, 1000);
    XMPSidecarManager longLived;
    EXPECT_EQ(longLived.readSidecarFile(sidecar)->basic->rating, 1);
    EXPECT_EQ(longLived.readSidecarFile(sidecar)->source, XMPSource::Sidecar);

    folder.writeText(QStringLiteral("IMG_1.xmp"), sidecarWith(QStringLiteral(" xmp:Rating='4'")));
    // Ratings 1 and 4 give texts of equal length, so a time that is later by a single unit must be
    // enough to discard the cached parse.
    SidecarFolder::setModificationTime(sidecar, 1001);
    EXPECT_EQ(longLived.readSidecarFile(sidecar)->basic->rating, 4);
    EXPECT_EQ(longLived.readMetadata(image)->basic->rating, 4);

    // A sidecar that does not parse is read again next time, and then parses.
    folder.writeText(QStringLiteral("IMG_1.xmp"), QStringLiteral("<x:xmpmeta><broken"));
    SidecarFolder::setModificationTime(sidecar, 1002);
    EXPECT_FALSE(longLived.readSidecarFile(sidecar));
    folder.writeText(QStringLiteral("IMG_1.xmp"), sidecarWith(QStringLiteral(" xmp:Rating='2'")));
    // The time is kept at that of the broken file, so a failure remembered by time alone would
    // still be returned here and the rating would be missing.
    SidecarFolder::setModificationTime(sidecar, 1002);
    EXPECT_EQ(longLived.readSidecarFile(sidecar)->basic->rating, 2);
}

// The extension decides only the source that is reported. The .txt file is still parsed and yields
// metadata, with None as its source.
TEST_F(XMPSidecarManagerTest, SourceFollowsTheExtensionInAnyCase)
{
    const std::pair<const char *, XMPSource> cases[] = {
        { "a.XMP", XMPSource::Sidecar },
        { "b.xmp", XMPSource::Sidecar },
        { "c.Acr", XMPSource::AcrSidecar },
        { "d.txt", XMPSource::None },
    };
    XMPSidecarManager manager;
    for (const auto &[name, source] : cases) {
        const QString sidecar
            = folder.writeText(QLatin1String(name), sidecarWith(QStringLiteral(" xmp:Rating='1'")));
        const std::optional<XMPMetadata> read = manager.readSidecarFile(sidecar);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->source, source) << name;
    }
}

TEST_F(XMPSidecarManagerTest, HeavyEditsAndInvalidUtf8)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    folder.writeText(
        QStringLiteral("IMG_1.acr"), sidecarWith(QStringLiteral(" crs:Exposure2012='+1.5'")));
    XMPSidecarManager manager;
    std::optional<XMPMetadata> metadata = manager.readMetadata(image);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->source, XMPSource::AcrSidecar);

    const QString other = folder.touch(QStringLiteral("IMG_2.CR2"));
    // The bytes 0xff and 0xfe never occur in valid UTF-8. The whole sidecar is refused rather than
    // read with replacement characters. The second escape ends at the '<' because that is not a
    // hex digit; a letter from a to f there would be taken into the escape.
    folder.write(QStringLiteral("IMG_2.xmp"), QByteArray("<x:xmpmeta>\xff\xfe</x:xmpmeta>"));
    EXPECT_FALSE(manager.readMetadata(other));
}

TEST_F(XMPSidecarManagerTest, JoinedReadTakesEditsFromTheSidecarAndTheRestFromTheImage)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.JPG"));
    // The packet holds a value for each rule of the join: rating 1 and the identity compete with
    // the sidecar's, orientation 6 must be ignored, and the keyword has no counterpart in the
    // sidecar.
    const QString embedded = QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
        "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' "
        "xmlns:tw='%1' xmp:Rating='1' tiff:Orientation='6' tw:AssetID='embedded-id'>"
        "<dc:subject><rdf:Bag><rdf:li>sea</rdf:li></rdf:Bag></dc:subject>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>")
                                 .arg(QString(XMPNamespace::tarnwick));
    XMPSidecarManager manager;

    // Only the embedded packet: its orientation never counts.
    std::optional<XMPMetadata> alone = manager.readMetadata(image, embedded);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->source, XMPSource::Embedded);
    EXPECT_FALSE(alone->tiffOrientation);
    EXPECT_EQ(alone->twAssetID, QStringLiteral("embedded-id"));

    // With a sidecar: rating, orientation and identity come from it; keywords from the image.
    folder.writeText(QStringLiteral("IMG_1.xmp"),
        sidecarWith(QStringLiteral(
            " xmp:Rating='5' tiff:Orientation='3'\n    xmlns:tw='%1' tw:AssetID='sidecar-id'")
                        .arg(QString(XMPNamespace::tarnwick))));
    // Calls the uncached load directly, so the joined answer is built anew after each rewrite of
    // the sidecar and does not depend on the memo.
    std::optional<XMPMetadata> joined = manager.loadMetadata(image, embedded);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->source, XMPSource::Sidecar);
    EXPECT_EQ(joined->basic->rating, 5);
    EXPECT_EQ(joined->tiffOrientation, 3);
    EXPECT_EQ(joined->twAssetID, QStringLiteral("sidecar-id"));
    ASSERT_TRUE(joined->dublinCore && joined->dublinCore->subject);
    EXPECT_EQ(*joined->dublinCore->subject, QStringList { QStringLiteral("sea") });

    // A sidecar without an identity keeps the embedded one.
    folder.writeText(QStringLiteral("IMG_1.xmp"), sidecarWith(QStringLiteral(" xmp:Rating='5'")));
    joined = manager.loadMetadata(image, embedded);
    EXPECT_EQ(joined->twAssetID, QStringLiteral("embedded-id"));
    // The sidecar no longer gives an orientation, and the embedded 6 does not step in for it,
    // unlike the identity, which does fall back.
    EXPECT_FALSE(joined->tiffOrientation);
}

TEST_F(XMPSidecarManagerTest, ReadingWithAGivenTextLeavesTheMemoAlone)
{
    const QString image = folder.touch(QStringLiteral("IMG_9.CR2"));
    // Entries left by earlier tests would otherwise be counted below, as the memo is shared by the
    // whole process.
    XMPSidecarManager::invalidateAllMemos();
    XMPSidecarManager manager;
    manager.readMetadata(image, sidecarWith(QStringLiteral(" xmp:Rating='1'")));
    EXPECT_EQ(XMPSidecarManager::memoCountForTesting(), 0);
    manager.readMetadata(image);
    EXPECT_EQ(XMPSidecarManager::memoCountForTesting(), 1);
}

TEST_F(XMPSidecarManagerTest, MemoIsTrimmedToTheMostRecentlyUsed)
{
    XMPSidecarManager::invalidateAllMemos();
    CountingManager manager;
    // This subfolder is never created, so every image in it is absent. Absent metadata is memoised
    // as well, which fills the memo without writing thousands of files.
    const QString missing = folder.file(QStringLiteral("missing"));
    auto imageAt = [&](int index) { return missing + QStringLiteral("/I%1.CR2").arg(index); };
    for (int index = 0; index < XMPSidecarManager::memoLimit; ++index)
        manager.readMetadata(imageAt(index));
    EXPECT_EQ(XMPSidecarManager::memoCountForTesting(), XMPSidecarManager::memoLimit);
    manager.readMetadata(imageAt(0)); // a hit makes the oldest the most recent
    // Taken after the hit on index 0, so the differences below cover only what follows.
    const int loadsBefore = manager.loads.load();
    manager.readMetadata(imageAt(-1)); // the 20001st entry
    // Passing the limit cuts the memo down to the lower target, not just back to the limit, so the
    // next few insertions do not each cause a trim.
    EXPECT_EQ(XMPSidecarManager::memoCountForTesting(), XMPSidecarManager::memoTrimTarget);
    manager.readMetadata(imageAt(-1));
    manager.readMetadata(imageAt(0));
    manager.readMetadata(imageAt(XMPSidecarManager::memoLimit - 1));
    // The one extra load is the first read of index -1 above. The three reads just made are all
    // hits.
    EXPECT_EQ(manager.loads.load(), loadsBefore + 1) << "kept: the new, the re-used and the newest";
    // Once index 0 was used again, index 1 was the least recently used, so the trim dropped it
    // first. This read comes last because it inserts an entry itself.
    manager.readMetadata(imageAt(1));
    EXPECT_EQ(manager.loads.load(), loadsBefore + 2) << "dropped: an old one";
    XMPSidecarManager::invalidateAllMemos();
}

TEST_F(XMPSidecarManagerTest, EmbeddedPacketIsReadFromImagesAndPixelsSurviveEmbedding)
{
    const QString image = folder.writeJPEG(QStringLiteral("IMG_1.JPG"));
    // Decoded before the embedding, as the file is changed in place. JPEG is lossy, so encoding it
    // again would be likely to alter some pixels.
    const QImage pixelsBefore(image);
    EXPECT_FALSE(XMPSidecarManager::readEmbeddedXMP(image));

    XMPMetadata metadata;
    metadata.basic = BasicXMPMetadata();
    metadata.basic->rating = 3;
    metadata.twAssetID = QStringLiteral("asset-7");
    ASSERT_TRUE(XMPWriter::embedInImage(metadata, image));
    EXPECT_EQ(QImage(image), pixelsBefore) << "the pixels were not re-encoded";
    EXPECT_EQ(folder.entries(), QStringList { QStringLiteral("IMG_1.JPG") }) << "no temporary left";

    const std::optional<QString> packet = XMPSidecarManager::readEmbeddedXMP(image);
    ASSERT_TRUE(packet);
    XMPSidecarManager manager;
    // No text is passed, so the manager has to fetch the packet from the image itself. With no
    // sidecar in the folder, the source is Embedded.
    const std::optional<XMPMetadata> read = manager.readMetadata(image);
    ASSERT_TRUE(read && read->basic);
    EXPECT_EQ(read->source, XMPSource::Embedded);
    EXPECT_EQ(read->basic->rating, 3);
    EXPECT_EQ(read->twAssetID, QStringLiteral("asset-7"));

    // Not an image: nothing embedded, the file as it was, no temporary.
    const QString text
        = folder.writeText(QStringLiteral("notes.jpg"), QStringLiteral("not a picture"));
    // The name ends in .jpg but the content is plain text, so the refusal has to come from the
    // content.
    EXPECT_FALSE(XMPWriter::embedInImage(metadata, text));
    EXPECT_EQ(SidecarFolder::readText(text), QStringLiteral("not a picture"));
    // The two entries are the JPEG and the text file; a leftover temporary would make a third.
    EXPECT_EQ(folder.entries().size(), 2);
}

} // namespace
} // namespace fq
