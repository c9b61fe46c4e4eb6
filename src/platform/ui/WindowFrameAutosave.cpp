// Window frames under autosave names; see WindowFrameAutosave.h.
#include "platform/ui/WindowFrameAutosave.h"

#include "platform/defaults/Defaults.h"

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

namespace fq::windowframe {

namespace {

// Stores the window's frame as it changes.
class FrameKeeper : public QObject
{
public:
    FrameKeeper(QWidget &window, QString autosaveName)
        : QObject(&window)
        , m_window(window)
        , m_name(std::move(autosaveName))
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The visibility test keeps out geometry set before the window is shown, such as a
        // restored or centred frame, so only changes made while it is on screen are stored.
        if (watched == &m_window && m_window.isVisible()
            && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            store(m_name, m_window.geometry());
        return false;
    }

private:
    QWidget &m_window;
    QString m_name;
};

// A partial overlap is enough. The available geometry leaves out panels and docks, so a frame
// lying wholly under one counts as off screen.
bool onSomeScreen(const QRect &frame)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::any_of(screens.cbegin(), screens.cend(),
        [&](const QScreen *screen) { return screen->availableGeometry().intersects(frame); });
}

} // namespace

QString key(const QString &autosaveName)
{
    return QStringLiteral("NSWindow Frame ") + autosaveName;
}

std::optional<QRect> stored(const QString &autosaveName)
{
    // "100 80 640 480" gives a frame at 100,80 of 640 by 480; "100 80 640" has three parts and
    // gives none.
    const QStringList parts = Defaults::shared().string(key(autosaveName)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Only the size must be positive. A negative x or y is valid, since a screen may lie left of
    // or above the primary one.
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

void store(const QString &autosaveName, const QRect &frame)
{
    Defaults::shared().setValue(key(autosaveName),
        QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

bool autosave(QWidget &window, const QString &autosaveName)
{
    const std::optional<QRect> frame = stored(autosaveName);
    if (frame) {
        // The maximum is applied last and wins over the minimum. A stored 200 by 150 with a
        // minimum of 400 by 300 becomes 400 by 300.
        const QSize size = frame->size().expandedTo(window.minimumSize()).boundedTo(window.maximumSize());
        if (onSomeScreen(*frame))
            window.setGeometry(QRect(frame->topLeft(), size));
        else
            window.resize(size);
    }
    window.installEventFilter(new FrameKeeper(window, autosaveName));
    return frame.has_value();
}

void autosaveCentred(QWidget &window, const QString &autosaveName)
{
    // Read separately because autosave also returns true for a frame on no screen, which still
    // needs centring here.
    const std::optional<QRect> frame = stored(autosaveName);
    autosave(window, autosaveName);
    if (frame && onSomeScreen(*frame))
        return;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Taken after autosave, so a stored size is already applied and the window is centred at
        // that size.
        QRect centred(QPoint(0, 0), window.size());
        centred.moveCenter(screen->availableGeometry().center());
        window.move(centred.topLeft());
    }
}

} // namespace fq::windowframe
