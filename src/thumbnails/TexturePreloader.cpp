// The texture preloader; see TexturePreloader.h.
#include "thumbnails/TexturePreloader.h"

#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <condition_variable>
#include <limits>

namespace fq {

namespace {

// Keeps textures of the current folder in memory, copied from levels the level source already has
// cached. warmRAM starts a 256 px pass over the images, and its end starts a 512 px pass around
// the visible anchor; both run as short steps on a background queue. Texture hashes, byte count,
// folder index and anchor are changed on the serial m_cacheQueue, while the generation number that
// outdates older passes is under m_generationLock. When a count limit or the shared memory budget
// is exceeded, the textures farthest from the anchor go first.
double nowSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Every resolution but Tiny is labelled "512px". The label is also the key of m_evictionTally, so
// it must stay the same between calls.
QString labelOf(MultiResolutionCache::Resolution resolution)
{
    return resolution == MultiResolutionCache::Resolution::Tiny ? QStringLiteral("256px") : QStringLiteral("512px");
}

} // namespace

// One walk over the urls at one resolution, handed from step to step. A step touches it no more
// once it has scheduled the next one, so the counters need no lock.
struct TexturePreloader::Pass {
    QStringList urls;
    Resolution resolution = Resolution::Tiny;
    qint64 generation = 0;
    double start = 0;
    int success = 0;
    int skipped = 0;
    // Counts levels that were not cached and also textures refused because their image was
    // invalidated while loading.
    int notYetCached = 0;
    // The index of the last pause, so that the step resuming there goes on instead of pausing
    // again; -1 matches no index.
    int pausedAt = -1;
    std::function<void()> then;
};

// A step uses this object from start to end on a pass-queue thread: the destructor closes the gate
// and waits for the running one to finish.
struct TexturePreloader::StepGate {
    // Steps share ownership of the gate, so one that starts after the preloader is gone can still
    // lock it, find it closed and return.
    std::mutex lock;
    std::condition_variable idle;
    bool open = true;
    // Can exceed one: a step of an outdated pass may still be running when a newer pass starts.
    int running = 0;
};

TexturePreloader &TexturePreloader::shared()
{
    // Never deleted, so the destructor does not run at program exit.
    static TexturePreloader *preloader = new TexturePreloader(ThumbnailLevelSource::idle());
    return *preloader;
}

TexturePreloader::TexturePreloader(std::shared_ptr<ThumbnailLevelSource> levels, QObject *parent)
    : QObject(parent)
    , m_levels(std::move(levels))
    , m_cacheQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.texturepreloader"), QoS::UserInitiated))
    , m_passQueue(DispatchQueue::global(QoS::Background))
    , m_stepGate(std::make_shared<StepGate>())
{
    // The handler holds a weak reference, so a notification that arrives after m_alive was reset
    // does nothing.
    std::weak_ptr<bool> alive = m_alive;
    auto handler = [this, alive](const Notification &note) {
        const QString url = note.userInfo.value(userInfoKey::imageURL).toString();
        if (!alive.expired() && !url.isEmpty())
            invalidate(url);
    };
    auto &center = NotificationCenter::defaultCenter();
    m_observers << center.addObserver(notification::CacheInvalidated, nullptr, handler);
    m_observers << center.addObserver(QStringLiteral("ImageRotationChanged"), nullptr, handler);
    installShrinkHandler();
}

TexturePreloader::~TexturePreloader()
{
    // The order matters. First the sources of new work are cut off, then the generation is raised
    // so that a running step stops at its next check, and only then are the steps waited for. They
    // use m_cacheQueue, so that queue is drained after them. Destroying the preloader from within
    // a step would wait for itself.
    m_budget->setShrinkHandler(ThumbnailMemoryBudget::Holder::PreloadedTextures, {});
    for (const auto &token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    {
        std::lock_guard lock(m_generationLock);
        ++m_generation;
    }
    {
        std::unique_lock lock(m_stepGate->lock);
        m_stepGate->open = false;
        m_stepGate->idle.wait(lock, [this] { return m_stepGate->running == 0; });
    }
    m_alive.reset();
    // The queue is serial, so this empty block returns only when the earlier ones are done,
    // including those that use `this` without checking m_alive, such as the index rebuild in
    // warmRAM.
    m_cacheQueue.sync([] { });
    m_budget->report(ThumbnailMemoryBudget::Holder::PreloadedTextures, 0);
}

void TexturePreloader::setLevelSource(std::shared_ptr<ThumbnailLevelSource> levels)
{
    // A running step keeps the source it fetched at its start; the new one is used from the next
    // step on.
    std::lock_guard lock(m_generationLock);
    m_levels = std::move(levels);
}

void TexturePreloader::setMemoryBudget(ThumbnailMemoryBudget *budget)
{
    if (!budget || budget == m_budget)
        return;
    // The old budget is told 0 so that it no longer counts these textures. The pointer is swapped
    // on the cache queue because keepWithinBudget reads it there, and the last call applies the
    // new allowance at once and reports m_bytes to it. Calling this method from the cache queue
    // would deadlock in sync.
    m_budget->setShrinkHandler(ThumbnailMemoryBudget::Holder::PreloadedTextures, {});
    m_budget->report(ThumbnailMemoryBudget::Holder::PreloadedTextures, 0);
    m_cacheQueue.sync([this, budget] { m_budget = budget; });
    installShrinkHandler();
    m_cacheQueue.sync([this] { keepWithinBudget(); });
}

void TexturePreloader::installShrinkHandler()
{
    std::weak_ptr<bool> alive = m_alive;
    const DispatchQueue queue = m_cacheQueue;
    // The work is queued rather than done in the handler: the budget does not wait for the cache
    // queue, and keepWithinBudget does not call back into the budget from inside its own call.
    m_budget->setShrinkHandler(ThumbnailMemoryBudget::Holder::PreloadedTextures, [this, alive, queue] {
        queue.async([this, alive] {
            if (!alive.expired())
                keepWithinBudget();
        });
    });
}

std::shared_ptr<ThumbnailLevelSource> TexturePreloader::levels() const
{
    std::lock_guard lock(m_generationLock);
    return m_levels;
}

bool TexturePreloader::isCurrent(qint64 generation) const
{
    std::lock_guard lock(m_generationLock);
    return generation == m_generation;
}

QStringList TexturePreloader::centredWindow(const QStringList &urls, int anchor, int size)
{
    const int n = int(urls.size());
    const int a = std::clamp(anchor, 0, std::max(n - 1, 0));
    // The window is shifted, not shortened, at the end of the list. With 1000 urls, anchor 980 and
    // size 450, start is 755 and end is cut to 1000, so start moves back to 550 and 450 urls
    // remain. A list shorter than size is returned whole, and an empty one stays empty.
    int start = std::max(a - size / 2, 0);
    const int end = std::min(start + size, n);
    start = std::max(end - size, 0);
    return urls.mid(start, end - start);
}

int TexturePreloader::ceiling512() const
{
    // 100 visible tiles give 450, 200 give 600 and 300 give 800. Call it on the cache queue, where
    // m_visibleTileCount is written.
    return std::min(std::max(m_visibleTileCount * 3, 450), 800);
}

void TexturePreloader::warmRAM(const QStringList &urls, const QString &folder)
{
    const double start = nowSeconds();
    const bool sameFolder = m_hasFolder && m_currentFolder == folder;
    qint64 generation = 0;
    {
        std::lock_guard lock(m_generationLock);
        // Test and claim happen under one lock, so a pass that is just ending either clears the
        // flag before this or finds a newer generation and leaves it alone.
        if (sameFolder && m_preloadRunning) {
            BufferedLogger::shared().log(QStringLiteral("   [PRELOADER] rescan of %1 — pass already running, not restarting")
                    .arg(path::lastComponent(folder)));
            return;
        }
        generation = ++m_generation;
        m_preloadRunning = true;
    }
    // Another pass over the same folder keeps its textures, which the steps then count as skipped.
    if (!sameFolder) {
        clearCache();
        m_currentFolder = folder;
        m_hasFolder = true;
    }
    // Queued before the first step is scheduled, so the index is in place when a step evicts by
    // distance.
    m_cacheQueue.async([this, urls] {
        m_folderIndex.clear();
        for (int i = 0; i < urls.size(); ++i)
            m_folderIndex.insert(urls[i], i);
    });
    BufferedLogger::shared().log(QStringLiteral("🚀 [PRELOADER] Warming RAM for folder: %1").arg(path::lastComponent(folder)));
    BufferedLogger::shared().log(QStringLiteral("   Images: %1 (cached levels only — generation is the scheduler's job)").arg(urls.size()));
    m_total = int(urls.size());
    m_preloaded256 = 0;
    m_preloaded512 = 0;
    m_isPreloading = true;
    Q_EMIT progressChanged();

    std::weak_ptr<bool> alive = m_alive;
    auto first = std::make_shared<Pass>();
    first->urls = urls;
    first->resolution = Resolution::Tiny;
    first->generation = generation;
    first->start = start;
    first->then = [this, alive, urls, generation, start] {
        if (alive.expired())
            return;
        // Read when the 256 px pass ends, so the window follows where the user has scrolled by
        // then.
        const auto [ceiling, anchor] = m_cacheQueue.sync([this] { return std::make_pair(ceiling512(), m_visibleAnchor); });
        auto second = std::make_shared<Pass>();
        // Loading more than the ceiling would only make evictIfNeeded drop textures again. With
        // 2000 images, anchor 1000 and ceiling 450, the urls 775 to 1224 are taken.
        second->urls = ceiling < urls.size() ? centredWindow(urls, anchor, ceiling) : urls;
        second->resolution = Resolution::Small;
        second->generation = generation;
        second->start = start;
        second->then = [this, alive, generation] {
            if (alive.expired())
                return;
            {
                std::lock_guard lock(m_generationLock);
                // A newer warmRAM has set m_preloadRunning for itself, and an outdated pass must
                // not clear it.
                if (m_generation != generation)
                    return;
                m_preloadRunning = false;
            }
            QPointer<TexturePreloader> self(this);
            DispatchQueue::main().async([self] {
                if (!self)
                    return;
                self->m_isPreloading = false;
                Q_EMIT self->progressChanged();
            });
        };
        scheduleStep(second, 0);
    };
    scheduleStep(first, 0);
}

void TexturePreloader::scheduleStep(std::shared_ptr<Pass> pass, int index, std::optional<double> delay)
{
    auto step = [this, gate = m_stepGate, pass = std::move(pass), index] {
        {
            std::lock_guard lock(gate->lock);
            if (!gate->open)
                return;
            ++gate->running;
        }
        // Runs outside the gate's lock, so other steps can enter. The destructor waits while
        // running is above zero, which keeps `this` valid throughout the call.
        runStep(pass, index);
        std::lock_guard lock(gate->lock);
        if (--gate->running == 0)
            gate->idle.notify_all();
    };
    if (delay)
        m_passQueue.asyncAfter(Clock::fromSeconds(*delay), std::move(step));
    else
        m_passQueue.async(std::move(step));
}

void TexturePreloader::bumpPublished(Resolution resolution)
{
    // The published counters change on the main queue; a block that arrives after destruction
    // finds a null pointer. Textures already resident are counted as well as new ones.
    QPointer<TexturePreloader> self(this);
    DispatchQueue::main().async([self, resolution] {
        if (!self)
            return;
        if (resolution == Resolution::Tiny)
            ++self->m_preloaded256;
        else
            ++self->m_preloaded512;
        Q_EMIT self->progressChanged();
    });
}

void TexturePreloader::runStep(std::shared_ptr<Pass> pass, int index)
{
    const QString label = labelOf(pass->resolution);
    // Fetched once per step, so the source stays alive until the step ends even if setLevelSource
    // replaces it.
    const auto source = levels();
    for (; index < pass->urls.size(); ++index) {
        if (!isCurrent(pass->generation)) {
            BufferedLogger::shared().log(QStringLiteral("⚠️ [PRELOADER] %1 pass dropped after %2 textures").arg(label).arg(pass->success));
            endPass(pass, true);
            return;
        }
        const QString url = pass->urls[index];
        const bool cached = m_cacheQueue.sync([&] {
            return (pass->resolution == Resolution::Tiny ? m_cache256 : m_cache512).contains(url);
        });
        // Comes before the pause below, so resident textures cost no delay.
        if (cached) {
            ++pass->skipped;
            bumpPublished(pass->resolution);
            continue;
        }
        // Yields for 0.25 s at every eighth index: 0 to 7 are handled, then the step ends and a
        // new one resumes at 8. If url 8 is already resident, the next pause is at 16.
        if (index > 0 && index % 8 == 0 && pass->pausedAt != index) {
            pass->pausedAt = index;
            scheduleStep(pass, index, 0.25);
            return;
        }
        // Taken before loading, to recognise an invalidation during it. If the serial is 4 here
        // and the image is invalidated meanwhile, m_invalidatedAt holds 5 and the texture is
        // refused; an earlier invalidation holds at most 4 and does not matter.
        const qint64 startSerial = m_cacheQueue.sync([this] { return m_invalidationSerial; });
        QImage texture = source->cachedImage(url, pass->resolution);
        if (texture.isNull()) {
            ++pass->notYetCached;
            continue;
        }
        // Converted before entering the cache queue, so that queue is not held up. At 4 bytes per
        // pixel, a 512 × 512 texture takes 1 MiB.
        texture = texture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        const bool stored = m_cacheQueue.sync([&] {
            // Invalidated while it loaded: these may be pre-edit pixels.
            if (m_invalidatedAt.value(url, 0) > startSerial)
                return false;
            // Insertion, eviction and budget check share one block, so no other block on the queue
            // sees them half done. The new texture may itself be evicted here if it is the
            // farthest.
            if (pass->resolution == Resolution::Tiny) {
                insertTexture(m_cache256, url, texture);
                evictIfNeeded(m_cache256, Limit256, label);
            } else {
                insertTexture(m_cache512, url, texture);
                evictIfNeeded(m_cache512, ceiling512(), label);
            }
            keepWithinBudget();
            return true;
        });
        if (!stored) {
            ++pass->notYetCached;
            continue;
        }
        ++pass->success;
        bumpPublished(pass->resolution);
        if ((index + 1) % 20 == 0)
            BufferedLogger::shared().log(QStringLiteral("   %1 Progress: %2/%3").arg(label).arg(index + 1).arg(pass->urls.size()));
    }
    // Both passes carry the start time of warmRAM, so the time logged for 512px includes the 256px
    // pass.
    BufferedLogger::shared().log(QString::asprintf("✅ [PRELOADER] %s complete in %.2fs", qUtf8Printable(label), nowSeconds() - pass->start));
    BufferedLogger::shared().log(QStringLiteral("   Success: %1, Skipped: %2, Not yet cached: %3, Failed: 0")
            .arg(pass->success).arg(pass->skipped).arg(pass->notYetCached));
    const int size = m_cacheQueue.sync([&] {
        return int((pass->resolution == Resolution::Tiny ? m_cache256 : m_cache512).size());
    });
    BufferedLogger::shared().log(QStringLiteral("   %1 cache: %2 textures in RAM").arg(label).arg(size));
    endPass(pass, false);
}

void TexturePreloader::endPass(const std::shared_ptr<Pass> &pass, bool)
{
    // A dropped pass runs `then` too: the outdated 256 px pass still schedules its 512 px pass,
    // which stops at its first generation check, and the last `then` returns without touching
    // m_preloadRunning.
    if (pass->then)
        pass->then();
}

qint64 TexturePreloader::distanceFromAnchor(const QString &url) const
{
    const auto index = m_folderIndex.constFind(url);
    // An image outside the current folder list counts as farthest, so it is evicted first.
    return index == m_folderIndex.cend() ? std::numeric_limits<qint64>::max()
                                         : std::abs(qint64(*index) - m_visibleAnchor);
}

void TexturePreloader::insertTexture(QHash<QString, QImage> &cache, const QString &url, const QImage &texture)
{
    // Removing first subtracts the bytes of a replaced texture, which keeps m_bytes equal to the
    // sum over both hashes.
    removeTexture(cache, url);
    cache.insert(url, texture);
    m_bytes += texture.sizeInBytes();
}

void TexturePreloader::removeTexture(QHash<QString, QImage> &cache, const QString &url)
{
    const auto it = cache.constFind(url);
    if (it == cache.cend())
        return;
    m_bytes -= it->sizeInBytes();
    cache.erase(it);
}

void TexturePreloader::noteEvicted(const QString &label, int evicted, int resident, int limit)
{
    if (evicted < 1)
        return;
    m_evictionTally[label] += evicted;
    const double now = nowSeconds();
    // At most one line per second for both labels together. Evictions in between stay in the
    // tally: 3 just after a line and 5 more a second later are logged as 8.
    if (now - m_lastEvictionLog >= 1.0) {
        m_lastEvictionLog = now;
        const int n = m_evictionTally.value(label);
        m_evictionTally[label] = 0;
        BufferedLogger::shared().log(QStringLiteral("🪟 [PRELOADER] %1: %2 texture lontane sfrattate — %3/%4 residenti")
                .arg(label).arg(n).arg(resident).arg(limit));
    }
}

void TexturePreloader::evictIfNeeded(QHash<QString, QImage> &cache, int limit, const QString &label)
{
    if (cache.size() <= limit)
        return;
    // Going 10% below the limit avoids sorting at every insertion. With limit 800 the target is
    // 720, so the 801st texture evicts 81 and the next 80 insertions evict none.
    const int target = std::max(int(limit * 0.9), 1);
    std::vector<std::pair<qint64, QString>> order;
    order.reserve(cache.size());
    // The keys are copied because the loop below erases from the hash.
    for (auto it = cache.cbegin(); it != cache.cend(); ++it)
        order.emplace_back(distanceFromAnchor(it.key()), it.key());
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    int evicted = 0;
    for (const auto &[distance, url] : order) {
        if (cache.size() <= target)
            break;
        removeTexture(cache, url);
        ++evicted;
    }
    noteEvicted(label, evicted, int(cache.size()), limit);
}

void TexturePreloader::keepWithinBudget()
{
    using Holder = ThumbnailMemoryBudget::Holder;
    // Call it on the cache queue: it reads and changes both hashes and m_bytes.
    const qint64 allowance = m_budget->allowance(Holder::PreloadedTextures);
    if (m_bytes > allowance) {
        // Both sizes of the farthest images first, the 512 one before the 256 one.
        struct Candidate {
            qint64 distance;
            bool small;
            QString url;
        };
        std::vector<Candidate> order;
        order.reserve(m_cache256.size() + m_cache512.size());
        for (auto it = m_cache512.cbegin(); it != m_cache512.cend(); ++it)
            order.push_back({ distanceFromAnchor(it.key()), true, it.key() });
        for (auto it = m_cache256.cbegin(); it != m_cache256.cend(); ++it)
            order.push_back({ distanceFromAnchor(it.key()), false, it.key() });
        std::sort(order.begin(), order.end(), [](const Candidate &a, const Candidate &b) {
            return a.distance != b.distance ? a.distance > b.distance : a.small > b.small;
        });
        // Dividing first keeps the product from overflowing for a very large allowance; one below
        // 10 bytes gives 0 and empties both caches.
        const qint64 target = allowance / 10 * 9;
        int evicted256 = 0;
        int evicted512 = 0;
        for (const Candidate &c : order) {
            if (m_bytes <= target)
                break;
            removeTexture(c.small ? m_cache512 : m_cache256, c.url);
            ++(c.small ? evicted512 : evicted256);
        }
        noteEvicted(labelOf(Resolution::Tiny), evicted256, int(m_cache256.size()), Limit256);
        noteEvicted(labelOf(Resolution::Small), evicted512, int(m_cache512.size()), ceiling512());
    }
    // Reported even when nothing was evicted, so the budget learns of each insertion.
    m_budget->report(Holder::PreloadedTextures, m_bytes);
}

void TexturePreloader::clearCache()
{
    // Waits for the block, so the old textures are gone before warmRAM goes on to queue the new
    // index. Calling it from the cache queue would deadlock.
    const auto [n256, n512] = m_cacheQueue.sync([this] {
        const auto counts = std::make_pair(int(m_cache256.size()), int(m_cache512.size()));
        m_cache256.clear();
        m_cache512.clear();
        m_bytes = 0;
        m_budget->report(ThumbnailMemoryBudget::Holder::PreloadedTextures, 0);
        return counts;
    });
    m_preloaded256 = 0;
    m_preloaded512 = 0;
    m_total = 0;
    Q_EMIT progressChanged();
    BufferedLogger::shared().log(QStringLiteral("🗑️ [PRELOADER] Cache cleared (%1 @ 256px + %2 @ 512px)").arg(n256).arg(n512));
}

void TexturePreloader::noteVisibleTiles(int count, int anchor)
{
    std::weak_ptr<bool> alive = m_alive;
    m_cacheQueue.async([this, alive, count, anchor] {
        if (alive.expired())
            return;
        // The count only grows, so ceiling512 never falls: 200 tiles and later 100 still give 600.
        // The anchor is simply the latest.
        m_visibleTileCount = std::max(m_visibleTileCount, count);
        m_visibleAnchor = anchor;
    });
}

void TexturePreloader::invalidate(const QString &url)
{
    std::weak_ptr<bool> alive = m_alive;
    m_cacheQueue.async([this, alive, url] {
        if (alive.expired())
            return;
        removeTexture(m_cache256, url);
        removeTexture(m_cache512, url);
        // Recorded even when no texture was resident, because a step may be loading this image
        // right now.
        m_invalidatedAt.insert(url, ++m_invalidationSerial);
        m_budget->report(ThumbnailMemoryBudget::Holder::PreloadedTextures, m_bytes);
    });
}

std::optional<QImage> TexturePreloader::cachedTexture(const QString &url, Resolution resolution) const
{
    const QHash<QString, QImage> &cache = resolution == Resolution::Tiny ? m_cache256 : m_cache512;
    const auto it = cache.constFind(url);
    if (it == cache.cend())
        return std::nullopt;
    // The copy shares its pixels with the cached image and stays valid after an eviction.
    return *it;
}

QPair<int, qint64> TexturePreloader::residentTextures(Resolution resolution) const
{
    return m_cacheQueue.sync([&] {
        const QHash<QString, QImage> &cache = resolution == Resolution::Tiny ? m_cache256 : m_cache512;
        // Summed here because m_bytes covers both sizes together.
        qint64 bytes = 0;
        for (const QImage &image : cache)
            bytes += image.sizeInBytes();
        return QPair<int, qint64>(int(cache.size()), bytes);
    });
}

} // namespace fq
