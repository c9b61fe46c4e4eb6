// Shared pieces of the palette tests: an owner that records what the palettes send it, the main
// queue run after a step of the replaceable clock, and pixel probes on painted images.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "palettes/FQGradingPalette.h"
#include "platform/dispatch/Clock.h"

namespace fq::test {

// Runs the blocks the main queue holds now.
inline void runMainQueue()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

inline void advance(ManualClock &clock, std::chrono::milliseconds step)
{
    clock.advance(step);
    runMainQueue();
}

// A raw editor window as the grading palettes see it: its values, its undo steps and what it
// was asked to write, live or final.
class FakeOwner : public QObject
{
public:
    explicit FakeOwner(std::vector<float> values = {})
        : values(std::move(values))
    {
    }

    FQGradingPalette::OwnerCallbacks callbacks()
    {
        QPointer<FakeOwner> self(this);
        return {
            [self] { return self ? self->values : std::vector<float>(); },
            [self] {
                if (self)
                    ++self->undoSteps;
            },
            [self](const std::vector<float> &written, bool final) {
                if (!self)
                    return;
                self->values = written;
                (final ? self->finals : self->lives).push_back(written);
            },
        };
    }

    std::vector<float> values;
    int undoSteps = 0;
    std::vector<std::vector<float>> lives;
    std::vector<std::vector<float>> finals;
};

// A double click as the window system delivers it: press, release, double-click, release.
// (QTest's own double click sends the double-click event alone.)
inline void doubleClick(QWidget *widget, QPoint position, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mouseClick(widget, Qt::LeftButton, modifiers, position);
    QTest::mouseDClick(widget, Qt::LeftButton, modifiers, position);
    QTest::mouseRelease(widget, Qt::LeftButton, modifiers, position);
}

// A mouse event at an exact position (QTest moves a null position to the widget's centre).
inline void sendMouse(QWidget *widget, QEvent::Type type, QPointF position,
    Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline QRgb pixelAt(const QImage &image, double x, double y)
{
    const double scale = image.devicePixelRatio();
    return image.pixel(int(x * scale), int(y * scale));
}

inline bool near(QRgb a, QRgb b, int tolerance = 10)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

inline QImage blankImage(double width, double height, double scale, QColor fill = Qt::black)
{
    QImage image(int(std::ceil(width * scale)), int(std::ceil(height * scale)),
        QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(fill);
    return image;
}

} // namespace fq::test
