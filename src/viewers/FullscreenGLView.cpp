/*
 * Hosts the GL view of the full-screen viewer and joins the level loader, the renderer, the source
 * and the app's notifications. loadImage() resets the renderer's zoom and pan and starts the
 * loader, whose callbacks set the texture and publish the resolution label. Turns go through the
 * renderer, which is given a callback that passes them to the source; a posted
 * ImageRotationChanged then leads to a reload. Ratings and colour labels are written on a worker
 * inside an undo transaction. The viewer's own state is changed on the main thread.
 */
#include "viewers/FullscreenGLView.h"

#include "commands/PresetHoverPreview.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "utils/Log.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPRatingService.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QOpenGLContext>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <variant>

namespace fq {

// --- rotation observer ---

FullscreenGLView::Coordinator::Coordinator(std::function<void(int quarterTurns)> rotate)
{
    // Removal on the main thread is exact, so `rotate` never runs after the destructor.
    m_token = NotificationCenter::defaultCenter().addObserver(notification::RotateImage, nullptr,
        DispatchQueue::main(), [rotate = std::move(rotate)](const Notification &note) {
            // A clockwise quarter turn counts as 1 and a counterclockwise one as -1. A missing
            // direction reads as an empty string and, like an unknown one, turns nothing.
            const QString direction = note.userInfo.value(userInfoKey::direction).toString();
            if (direction == QLatin1String("clockwise"))
                rotate(1);
            else if (direction == QLatin1String("counterclockwise"))
                rotate(-1);
        });
}

FullscreenGLView::Coordinator::~Coordinator()
{
    NotificationCenter::defaultCenter().removeObserver(m_token);
}

// --- viewer ---

namespace {

QString failureText(const XMPRatingFailure &failure)
{
    if (const auto *error = std::get_if<XMPWriteError>(&failure))
        return error->description();
    return std::get<XMPRatingError>(failure) == XMPRatingError::InvalidRating ? QStringLiteral("invalid rating")
                                                                                 : QStringLiteral("failed to write");
}

// Runs the write with a new transaction of the action installed on this thread, then finishes it.
template <typename Body> void inTransaction(const QString &actionName, Body &&body)
{
    // The transaction spans the whole body, so what it writes falls under one action name. A body
    // that returns early after a failed write still reaches finish().
    SidecarUndoHook::Transaction transaction = SidecarUndoHook::makeTransaction(actionName);
    SidecarUndoHook::withTransaction(transaction, std::forward<Body>(body));
    if (transaction)
        transaction->finish();
}

// The viewer as the preset hover preview sees it.
class FullscreenHoverSurface : public PresetHoverPreviewSurface
{
public:
    // The view is held through a QPointer, so a surface that outlives it answers with no size and
    // ignores the other calls.
    explicit FullscreenHoverSurface(FullscreenGLView *view)
        : m_view(view)
    { }
    std::optional<int> hoverPreviewPixelSize(const QString &imageURL) override
    {
        return m_view ? m_view->hoverPreviewPixelSize(imageURL) : std::nullopt;
    }
    void prepareHoverPreview(const QString &) override { }
    void showHoverPreview(const QImage &picture, const QString &imageURL) override
    {
        if (m_view)
            m_view->showHoverPreview(imageURL, picture);
    }
    void endHoverPreview() override
    {
        if (m_view)
            m_view->endHoverPreview();
    }

private:
    QPointer<FullscreenGLView> m_view;
};

} // namespace

// The loader's callbacks use m_view, which is created only in the body, so nothing may be loaded
// before that. m_source has to be declared ahead of m_loader, because members are initialised in
// the order of their declaration and the loader is built from it.
FullscreenGLView::FullscreenGLView(const QString &imageURL, std::shared_ptr<FullscreenLevelSource> source, QWidget *parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_loader(
          m_source,
          [this](const QImage &image, const QString &label) {
              m_renderer.setTexture(image);
              m_view->update();
              m_currentResolution = label;
              emit currentResolutionChanged(label);
          },
          [this](const QString &status) {
              // Zoom changes made directly in the renderer, such as the reset in loadImage(), are
              // announced here too.
              syncZoomState();
              m_currentResolution = status;
              emit currentResolutionChanged(status);
          })
{
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new FullscreenInputView(this, this);
    layout->addWidget(m_view);
    // Focus given to the viewer goes on to the GL view.
    setFocusProxy(m_view);

    m_renderer.setRotator([this](const QString &url, int step) { rotateShownImage(url, step); });
    // The delayed reload below is not tied to an observer token and can come due after the viewer
    // is gone, so the handlers reach it through a QPointer.
    QPointer<FullscreenGLView> weak(this);
    m_rotation = std::make_unique<Coordinator>([weak](int turns) {
        // Only the viewer of the active window turns its image.
        if (weak && weak->window() && weak->window()->isActiveWindow())
            weak->m_renderer.rotate(turns);
    });
    NotificationCenter &center = NotificationCenter::defaultCenter();
    m_tokens << center.addObserver(notification::FQFullscreenCameraCommand, nullptr, DispatchQueue::main(),
        [weak](const Notification &note) {
            if (weak)
                weak->handleCameraCommand(note.userInfo.value(QString(userInfoKey::command)).toString());
        });
    m_tokens << center.addObserver(notification::ImageRotationChanged, nullptr, DispatchQueue::main(),
        [weak](const Notification &note) {
            const QString url = note.userInfo.value(QString(userInfoKey::imageURL)).toString();
            if (!weak || weak->currentURL() != url)
                return;
            DispatchQueue::main().asyncAfter(std::chrono::milliseconds(100), [weak, url] {
                if (weak)
                    weak->loadImage(url);
            });
        });
    m_tokens << center.addObserver(notification::XMPRatingChanged, nullptr, DispatchQueue::main(),
        [weak](const Notification &note) {
            // A rating written elsewhere is read again at the next menu.
            if (weak && weak->m_cachedRatingURL == note.userInfo.value(QString(userInfoKey::imageURL)).toString())
                weak->m_cachedRatingURL.reset();
        });
    m_hoverSurface = std::make_shared<FullscreenHoverSurface>(this);
    PresetHoverPreviewCenter::shared().setFullscreen(m_hoverSurface);
    // Comes last, since it needs the GL view, the renderer's rotator and the observers in place.
    loadImage(imageURL);
}

// The answer is worked out once and kept for the life of the process, so the first call has to
// come after the application object exists. The platform name is tested first, which spares the
// offscreen and minimal platforms the trial context.
bool FullscreenGLView::isSupported()
{
    static const bool supported = [] {
        // The offscreen and minimal platforms have no GL surfaces for widgets.
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
            return false;
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        QOpenGLContext context;
        context.setFormat(format);
        // A created context may have another version than the one asked for, so the real one is
        // compared, major number first: 4.1 passes, 3.2 does not.
        return context.create() && context.format().version() >= qMakePair(3, 3);
    }();
    return supported;
}

FullscreenGLView::~FullscreenGLView()
{
    // Done while the view is still whole, ahead of the teardown below.
    PresetHoverPreviewCenter::shared().unregister(m_hoverSurface.get());
    // The GL view releases the renderer's GL objects with its context current, before the
    // renderer goes.
    delete m_view;
    // Deleting a child widget also takes it out of its parent, so the QWidget destructor does not
    // delete it a second time.
    m_view = nullptr;
    for (const auto &token : std::as_const(m_tokens))
        NotificationCenter::defaultCenter().removeObserver(token);
}

// Loads even when the URL is the one already shown, which the reload after a rotation relies on.
// The zoom is reset in the renderer only; if m_zoomScale was 2.0, the next syncZoomState() sees
// the difference from 1.0 and emits zoomScaleChanged.
void FullscreenGLView::loadImage(const QString &imageURL)
{
    m_renderer.zoom = 1.0;
    m_renderer.pan = QPointF();
    m_renderer.currentImageURL = imageURL;
    m_loader.loadImage(imageURL);
    m_view->update();
}

// Setting the image already shown does nothing, so its zoom and pan survive.
void FullscreenGLView::setImageURL(const QString &imageURL)
{
    if (currentURL() != imageURL)
        loadImage(imageURL);
}

void FullscreenGLView::setZoomScale(double scale)
{
    // A NaN makes the comparison false, so the finite test is what sends it on to clampedZoom().
    // Steps of 0.001 or less are ignored and leave the pan alone.
    if (std::abs(scale - m_renderer.zoom) > 0.001 || !std::isfinite(scale)) {
        m_renderer.zoom = FullscreenRenderer::clampedZoom(scale);
        m_renderer.pan = QPointF();
        m_view->update();
    }
    // Taken from the renderer, so it holds the clamped value. With both now equal, syncZoomState()
    // has nothing to emit, and a scale set from outside is not echoed back.
    m_zoomScale = m_renderer.zoom;
}

void FullscreenGLView::syncZoomState()
{
    if (std::abs(m_zoomScale - m_renderer.zoom) > 0.001) {
        // Stored before the signal, so a slot that hands the same scale back to setZoomScale()
        // finds no difference and no loop starts.
        m_zoomScale = m_renderer.zoom;
        emit zoomScaleChanged(m_zoomScale);
    }
}

void FullscreenGLView::handleKey(QKeyEvent *event)
{
    if (!event->modifiers().testFlag(Qt::ControlModifier))
        return;
    // The physical bracket keys, whatever the layout makes of them.
    const quint32 scan = event->nativeScanCode();
    // A scan code of 0 means the platform supplied none; only then does the Qt key decide.
    const bool right = scan ? scan == 35 : event->key() == Qt::Key_BracketRight;
    const bool left = scan ? scan == 34 : event->key() == Qt::Key_BracketLeft;
    if (right)
        m_renderer.rotate(1);
    else if (left)
        m_renderer.rotate(-1);
}

void FullscreenGLView::handleCameraCommand(const QString &command)
{
    if (command == QLatin1String("zoomIn") || command == QLatin1String("zoomOut")) {
        const QSizeF view = m_view->viewSize();
        // Zooms by a factor of two about the middle of the view, which is (400, 300) for a view of
        // 800 x 600.
        m_renderer.zoomBy(command == QLatin1String("zoomIn") ? 2.0 : 0.5, QPointF(view.width() / 2, view.height() / 2), view);
        m_view->update();
        syncZoomState();
    } else if (command == QLatin1String("zoomModeOn")) {
        m_view->setZoomMode(true);
    } else if (command == QLatin1String("zoomModeOff")) {
        m_view->setZoomMode(false);
    }
}

// Returns nothing when no image is shown. The menu is a child of the viewer and lives as long as
// it does unless the caller deletes it sooner. Each call builds a new menu, with the check marks
// as they stand at that moment.
QMenu *FullscreenGLView::contextMenu()
{
    const std::optional<QString> url = currentURL();
    if (!url)
        return nullptr;
    // The rating is read only when the cache belongs to another image or was reset; the colour
    // label is read for each menu. Both reads run on the calling thread.
    if (m_cachedRatingURL != url) {
        m_cachedRating = int(XMPRatingService::shared().rating(*url));
        m_cachedRatingURL = url;
    }
    const std::optional<XMPColorLabel> label = colorLabelFromXMPLabel(XMPRatingService::shared().colorLabel(*url));
    auto *menu = new QMenu(this);
    menu->addSeparator();
    auto addRating = [&](const QString &title, int rating) {
        QAction *action = menu->addAction(title);
        action->setCheckable(true);
        action->setChecked(m_cachedRating == rating);
        connect(action, &QAction::triggered, this, [this, rating] { setRating(rating); });
    };
    // The title is the star character repeated, so rating 3 shows three stars. Rating 0 is the
    // separate "No Rating" entry below.
    for (int stars = 1; stars <= 5; ++stars)
        addRating(QString(stars, QChar(0x2605)), stars);
    menu->addSeparator();
    addRating(tr("No Rating"), 0);
    menu->addSeparator();
    QMenu *labels = menu->addMenu(tr("Color Label"));
    auto addLabel = [&](const QString &title, std::optional<XMPColorLabel> value) {
        QAction *action = labels->addAction(title);
        action->setCheckable(true);
        // Both sides are optionals, so an image without a label ticks "None", whose value is
        // empty.
        action->setChecked(label == value);
        // The action carries the raw name, not the translated title, so what is written does not
        // depend on the user's language.
        const std::optional<QString> raw = value ? std::optional(rawValue(*value)) : std::nullopt;
        connect(action, &QAction::triggered, this, [this, raw] { setColorLabel(raw); });
    };
    for (XMPColorLabel value : allColorLabels())
        addLabel(tr(qPrintable(rawValue(value))), value);
    labels->addSeparator();
    addLabel(tr("None"), std::nullopt);
    return menu;
}

// The URL is taken when the action is chosen, so the rating goes to that picture even if the
// viewer moves on before the worker runs.
void FullscreenGLView::setRating(int rating)
{
    const std::optional<QString> url = currentURL();
    if (!url)
        return;
    QPointer<FullscreenGLView> weak(this);
    const QString actionName = QCoreApplication::translate("BrowserUndo", "Set Rating");
    DispatchQueue::global(QoS::UserInitiated).async([weak, rating, url = *url, actionName] {
        inTransaction(actionName, [&] {
            const auto result = XMPRatingService::shared().setRating(rating, url);
            if (!result) {
                BufferedLogger::shared().log(QStringLiteral("❌ Error setting rating: ") + failureText(result.error()));
                return;
            }
            BufferedLogger::shared().log(QStringLiteral("✅ Rating set to %1 star%2: %3")
                                             .arg(rating)
                                             .arg(rating == 1 ? QString() : QStringLiteral("s"), path::lastComponent(url)));
            DispatchQueue::main().async([weak, rating, url] {
                if (weak) {
                    // The cache changes only after a successful write, and rating and URL change
                    // together. If another image is shown by then, the URLs differ and
                    // contextMenu() reads the rating afresh.
                    weak->m_cachedRating = rating;
                    weak->m_cachedRatingURL = url;
                }
            });
        });
    });
}

// An empty label stands for "None" in the menu. No cache has to be updated, as contextMenu() reads
// the label each time, so the worker needs no pointer to the viewer.
void FullscreenGLView::setColorLabel(const std::optional<QString> &label)
{
    const std::optional<QString> url = currentURL();
    if (!url)
        return;
    const QString actionName = QCoreApplication::translate("BrowserUndo", "Set Color Label");
    DispatchQueue::global(QoS::UserInitiated).async([label, url = *url, actionName] {
        inTransaction(actionName, [&] {
            const auto result = XMPRatingService::shared().setColorLabel(label, url);
            if (!result)
                BufferedLogger::shared().log(QStringLiteral("❌ Error setting color label: ") + result.error().description());
            else
                BufferedLogger::shared().log(QStringLiteral("✅ Color label %1: %2")
                                                 .arg(label.value_or(QStringLiteral("none")), path::lastComponent(url)));
        });
    });
}

void FullscreenGLView::rotateShownImage(const QString &imageURL, int step)
{
    if (!m_source)
        return;
    // The completion only logs and captures just the URL, so it may run after the viewer is gone.
    // The turned picture arrives through the ImageRotationChanged observer instead.
    m_source->applyRotation(imageURL, step, [imageURL](std::optional<int> orientation, const QString &error) {
        if (!orientation)
            BufferedLogger::shared().log(QStringLiteral("❌ Error rotating image: ") + error);
        else
            BufferedLogger::shared().log(QStringLiteral("🔄 XMP rotation: %1 → tiff:Orientation %2")
                                             .arg(path::lastComponent(imageURL), QString::number(*orientation)));
    });
}

std::optional<int> FullscreenGLView::hoverPreviewPixelSize(const QString &imageURL) const
{
    // Only the image on screen gets a size; for any other the caller learns that this viewer has
    // no use for a preview.
    return currentURL() == imageURL ? std::optional(1024) : std::nullopt;
}

void FullscreenGLView::showHoverPreview(const QString &imageURL, const QImage &image)
{
    // A preview may be ready only after the viewer has moved to another image; it is dropped then,
    // as is an empty picture.
    if (currentURL() != imageURL || image.isNull())
        return;
    m_renderer.setHoverOverride(image.convertToFormat(QImage::Format_RGBA8888));
    m_view->update();
}

void FullscreenGLView::endHoverPreview()
{
    // No URL is compared here: whichever preview is set gets cleared.
    m_renderer.setHoverOverride(std::nullopt);
    m_view->update();
}

} // namespace fq
