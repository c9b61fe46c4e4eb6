/*
 * Turns menu highlights into a picture in four steps: highlight starts a delay, startPreview picks
 * a surface and size on the main thread, the render queue reads the preset and renders it, and the
 * main queue shows the result. A generation number ties the steps together: a new highlight or a
 * cancel raises it, and a job whose token no longer matches gives up. The counter has a lock
 * because the render queue reads it as well.
 */
#include "commands/PresetHoverPreview.h"

#include "develop/DevelopPresets.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "utils/Log.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <chrono>

namespace fq {

PresetHoverPreviewSurface::~PresetHoverPreviewSurface() = default;

PresetHoverPreviewCenter &PresetHoverPreviewCenter::shared()
{
    // Made on first use and never deleted; its hook slots are registered once, along with it.
    static PresetHoverPreviewCenter *center = [] {
        auto *made = new PresetHoverPreviewCenter;
        hookRegistry::addShared(QStringLiteral("presetHover"), *made);
        return made;
    }();
    return *center;
}

PresetHoverPreviewCenter::PresetHoverPreviewCenter()
    : m_renderQueue(DispatchQueue::serial(QStringLiteral("fenquill.preset-hover-preview"), QoS::UserInitiated))
{ }

quint64 PresetHoverPreviewCenter::generation() const
{
    std::lock_guard guard(m_lock);
    return m_generation;
}

quint64 PresetHoverPreviewCenter::bumpGeneration()
{
    std::lock_guard guard(m_lock);
    return ++m_generation;
}

void PresetHoverPreviewCenter::unregister(const PresetHoverPreviewSurface *surface)
{
    // Compares addresses, so a surface that has already been replaced can't remove its successor.
    if (m_fullscreen.lock().get() == surface)
        m_fullscreen.reset();
    if (m_grid.lock().get() == surface)
        m_grid.reset();
}

void PresetHoverPreviewCenter::highlight(const std::optional<QString> &presetURL)
{
    // A repeated report of the same entry neither restarts the delay nor disturbs a running
    // render.
    if (presetURL == m_highlighted)
        return;
    m_highlighted = presetURL;
    if (m_debounceWork) {
        m_debounceWork->cancel();
        m_debounceWork.reset();
    }
    if (!presetURL) {
        cancelPreview();
        return;
    }
    // Makes a running render stale at once instead of after the delay. The surface isn't told to
    // end its preview, so a picture already shown stays until the next one replaces it.
    bumpGeneration();
    std::weak_ptr<bool> alive = m_alive;
    const QString preset = *presetURL;
    m_debounceWork.emplace([this, alive, preset] {
        if (alive.lock())
            startPreview(preset);
    });
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(debounceMs), *m_debounceWork);
}

// Forgetting the highlight lets the same preset count as new when the menu opens again; otherwise
// highlight would return early.
void PresetHoverPreviewCenter::endHover()
{
    m_highlighted.reset();
    if (m_debounceWork) {
        m_debounceWork->cancel();
        m_debounceWork.reset();
    }
    cancelPreview();
}

void PresetHoverPreviewCenter::cancelPreview()
{
    // Raised before the surfaces are told, so a render finishing later can't bring the preview
    // back. Both surfaces are told, whether or not they showed one.
    bumpGeneration();
    if (auto surface = m_fullscreen.lock())
        surface->endHoverPreview();
    if (auto surface = m_grid.lock())
        surface->endHoverPreview();
}

void PresetHoverPreviewCenter::startPreview(const QString &presetURL)
{
    m_debounceWork.reset();
    const std::optional<QString> image = m_selectedImage ? m_selectedImage() : std::nullopt;
    if (!image)
        return;
    std::shared_ptr<PresetHoverPreviewSurface> target = m_fullscreen.lock();
    std::optional<int> size = target ? target->hoverPreviewPixelSize(*image) : std::nullopt;
    // The grid is asked when there is no fullscreen surface or it gives no size for this image.
    if (!size) {
        target = m_grid.lock();
        size = target ? target->hoverPreviewPixelSize(*image) : std::nullopt;
    }
    if (!size || !target)
        return;
    const quint64 token = bumpGeneration();
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<PresetHoverPreviewSurface> weakTarget = target;
    const int pixels = *size;
    const QString imageURL = *image;
    m_renderQueue.async([this, alive, weakTarget, token, imageURL, presetURL, pixels] {
        auto surface = weakTarget.lock();
        // The queue is serial, so jobs for presets passed over earlier may still be waiting; they
        // stop here, before any file is read.
        if (!alive.lock() || !surface || generation() != token)
            return;
        surface->prepareHoverPreview(imageURL);
        QFile file(presetURL);
        std::optional<RawDevelopPresets::StoredPreset> preset;
        if (file.open(QIODevice::ReadOnly))
            preset = RawDevelopPresets::StoredPreset::fromJSONBytes(file.readAll());
        if (!preset) {
            BufferedLogger::shared().log(QStringLiteral("⚠️ preset unreadable: ") + path::lastComponent(presetURL));
            return;
        }
        // Checked again because the highlight may have moved while the file was read, and the
        // render is the step worth saving.
        if (generation() != token || !m_renderer)
            return;
        QElapsedTimer timer;
        timer.start();
        std::optional<QImage> picture = m_renderer(imageURL, preset->payload, pixels);
        const qint64 elapsed = timer.elapsed();
        if (!picture)
            return;
        DispatchQueue::main().async([this, alive, weakTarget, token, imageURL, presetURL, pixels, elapsed,
                                        picture = std::move(*picture)] {
            auto surface = weakTarget.lock();
            // The last check runs on the main thread, where highlights also arrive, so no new
            // highlight can slip in between it and showing the picture.
            if (!alive.lock() || !surface || generation() != token)
                return;
            BufferedLogger::shared().log(QStringLiteral("👁 preset hover “%1” on %2 @%3px in %4 ms")
                                             .arg(path::deletingExtension(path::lastComponent(presetURL)),
                                                 path::lastComponent(imageURL), QString::number(pixels),
                                                 QString::number(elapsed)));
            surface->showHoverPreview(picture, imageURL);
        });
    });
}

} // namespace fq
