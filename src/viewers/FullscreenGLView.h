// The full-screen viewer of one image: a GL view drawing the image fitted, zoomed and panned, its
// progressive loading from the preloader and the level cache, and the commands on the shown image
// (rating, colour label and rotation from its context menu, all undoable; the host's zoom
// commands).
#pragma once

#include "platform/notifications/NotificationCenter.h"
#include "viewers/FullscreenInputView.h"
#include "viewers/FullscreenLoader.h"
#include "viewers/FullscreenRenderer.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace fq {

class FullscreenGLView : public QWidget, private FullscreenInputView::Handler
{
    Q_OBJECT
public:
    // Observes "RotateImage" on the main queue for as long as it lives and hands the viewer
    // +1 quarter turn for "clockwise", -1 for "counterclockwise".
    class Coordinator
    {
    public:
        explicit Coordinator(std::function<void(int quarterTurns)> rotate);
        ~Coordinator();
        Coordinator(const Coordinator &) = delete;
        Coordinator &operator=(const Coordinator &) = delete;

    private:
        NotificationCenter::ObserverToken m_token;
    };

    FullscreenGLView(const QString &imageURL, std::shared_ptr<FullscreenLevelSource> source, QWidget *parent = nullptr);
    ~FullscreenGLView() override;

    // Whether this display can draw the viewer at all (an OpenGL 3.3 core context for widgets);
    // asked once.
    static bool isSupported();

    // The host's state: zoom 1 is fit; the resolution line is "Loading..." or the level shown.
    double zoomScale() const { return m_zoomScale; }
    void setZoomScale(double scale);
    QString currentResolution() const { return m_currentResolution; }
    // Shows another image (the host normally makes a new view per image).
    void setImageURL(const QString &imageURL);
    std::optional<QString> currentURL() const { return m_loader.currentURL(); }

    FullscreenRenderer *renderer() override { return &m_renderer; }
    FullscreenInputView *inputView() const { return m_view; }
    void syncZoomState() override;
    void handleKey(QKeyEvent *event) override;
    QMenu *contextMenu() override;
    void handleCameraCommand(const QString &command);

    // The writes of the context menu, on a background queue inside one undo transaction each.
    void setRating(int rating);
    void setColorLabel(const std::optional<QString> &label);

    // The preset hover preview of the shown image, drawn in place of its level.
    std::optional<int> hoverPreviewPixelSize(const QString &imageURL) const;
    void showHoverPreview(const QString &imageURL, const QImage &image);
    void endHoverPreview();

signals:
    void zoomScaleChanged(double scale);
    void currentResolutionChanged(const QString &text);

private:
    void loadImage(const QString &imageURL);
    void rotateShownImage(const QString &imageURL, int step);

    std::shared_ptr<FullscreenLevelSource> m_source;
    FullscreenRenderer m_renderer;
    FullscreenLoader m_loader;
    FullscreenInputView *m_view = nullptr;
    double m_zoomScale = 1.0;
    QString m_currentResolution;
    int m_cachedRating = 0;
    std::optional<QString> m_cachedRatingURL;
    std::unique_ptr<Coordinator> m_rotation;
    std::shared_ptr<class PresetHoverPreviewSurface> m_hoverSurface;
    QList<NotificationCenter::ObserverToken> m_tokens;
};

} // namespace fq
