// The live preview of a hovered develop preset: after the pointer has rested on a presets menu
// entry for 0.15 s, the selected image is rendered with the preset's settings on a serial queue of
// its own and handed to the view that shows the image; a later highlight makes every earlier
// render stale. No file is written for a preview.
#pragma once

#include "develop/DevelopSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/hooks/HookSlots.h"

#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

// A view that can show a preview in place of the image's own picture. Main thread, except
// prepareHoverPreview, which runs on the center's render queue.
class PresetHoverPreviewSurface
{
public:
    virtual ~PresetHoverPreviewSurface();
    virtual std::optional<int> hoverPreviewPixelSize(const QString &imageURL) = 0;
    virtual void prepareHoverPreview(const QString &imageURL) = 0;
    virtual void showHoverPreview(const QImage &picture, const QString &imageURL) = 0;
    virtual void endHoverPreview() = 0;
};

class PresetHoverPreviewCenter
{
public:
    static constexpr int debounceMs = 150;
    using Renderer = std::function<std::optional<QImage>(const QString &imageURL,
        const RawDevelopClipboard::Payload &payload, int pixels)>;

    static PresetHoverPreviewCenter &shared();
    PresetHoverPreviewCenter();

    // Surfaces are held weakly; a later registration replaces the earlier one.
    void setFullscreen(const std::shared_ptr<PresetHoverPreviewSurface> &surface) { m_fullscreen = surface; }
    void setGrid(const std::shared_ptr<PresetHoverPreviewSurface> &surface) { m_grid = surface; }
    void unregister(const PresetHoverPreviewSurface *surface);

    // The selected image, and the develop render at a size; the application sets both.
    void setSelectedImageProvider(std::function<std::optional<QString>()> provider) { m_selectedImage = std::move(provider); }
    void setRenderer(Renderer renderer) { m_renderer = std::move(renderer); }
    HookSlots hookSlots() const
    {
        return { { QStringLiteral("selectedImage"), bool(m_selectedImage) },
            { QStringLiteral("renderer"), bool(m_renderer) } };
    }

    // Main thread: the preset file the menu highlights now (none for anything else), and the
    // menu closing.
    void highlight(const std::optional<QString> &presetURL);
    void endHover();

    quint64 generation() const;

private:
    quint64 bumpGeneration();
    void cancelPreview();
    void startPreview(const QString &presetURL);

    std::weak_ptr<PresetHoverPreviewSurface> m_fullscreen;
    std::weak_ptr<PresetHoverPreviewSurface> m_grid;
    DispatchQueue m_renderQueue;
    mutable std::mutex m_lock;
    quint64 m_generation = 0; // guarded by m_lock
    std::optional<DispatchWorkItem> m_debounceWork;
    std::optional<QString> m_highlighted;
    std::function<std::optional<QString>()> m_selectedImage;
    Renderer m_renderer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace fq
