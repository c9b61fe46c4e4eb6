// The editor view's staged loading: a cached render, the embedded JPEG, the half-size and the
// full-size decode, each run on the view's serial decode queue and handed to the main thread,
// which alone decides what is shown and which status text wins. Every load bumps an atomic
// generation; results of an older generation are dropped whatever their timing.
#pragma once

#include "editor/RawDecodeSources.h"
#include "editor/RawEditEnvironment.h"
#include "editor/RawWorkingImages.h"

#include <QtCore/QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace fq {

// Which decoder family the view uses: the raw bridge (with cached render, embedded preview and
// the Denoise path), or LibRaw's own processing alone (the second editor variant).
enum class RawDecodeEngine { Bridge, LibRaw };

// The view side of the hand-overs; main thread.
class RawDecodeClient
{
public:
    virtual ~RawDecodeClient() = default;
    virtual RawWorkingImages &workingImages() = 0;
    // A derived raster to adopt (orientation, straighten and crop already applied).
    virtual void adoptDerived(RawDerivedImages derived, bool full, const QString &cameraLine) = 0;
    virtual void adoptScopeSource(const FQImage &image) = 0;
    virtual void setStatus(const QString &text) = 0;
    virtual void setNeedsRender() = 0;
};

class RawDecodeStages
{
public:
    // geometry answers the current framing from any thread (the view keeps a locked copy).
    RawDecodeStages(RawDecodeEngine engine, std::shared_ptr<RawDecodeSources> sources,
        RawExecutor decodeQueue, RawExecutor mainQueue, std::function<RawGeometry()> geometry,
        QString logClassName);
    ~RawDecodeStages();
    RawDecodeStages(const RawDecodeStages &) = delete;
    RawDecodeStages &operator=(const RawDecodeStages &) = delete;

    void setClient(RawDecodeClient *client) { m_shared->client = client; }

    uint64_t generation() const { return m_shared->generation.load(std::memory_order_acquire); }
    // A new load or a Denoise change: everything started before is dropped.
    uint64_t bumpGeneration() { return m_shared->generation.fetch_add(1) + 1; }

    // Queues the stages for the current generation. source is the file decoded (the preview
    // source when there is one). A display image already shown (a Denoise re-decode) skips the
    // quick previews: decided here on the main thread, never read from the decode queue.
    void start(const QString &imagePath, const QString &source, bool usePreviewSource, bool denoise,
        bool hasDisplayImage);

    // The work queue everything of the view that must follow the stages runs on.
    const RawExecutor &decodeQueue() const { return m_decode; }
    const RawExecutor &mainQueue() const { return m_main; }

    // Status texts of loading.
    static QString statusDevelopingPreview(RawDecodeEngine engine);
    static QString statusDevelopingFullRes(RawDecodeEngine engine);

private:
    // Everything a queued stage reads; stages hold it, so it outlives a view closed meanwhile.
    // client is read and cleared on the main thread only; the destructor also bumps the
    // generation, so stages still queued stop at their first check.
    struct Shared {
        std::atomic<uint64_t> generation { 0 };
        RawDecodeClient *client = nullptr;
        RawDecodeEngine engine = RawDecodeEngine::Bridge;
        std::shared_ptr<RawDecodeSources> sources;
        RawExecutor main;
        std::function<RawGeometry()> geometry;
        QString logClass;
        bool current(uint64_t g) const { return generation.load(std::memory_order_acquire) == g; }
    };
    using SharedPtr = std::shared_ptr<Shared>;

    static void post(const SharedPtr &s, uint64_t g, std::function<void(RawDecodeClient &)> action);
    static void postStatus(const SharedPtr &s, uint64_t g, const QString &text);
    static void postRaster(
        const SharedPtr &s, uint64_t g, std::optional<RawDecodedRaster> raster, bool full);
    static void postFullFailure(
        const SharedPtr &s, uint64_t g, const QString &withRaster, const QString &withoutRaster);
    static void runEmbeddedStage(
        const SharedPtr &s, uint64_t g, const QString &source, int maxLongEdge);
    static void runRawStage(const SharedPtr &s, uint64_t g, const QString &source, bool denoise);
    static void runLibRawStage(const SharedPtr &s, uint64_t g, const QString &source);

    RawExecutor m_decode;
    RawExecutor m_main;
    SharedPtr m_shared;
};

} // namespace fq
