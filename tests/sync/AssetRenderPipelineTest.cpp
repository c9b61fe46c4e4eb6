// The render pipeline: the 20-slot limit, the release of parts, and what a staging gives for the
// cache's levels, a busy scheduler, an undecodable file and a quarantined proxy path.
#include "sync/AssetRenderPipeline.h"

#include "platform/files/FilePath.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace fq;
using Part = AssetRenderPipeline::Part;

// Stands in for the thumbnail cache, the scheduler and the proxy renderer. A test sets the fields
// between stagings and the pipeline reads them at its next call, so one pipeline can be led
// through several situations. Callbacks are answered before the request returns.
struct FakeRenderSources : AssetRenderSources {
    QMap<int, QString> levels;
    bool busy = false;
    bool undecodable = false;
    QStringList quarantined;
    std::optional<QString> requested; // what the cache makes of a 512 request
    std::optional<Rendered> proxy;
    QStringList failures;
    std::function<void()> whileMaking; // runs while the cache makes the 512 level

    QMap<int, QString> validLevelURLs(const QString &) const override { return levels; }
    bool isKnownUndecodable(const QString &) const override { return undecodable; }
    bool isSchedulerBusy() const override { return busy; }
    void requestThumbnail(const QString &, std::function<void(std::optional<QString>)> completion) override
    {
        // Runs between the request and its answer, which is the moment a test needs to disturb a
        // preparation that is under way.
        if (whileMaking)
            whileMaking();
        completion(requested);
    }
    QStringList quarantinedProxyPaths() const override { return quarantined; }
    bool recordProxyRenderFailure(const QString &path, const QString &) override
    {
        // The count covers all paths and is not reset: the first failure returns false, the second
        // and later ones true, which the pipeline reports as proxyGaveUp.
        failures.append(path);
        return failures.size() >= 2;
    }
    Rendered renderProxy(const QString &, const QString &destination) override
    {
        // A string in the result is the reason for a failure; a ProxyRender means success. Only
        // success writes the destination file, so a staged proxy has a real file behind it.
        if (!proxy)
            return QStringLiteral("ImageIO non decodifica questo formato");
        if (std::holds_alternative<ProxyRender>(*proxy)) {
            QFile file(destination);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("heic");
        }
        return *proxy;
    }
};

// The sources are shared between the test and the pipeline, so changes made after SetUp still
// reach it. The folder is declared first and therefore destroyed last, after the pipeline that
// stages below it.
class AssetRenderPipelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sources = std::make_shared<FakeRenderSources>();
        pipeline = std::make_unique<AssetRenderPipeline>(dir.filePath(QStringLiteral("staging")), sources, nullptr);
        image = dir.filePath(QStringLiteral("IMG_1.jpg"));
        writeRenderFile(image);
        for (int size : { 256, 512, 1024, 2048 })
            writeRenderFile(dir.filePath(QStringLiteral("level-%1.heic").arg(size)));
    }
    static void writeRenderFile(const QString &path)
    {
        // The content is just the path's own bytes, not an image: the fake sources never decode
        // it. The assertion returns from this helper only, not from the calling test.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(path.toUtf8());
    }
    QString level(int size) const { return dir.filePath(QStringLiteral("level-%1.heic").arg(size)); }

    QTemporaryDir dir;
    std::shared_ptr<FakeRenderSources> sources;
    std::unique_ptr<AssetRenderPipeline> pipeline;
    QString image;
};

TEST_F(AssetRenderPipelineTest, TwentyAssetsHoldSlotsAndTheLastPartReleasesOne)
{
    // Reserving is enough to hold a slot; no file has to be staged for it. The IDs are kept so
    // that a holder can ask again below.
    QList<QUuid> held;
    for (int index = 0; index < AssetRenderPipeline::slotLimit; ++index) {
        held.append(QUuid::createUuid());
        EXPECT_TRUE(pipeline->reserveSlot(held.last()));
    }
    EXPECT_FALSE(pipeline->reserveSlot(QUuid::createUuid())) << "the 21st asset";
    EXPECT_TRUE(pipeline->reserveSlot(held.first())) << "a holder keeps its slot";

    sources->levels = { { 256, level(256) }, { 512, level(512) } };
    // The two flags ask for thumbnails and for the proxy, in that order. Here only thumbnails are
    // wanted, and both cached levels are copied without a request to the cache.
    const auto staged = pipeline->stageNow(held.first(), image, true, false);
    EXPECT_EQ(staged.thumbTiers.size(), 2);
    ASSERT_TRUE(staged.thumb);
    EXPECT_TRUE(QFile::exists(*staged.thumb));
    EXPECT_FALSE(staged.emptyReason);

    pipeline->removeStaged({ Part::proxy(), Part::thumbTier(256) }, held.first());
    // The 512 level counts as the thumb part, so taking away the 256 tier leaves that one alone.
    EXPECT_EQ(pipeline->stagedParts(held.first()), QList<Part> { Part::thumb() }) << "parts never staged are no error";
    pipeline->removeStaged(AssetRenderPipeline::thumbnailParts(), held.first());
    // With its last part gone the asset has no list at all, rather than an empty one, and loses
    // its folder and its slot.
    EXPECT_FALSE(pipeline->stagedParts(held.first()));
    EXPECT_FALSE(QDir(pipeline->assetFolder(held.first())).exists());
    EXPECT_TRUE(pipeline->reserveSlot(QUuid::createUuid())) << "the freed slot";

    // Drops the 20 slots held now, 19 from the loop and the one just reserved, although none of
    // them has staged parts.
    pipeline->clearStaging();
    EXPECT_EQ(pipeline->slotCount(), 0);
    EXPECT_FALSE(QDir(pipeline->stagingRoot()).exists());
}

TEST_F(AssetRenderPipelineTest, StagingReasonsFollowTheCacheAndTheScheduler)
{
    const QUuid asset = QUuid::createUuid();
    // Three levels valid, the 512 one missing while the scheduler is busy: no reason, no thumb.
    sources->levels = { { 256, level(256) }, { 1024, level(1024) }, { 2048, level(2048) } };
    sources->busy = true;
    auto staged = pipeline->stageNow(asset, image, true, false);
    EXPECT_EQ(staged.thumbTiers.keys(), QList<int>({ 256, 1024, 2048 }));
    EXPECT_FALSE(staged.thumb);
    EXPECT_FALSE(staged.emptyReason);
    EXPECT_TRUE(staged.deferred) << "the 512 level waits for the scheduler";
    // One bit per level from the smallest up: 256 gives 1, 1024 gives 4 and 2048 gives 8, together
    // 13. The missing 512 level would add 2.
    EXPECT_EQ(pipeline->cachedTierMask(image), 13);

    // Nothing valid, undecodable; the proxy deferred too: both reasons, thumbnails first.
    sources->levels.clear();
    sources->undecodable = true;
    staged = pipeline->stageNow(asset, image, true, true);
    // The scheduler is still busy from above, which is why the proxy is put off while the
    // thumbnail fails for a reason of its own.
    EXPECT_EQ(staged.emptyReason, QStringLiteral("miniatura: file non decodificabile (memo della cache) · proxy: rinviato (memoria/temperatura/precache)"));
    EXPECT_TRUE(staged.deferred);

    // The cache makes the 512 level when asked; without it the reason says so.
    sources->undecodable = false;
    sources->busy = false;
    // The levels map is still empty, so the thumb can come only from the answer to the request.
    sources->requested = level(512);
    staged = pipeline->stageNow(asset, image, true, false);
    EXPECT_TRUE(staged.thumb);
    EXPECT_FALSE(staged.deferred);
    EXPECT_FALSE(staged.levelMissed);
    sources->requested.reset();
    staged = pipeline->stageNow(asset, image, true, false);
    EXPECT_EQ(staged.emptyReason, QStringLiteral("miniatura: la cache non e' riuscita a generare il livello 512 px"));
    // levelMissed and deferred are kept apart: the first means the cache was asked and gave
    // nothing, the second that the work was put off.
    EXPECT_TRUE(staged.levelMissed) << "an empty answer is worth asking again";
    EXPECT_FALSE(staged.deferred);
}

// The staging area emptied while a photo is prepared (the account evaluated again) takes what was
// staged with it: the preparation says so, keeps no slot, and nothing of it is sent.
TEST_F(AssetRenderPipelineTest, APreparationOverrunByAClearedStagingAreaStandsForNothing)
{
    sources->requested = level(512);
    sources->proxy = AssetRenderSources::ProxyRender { 4096, false };
    // Goes through the asynchronous stage() and blocks this thread until the result comes, so the
    // callback cannot depend on the main event loop. Each call uses a new asset with a slot
    // reserved beforehand, and the promise outlives the callback because the function waits for
    // it.
    const auto stage = [&](bool proxy) {
        std::promise<AssetRenderPipeline::Staged> done;
        auto staged = done.get_future();
        const QUuid asset = QUuid::createUuid();
        EXPECT_TRUE(pipeline->reserveSlot(asset));
        pipeline->stage(asset, image, true, proxy, [&](const AssetRenderPipeline::Staged &result) { done.set_value(result); });
        EXPECT_EQ(staged.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return staged.get();
    };

    // The undisturbed run comes first, as proof that the same sources do give a thumb and a proxy
    // when nothing clears the area.
    const auto whole = stage(true);
    EXPECT_FALSE(whole.cleared);
    EXPECT_TRUE(whole.thumb && whole.proxy);

    // Clears the area from inside the thumbnail request, so the cache's valid answer arrives after
    // the asset's slot and folder are gone.
    sources->whileMaking = [&] { pipeline->clearStaging(); };
    const auto overrun = stage(false);
    EXPECT_TRUE(overrun.cleared);
    EXPECT_FALSE(overrun.thumb) << "its file went with the staging area";
    EXPECT_FALSE(pipeline->stagedParts(overrun.assetID));
    EXPECT_FALSE(QDir(pipeline->assetFolder(overrun.assetID)).exists());
}

TEST_F(AssetRenderPipelineTest, ProxiesAreRenderedCountedAndQuarantined)
{
    const QUuid asset = QUuid::createUuid();
    sources->proxy = AssetRenderSources::ProxyRender { 4096, true };
    auto staged = pipeline->stageNow(asset, image, false, true);
    ASSERT_TRUE(staged.proxy);
    EXPECT_EQ(staged.proxyLongEdge, 4096);
    EXPECT_TRUE(staged.proxyIsHDR);
    EXPECT_EQ(pipeline->stagedParts(asset), QList<Part> { Part::proxy() });

    // Without a proxy the fake returns its error text, so each staging from here adds one failure:
    // the first makes one, the second two.
    sources->proxy.reset();
    staged = pipeline->stageNow(asset, image, false, true);
    EXPECT_FALSE(staged.proxyGaveUp) << "the first failure only counts";
    staged = pipeline->stageNow(asset, image, false, true);
    EXPECT_TRUE(staged.proxyGaveUp) << "the second quarantines";
    EXPECT_EQ(staged.emptyReason, QStringLiteral("proxy: ImageIO non decodifica questo formato"));

    // The list is matched against the standardized path, so the test has to put the image in that
    // form. A quarantined path gives up before rendering, and the failure count stays at two.
    sources->quarantined = { path::standardized(image) };
    staged = pipeline->stageNow(asset, image, false, true);
    EXPECT_TRUE(staged.proxyGaveUp);
    EXPECT_EQ(staged.emptyReason, QStringLiteral("proxy: in quarantena (render fallito o crashato con questa build)"));

    // A file deleted meanwhile is not counted against the renderer.
    sources->quarantined.clear();
    QFile::remove(image);
    staged = pipeline->stageNow(asset, image, false, true);
    // Still two after both the quarantined and the deleted file: neither stands for a new failed
    // render.
    EXPECT_EQ(sources->failures.size(), 2);
}

TEST_F(AssetRenderPipelineTest, TheSidecarCopyIsAPartOfTheSlot)
{
    const QUuid asset = QUuid::createUuid();
    const QString sidecar = dir.filePath(QStringLiteral("IMG_1.xmp"));
    writeRenderFile(sidecar);
    // The copy gets a fixed name inside the asset's folder, whatever the sidecar was called, and
    // is listed as a part like the others. A missing source gives an empty result.
    const auto copy = pipeline->stageSidecar(sidecar, asset);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->endsWith(QStringLiteral("/xmp.xmp")));
    EXPECT_EQ(pipeline->stagedParts(asset), QList<Part> { Part::xmp() });
    EXPECT_FALSE(pipeline->stageSidecar(dir.filePath(QStringLiteral("missing.xmp")), QUuid::createUuid()));
}

} // namespace
