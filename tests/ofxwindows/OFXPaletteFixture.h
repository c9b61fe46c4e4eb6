// The parameter palette tests' fixture: a palette opened for the test plug-in's gain effect, with
// what it reported to its owner, the replaceable clock and a temporary presets folder.
#pragma once

#include "PluginFixtures.h"

#include "ofx/FQOFXHost.h"
#include "ofx/OFXLog.h"
#include "ofxwindows/FQOFXParamControls.h"
#include "ofxwindows/FQOFXParamRowView.h"
#include "ofxwindows/FQOFXParamsBody.h"
#include "ofxwindows/FQOFXParamsPalette.h"
#include "palettes/FQPalettePanel.h"
#include "platform/dispatch/Clock.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace fq::test {

inline const QString kGainId = QString::fromLatin1(kGain);

struct Report {
    QVariantMap overrides;
    bool final;
};

class OFXPaletteTest : public TestEffectsSuite
{
protected:
    void SetUp() override
    {
        TestEffectsSuite::SetUp();
        ASSERT_TRUE(m_home.isValid());
        AppPaths::setRootForTesting(m_home.path());
        setOFXLogSinkForTesting([this](const QString &line) { log.append(line); });
    }

    void TearDown() override
    {
        if (palette)
            palette->close();
        drain();
        setOFXLogSinkForTesting({});
        AppPaths::setRootForTesting(testHomePath());
        TestEffectsSuite::TearDown();
    }

    FQOFXParamsPalette &open(const QVariantMap &values = {}, const QString &plugin = kGainId,
        QWidget *anchor = nullptr)
    {
        palette = FQOFXParamsPalette::open(plugin, QStringLiteral("Test Gain"), values,
            [this](const QVariantMap &overrides, bool final) { reports.append({ overrides, final }); },
            [this] { ++closed; }, anchor);
        return *palette;
    }

    // Runs what the main queue and the event loop hold now (deferred deletes included).
    static void drain()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Moves the replaceable clock and runs the main-queue blocks its timers queued.
    void advance(Clock::Duration step)
    {
        clock.advance(step);
        drain();
    }

    QList<std::pair<double, bool>> takeGainReports()
    {
        QList<std::pair<double, bool>> list;
        for (const Report &report : reports)
            list.append({ report.overrides.value(QStringLiteral("gain")).toList().value(0, 1.0).toDouble(), report.final });
        reports.clear();
        return list;
    }

    static QVariant hostValue(const QString &name, const QString &plugin = kGainId)
    {
        for (const QVariantMap &description : FQOFXHost::parametersForPlugin(plugin)) {
            if (description.value(QStringLiteral("name")) == name)
                return description.value(QStringLiteral("value"));
        }
        return {};
    }

    FQOFXParamRowView *row(const char *name) const { return palette->body()->row(QString::fromLatin1(name)); }

    ManualClock clock;
    QPointer<FQOFXParamsPalette> palette;
    QList<Report> reports;
    int closed = 0;
    QStringList log;

private:
    QTemporaryDir m_home;
};

// A mouse event at an exact position with the buttons held after it.
inline void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The centre of a horizontal slider's knob at `value`.
inline QPointF knobCentre(const FQOFXParamSlider &slider, int position)
{
    const int length = slider.style()->pixelMetric(QStyle::PM_SliderLength, nullptr, &slider);
    const int x = QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), position, slider.width() - length);
    return { x + length / 2.0, slider.height() / 2.0 };
}

} // namespace fq::test
