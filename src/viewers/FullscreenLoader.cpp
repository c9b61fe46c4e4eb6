/*
 * Walks one image through the tier sizes as a chain of small steps. loadImage records the image as
 * current and starts loadTier at index 0; a picture found in memory goes to showTexture, one from
 * disk passes through uploadLevel first, and either path then queues loadTier for the next index.
 * The steps share one State, touched on the main thread, while callbacks hold it weakly and
 * compare their URL with currentURL before going on. When the indexes run out with nothing shown,
 * the placeholder ends the chain.
 */
#include "viewers/FullscreenLoader.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "utils/Log.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QColorSpace>

#include <chrono>

namespace fq {

FullscreenLevelSource::~FullscreenLevelSource() = default;

QImage FullscreenLevelSource::placeholder(const QString &, int)
{
    return {};
}

struct FullscreenLoader::State {
    std::shared_ptr<FullscreenLevelSource> source;
    std::function<void(const QImage &, const QString &)> show;
    std::function<void(const QString &)> status;
    // Doubles as the cancel signal: a step whose URL differs from this one returns without queuing
    // a successor.
    std::optional<QString> currentURL;
    // Sizes already handed to generateLevels for this image. They are left out of later batches,
    // so a generation that produced nothing is not started again and again.
    QSet<int> coalescedTierSizes;
    // Whether a tier of the current image reached the screen.
    bool shownAny = false;
};

namespace {

// Terminal colour escapes: memory hits are logged in green and disk work in orange, with reset at
// the end so the colour does not run on.
const QString green = QStringLiteral("\x1b[32m");
const QString orange = QStringLiteral("\x1b[38;5;208m");
const QString reset = QStringLiteral("\x1b[0m");

// Shown pixels travel as straight-alpha RGBA in sRGB, converted where they were decoded.
QImage prepared(QImage image)
{
    // An image without a valid colour space is left unconverted, so its values are shown as if
    // they were sRGB already.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

FullscreenLoader::FullscreenLoader(std::shared_ptr<FullscreenLevelSource> source,
    std::function<void(const QImage &, const QString &)> show, std::function<void(const QString &)> status)
    : m_state(std::make_shared<State>())
{
    m_state->source = std::move(source);
    m_state->show = std::move(show);
    m_state->status = std::move(status);
}

// Callbacks still queued hold weak pointers, so once the State is gone they find nothing to lock
// and do nothing.
FullscreenLoader::~FullscreenLoader() = default;

std::optional<QString> FullscreenLoader::currentURL() const
{
    return m_state->currentURL;
}

// Lines lacking one of the three markers are dropped here; the tier progress lines go to
// BufferedLogger directly and so bypass this filter.
void FullscreenLoader::log(const QString &message)
{
    if (!message.contains(QLatin1String("TOTAL NAVIGATION TIME")) && !message.contains(QStringLiteral("⚠️"))
        && !message.contains(QStringLiteral("❌")))
        return;
    const QString time = QLocale().toString(QTime::currentTime(), QStringLiteral("h:mm:ss.zzz ap"));
    BufferedLogger::shared().log(QStringLiteral("[%1] %2").arg(time, message));
}

void FullscreenLoader::loadImage(const QString &imageURL)
{
    // The per-image state is reset before any step is queued, because each step tests it.
    m_state->currentURL = imageURL;
    m_state->coalescedTierSizes.clear();
    m_state->shownAny = false;
    std::weak_ptr<State> weak = m_state;
    // Queued before loadTier queues any picture. By the time it runs another image may be current,
    // in which case the status is skipped.
    DispatchQueue::main().async([weak, imageURL] {
        auto state = weak.lock();
        if (state && state->currentURL == imageURL && state->status)
            state->status(QStringLiteral("Loading..."));
    });
    if (m_state->source)
        m_state->source->setPriorityImage(imageURL);
    loadTier(m_state, imageURL, 0);
}

void FullscreenLoader::loadTier(const std::shared_ptr<State> &state, const QString &url, int index)
{
    if (state->currentURL != url || !state->source)
        return;
    // Past the last tier. One tier shown is enough to skip the placeholder, even if the others
    // failed.
    if (index >= tiers.size()) {
        if (!state->shownAny)
            showPlaceholder(state, url);
        return;
    }
    const int px = tiers[index];
    std::weak_ptr<State> weak = state;
    // Only the 512 tier is looked up in memory. On a miss it falls through to requestLevel, since
    // batching below is also closed to it.
    if (px == 512) {
        if (std::optional<QImage> memory = state->source->preloaded(url, px)) {
            BufferedLogger::shared().log(green + QStringLiteral("⚡ RAM → %1px loaded from memory").arg(px) + reset);
            QImage image = prepared(*memory);
            DispatchQueue::main().async([weak, image, url, index] {
                if (auto locked = weak.lock())
                    showTexture(locked, image, QStringLiteral("RAM"), url, index);
            });
            return;
        }
    }
    // Collects the larger sizes, from this index on, that still have to be made. With neither 1024
    // nor 2048 valid on disk, index 1 gives a batch of both; with 1024 valid the batch is just
    // 2048, which is left to its own requestLevel.
    QList<int> batch;
    if (px != 512) {
        for (int each = index; each < tiers.size(); ++each) {
            const int size = tiers[each];
            if (size == 512 || state->coalescedTierSizes.contains(size) || state->source->shouldBypassCache(url)
                || state->source->isLevelValid(url, size))
                continue;
            batch.append(size);
        }
    }
    if (batch.size() >= 2) {
        QStringList sizes;
        for (int size : batch) {
            // Marked before generation starts: the completion re-enters loadTier at the same
            // index, finds these sizes excluded, gets an empty batch and goes on to request the
            // level.
            state->coalescedTierSizes.insert(size);
            sizes << QString::number(size);
        }
        BufferedLogger::shared().log(orange
            + QStringLiteral("💾 DISK → %1px in una sola passata (uno sviluppo, non %2)").arg(sizes.join(QLatin1Char('+'))).arg(batch.size())
            + reset);
        state->source->generateLevels(url, batch, [weak, url, index] {
            DispatchQueue::main().async([weak, url, index] {
                auto locked = weak.lock();
                if (locked && locked->currentURL == url)
                    loadTier(locked, url, index);
            });
        });
        return;
    }
    BufferedLogger::shared().log(orange + QStringLiteral("💾 DISK → Loading %1px from HEIF cache...").arg(px) + reset);
    // The completion may run on any thread, so the pixel conversion is done there and State is
    // touched only after the hop to the main thread.
    state->source->requestLevel(url, px, [weak, url, index](std::optional<QImage> image) {
        // Converted where it arrived; checked against the current image on the main thread only.
        std::optional<QImage> ready;
        if (image && !image->isNull())
            ready = prepared(std::move(*image));
        DispatchQueue::main().async([weak, ready = std::move(ready), url, index]() mutable {
            if (auto locked = weak.lock())
                uploadLevel(locked, std::move(ready), url, index);
        });
    });
}

void FullscreenLoader::uploadLevel(const std::shared_ptr<State> &state, std::optional<QImage> image, const QString &url, int index)
{
    if (state->currentURL != url)
        return;
    const int px = tiers[index];
    std::weak_ptr<State> weak = state;
    // A failed level does not end the chain: the next index is tried at once, without the pause
    // that follows a shown picture. After a failure at 2048 this reaches index 3, where the
    // placeholder is decided.
    auto next = [weak, url, index] {
        DispatchQueue::main().async([weak, url, index] {
            if (auto locked = weak.lock())
                loadTier(locked, url, index + 1);
        });
    };
    if (!image) {
        log(QStringLiteral("⚠️ Failed to load %1px").arg(px));
        next();
        return;
    }
    BufferedLogger::shared().log(
        orange + QStringLiteral("💾 DISK → %1px loaded (%2×%3)").arg(px).arg(image->width()).arg(image->height()) + reset);
    showTexture(state, *image, QStringLiteral("DISK"), url, index);
}

void FullscreenLoader::showTexture(const std::shared_ptr<State> &state, const QImage &image, const QString &source,
    const QString &url, int index)
{
    if (state->currentURL != url)
        return;
    // Set even when no show callback exists, as it records that a tier was obtained.
    state->shownAny = true;
    if (state->show)
        state->show(image, QStringLiteral("%1px (%2)").arg(tiers[index]).arg(source));
    std::weak_ptr<State> weak = state;
    // The pause leaves the main thread free between tiers, and a change of image during it makes
    // the queued step return early.
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(tierPauseMs), [weak, url, index] {
        if (auto locked = weak.lock())
            loadTier(locked, url, index + 1);
    });
}

void FullscreenLoader::showPlaceholder(const std::shared_ptr<State> &state, const QString &url)
{
    // Without this the viewer would say "Loading..." for good.
    log(QStringLiteral("⚠️ No level of %1 could be loaded — showing its placeholder").arg(path::lastComponent(url)));
    // The source is known to be set, because loadTier checked it before calling. The first tier
    // size, 512, is the size asked for.
    const QImage placeholder = state->source->placeholder(url, tiers.first());
    if (!placeholder.isNull() && state->show)
        state->show(prepared(placeholder), unreadableLabel);
    else if (state->status)
        state->status(unreadableLabel);
}

} // namespace fq
