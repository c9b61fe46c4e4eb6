// The view's two channels to its owner: seventeen callbacks, and an optional host object that is
// asked first for every event it answers. A host answers an event by overriding its method and
// returning true (or a value); the defaults answer nothing, so the view falls back to the
// callback, then to its own behaviour.
#pragma once

#include "editor/FQDevelopSnapshot.h"
#include "editor/RawEditEnvironment.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace fq {

class FQRawEditView;
struct FQRect;

using FQHistogram64 = std::array<float, 64>;

struct RawEditCallbacks {
    std::function<void()> onClose;
    std::function<void()> onSaveAlias;
    std::function<void()> onCancel;
    std::function<void(const QString &sidecarPath)> onXMPFileDropped;
    std::function<void(int64_t step)> onNavigate;
    std::function<void()> onAdjustmentsChanged;
    std::function<void()> onOpenColorWheels;
    std::function<void()> onOpenHSLCurves;
    std::function<void()> onCurveFrameChanged;
    std::function<void(const FQHistogram64 &before, const FQHistogram64 &after)> onCurveHistograms;
    std::function<void()> onChoosePreset;
    std::function<void()> onChooseLUT;
    std::function<void()> onChooseOFX;
    std::function<void()> onOpenOFXParams;
    std::function<void()> onScopeFrameChanged;
    std::function<void(const QByteArray &rgba, int64_t side)> onScopeHistogram;
    std::function<void(const QString &tool)> onToolChanged;
    // A step that puts back the whole develop state as it is now (plug-in included).
    std::function<RawUndoStep()> developStateStep;
};

class FQCameraRawHost
{
public:
    virtual ~FQCameraRawHost() = default;
    virtual bool editViewDidClose(FQRawEditView &) { return false; }
    virtual bool editViewNavigate(FQRawEditView &, int64_t) { return false; }
    virtual bool answersNavigate() const { return false; }
    virtual bool editViewAdjustmentsChanged(FQRawEditView &) { return false; }
    virtual bool editViewOpenColorWheels(FQRawEditView &) { return false; }
    virtual bool editViewOpenHSLCurves(FQRawEditView &) { return false; }
    virtual bool editViewChoosePreset(FQRawEditView &) { return false; }
    virtual bool editViewChooseLUT(FQRawEditView &) { return false; }
    virtual bool editViewChooseOFX(FQRawEditView &) { return false; }
    virtual bool editViewOpenOFXParams(FQRawEditView &) { return false; }
    virtual bool editViewCurveFrameChanged(FQRawEditView &, const FQRect &) { return false; }
    virtual bool editViewScopeFrameChanged(FQRawEditView &, const FQRect &) { return false; }
    virtual std::optional<QString> editViewPrimaryActionTitle(FQRawEditView &) { return std::nullopt; }
    virtual bool editViewDidRequestPrimaryAction(FQRawEditView &) { return false; }
    virtual bool editViewToolChanged(FQRawEditView &, const QString &) { return false; }
    virtual bool answersScopeHistogram() const { return false; }
    virtual void editViewScopeHistogram(FQRawEditView &, const QByteArray &, int64_t) {}
    virtual bool answersCurveHistograms() const { return false; }
    virtual void editViewCurveHistograms(FQRawEditView &, const FQHistogram64 &, const FQHistogram64 &) {}
    // Plug-in renders from background threads; answersRenderOFX tells whether the host renders.
    // The view stays alive while it renders (closing it waits), so a render must not wait for
    // the main thread.
    virtual bool answersRenderOFX() const { return false; }
    // The frame is handed over as to FQOFXRenderBlock.
    virtual std::optional<QString> editViewRenderOFX(FQRawEditView &, const QString &, std::vector<float> &,
        int32_t, int32_t, const QVariantMap &)
    {
        return QStringLiteral("not rendered");
    }
};

} // namespace fq
