// The editor view's two channels to its owner: the host first, then the callback, then the view's
// own behaviour; see FQCameraRawHost.h.
#include "editor/FQRawEditView.h"


namespace fq {

namespace {

// Guards the callbacks without arguments, since calling an empty std::function throws
// std::bad_function_call.
void call(const std::function<void()> &callback)
{
    if (callback)
        callback();
}

} // namespace

// The result tells requestClose() whether anyone took the close; on false it falls back to the
// port's own close. A host that answers false passes the request on to the callback.
bool FQRawEditView::fqHostClose()
{
    if (const auto h = host(); h && h->editViewDidClose(*this))
        return true;
    if (callbacks.onClose) {
        callbacks.onClose();
        return true;
    }
    return false;
}

// Keep this in step with fqHostNavigate(): keyDown() asks here first and leaves the arrow key
// unhandled on false. A host that answers navigation is enough, even with no callback set.
bool FQRawEditView::fqHostCanNavigate() const
{
    const auto h = host();
    return (h && h->answersNavigate()) || bool(callbacks.onNavigate);
}

void FQRawEditView::fqHostNavigate(int64_t step)
{
    // A host may decline one step by answering false, and the same step then goes to the callback.
    if (const auto h = host(); h && h->editViewNavigate(*this, step))
        return;
    if (callbacks.onNavigate)
        callbacks.onNavigate(step);
}

void FQRawEditView::fqHostAdjustmentsChanged()
{
    if (const auto h = host(); h && h->editViewAdjustmentsChanged(*this))
        return;
    call(callbacks.onAdjustmentsChanged);
}

void FQRawEditView::fqHostOpenColorWheels()
{
    if (const auto h = host(); h && h->editViewOpenColorWheels(*this))
        return;
    call(callbacks.onOpenColorWheels);
}

void FQRawEditView::fqHostOpenHSLCurves()
{
    if (const auto h = host(); h && h->editViewOpenHSLCurves(*this))
        return;
    call(callbacks.onOpenHSLCurves);
}

void FQRawEditView::fqHostChoosePreset()
{
    if (const auto h = host(); h && h->editViewChoosePreset(*this))
        return;
    call(callbacks.onChoosePreset);
}

void FQRawEditView::fqHostChooseLUT()
{
    if (const auto h = host(); h && h->editViewChooseLUT(*this))
        return;
    call(callbacks.onChooseLUT);
}

void FQRawEditView::fqHostChooseOFX()
{
    if (const auto h = host(); h && h->editViewChooseOFX(*this))
        return;
    call(callbacks.onChooseOFX);
}

// True means that the host or the callback took the request. With neither, the caller learns that
// nothing was opened.
bool FQRawEditView::fqHostOpenOFXParams()
{
    if (const auto h = host(); h && h->editViewOpenOFXParams(*this))
        return true;
    if (!callbacks.onOpenOFXParams)
        return false;
    callbacks.onOpenOFXParams();
    return true;
}

void FQRawEditView::fqHostCurveFrameChanged()
{
    // The host gets the frame as an argument, while the callback is only told that it changed.
    if (const auto h = host(); h && h->editViewCurveFrameChanged(*this, curveFrame()))
        return;
    call(callbacks.onCurveFrameChanged);
}

void FQRawEditView::fqHostScopeFrameChanged()
{
    if (const auto h = host(); h && h->editViewScopeFrameChanged(*this, scopeFrame()))
        return;
    call(callbacks.onScopeFrameChanged);
}

std::optional<QString> FQRawEditView::fqHostPrimaryActionTitle() const
{
    const auto h = host();
    if (!h)
        return std::nullopt;
    // The host's method takes a mutable view although this query is const, hence the cast.
    std::optional<QString> title = h->editViewPrimaryActionTitle(const_cast<FQRawEditView &>(*this));
    // An empty title counts as no title, so callers have one absent case to handle.
    if (!title || title->isEmpty())
        return std::nullopt;
    return title;
}

// This request has no callback behind it: without a host, or when the host declines, the answer is
// false.
bool FQRawEditView::fqHostPrimaryAction()
{
    const auto h = host();
    return h && h->editViewDidRequestPrimaryAction(*this);
}

void FQRawEditView::fqHostToolChanged(const QString &tool)
{
    if (const auto h = host(); h && h->editViewToolChanged(*this, tool))
        return;
    if (callbacks.onToolChanged)
        callbacks.onToolChanged(tool);
}

// Applies the same two tests as fqHostDeliverScopeHistogram(), so a true answer means a delivery
// has a receiver while host and callbacks stay as they are.
bool FQRawEditView::fqHostWantsScopeHistogram() const
{
    const auto h = host();
    return (h && h->answersScopeHistogram()) || bool(callbacks.onScopeHistogram);
}

bool FQRawEditView::fqHostWantsCurveHistograms() const
{
    const auto h = host();
    return (h && h->answersCurveHistograms()) || bool(callbacks.onCurveHistograms);
}

void FQRawEditView::fqHostDeliverScopeHistogram(const QByteArray &data, int64_t count)
{
    // Here the host is chosen by what it says it answers, not by the result of the call. Once
    // chosen, it alone gets the data and the callback is skipped.
    if (const auto h = host(); h && h->answersScopeHistogram()) {
        h->editViewScopeHistogram(*this, data, count);
        return;
    }
    if (callbacks.onScopeHistogram)
        callbacks.onScopeHistogram(data, count);
}

void FQRawEditView::fqHostDeliverCurveHistograms(
    const FQHistogram64 &before, const FQHistogram64 &after)
{
    if (const auto h = host(); h && h->answersCurveHistograms()) {
        h->editViewCurveHistograms(*this, before, after);
        return;
    }
    if (callbacks.onCurveHistograms)
        callbacks.onCurveHistograms(before, after);
}

// The choice between the host and the plug-in host is made when the block is built, not when it
// runs. A block built earlier does not notice a host that is set or replaced afterwards.
FQOFXRenderBlock FQRawEditView::fqHostOFXRenderBlock() const
{
    const std::shared_ptr<FQCameraRawHost> h = host();
    if (h && h->answersRenderOFX()) {
        // Held weakly, so a stored block keeps neither the host nor the view's token alive; each
        // run locks both again and reports an error text if either is gone.
        std::weak_ptr<FQCameraRawHost> weakHost = h;
        std::weak_ptr<Token> weakView = m_token;
        return [weakHost, weakView](const QString &identifier, std::vector<float> &frame, int32_t width,
                   int32_t height, const QVariantMap &params) -> std::optional<QString> {
            const QString gone = QStringLiteral("Camera Raw host went away");
            const std::shared_ptr<FQCameraRawHost> host = weakHost.lock();
            const std::shared_ptr<Token> token = weakView.lock();
            if (!host || !token)
                return gone;
            // Held while the host renders: the view, handed to it, lives until it returns.
            std::shared_lock alive(token->renders);
            // Read only after the lock is taken; a pointer loaded before it could be out of date
            // by the time the host uses it.
            FQRawEditView *view = token->view.load();
            if (!view)
                return gone;
            return host->editViewRenderOFX(*view, identifier, frame, width, height, params);
        };
    }
    // Captures a copy of m_pluginHost instead of the view, so running the block reads no view
    // member.
    return [host = m_pluginHost](const QString &identifier, std::vector<float> &frame, int32_t width,
               int32_t height, const QVariantMap &params) {
        return host->renderPlugin(identifier, frame, width, height, params);
    };
}

} // namespace fq
