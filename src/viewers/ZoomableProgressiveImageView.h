// An image view that fills in steps of growing size: its coordinator asks the level source for
// the image's 256, 512, 1024 and 2048 px levels in turn and shows each as it arrives, at least
// 0.1 s apart, so a small preview shows at once and sharper levels replace it. The view lets the
// user zoom (Ctrl with the wheel, Ctrl+= and Ctrl+-) and scroll; it keeps the picture fitted
// until the user zooms, and hands double-clicks to the host's action.
#pragma once

#include "viewers/FullscreenLoader.h"

#include <QtCore/QPointer>
#include <QtWidgets/QGraphicsView>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsPixmapItem;

namespace fq {

class ZoomableProgressiveImageView : public QGraphicsView
{
    Q_OBJECT
public:
    // Main thread. Fills the view level by level.
    class Coordinator
    {
    public:
        static inline const QList<int> levelOrder { 256, 512, 1024, 2048 };
        static constexpr int levelPauseMs = 100;

        Coordinator(std::shared_ptr<FullscreenLevelSource> source, std::function<void()> onDoubleClick);

        void handleDoubleClick();
        // Records the URL and starts at the smallest level. A chain started by an earlier call
        // stops at its next step.
        void loadProgressively(const QString &imageURL, ZoomableProgressiveImageView *imageView);

        std::function<void()> onDoubleClick;
        std::optional<QString> currentURL() const { return m_state->currentURL; }

    private:
        struct State {
            std::optional<QString> currentURL;
            quint64 generation = 0;
        };
        static void requestLevel(const std::shared_ptr<State> &state, std::shared_ptr<FullscreenLevelSource> source,
            const QString &url, quint64 generation, int position, QPointer<ZoomableProgressiveImageView> imageView);

        std::shared_ptr<FullscreenLevelSource> m_source;
        std::shared_ptr<State> m_state = std::make_shared<State>();
    };

    ZoomableProgressiveImageView(std::shared_ptr<FullscreenLevelSource> source, std::function<void()> onDoubleClick,
        QWidget *parent = nullptr);
    ~ZoomableProgressiveImageView() override;

    // Loads the image when the URL differs from the shown one.
    void setImageURL(const QString &imageURL);
    Coordinator &coordinator() { return m_coordinator; }

    // The shown level (the coordinator's step), placed at one point per pixel.
    void showLevel(const QImage &image);
    QSize shownLevelSize() const;
    int shownLevelCount() const { return m_shownLevels; }
    // Zoom relative to one scene pixel; fit follows the view's size until the user zooms.
    void zoomBy(double factor);
    void fitToView();
    bool isFitting() const { return m_fitting; }

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Coordinator m_coordinator;
    QGraphicsPixmapItem *m_item = nullptr;
    bool m_fitting = true;
    int m_shownLevels = 0;
};

} // namespace fq
