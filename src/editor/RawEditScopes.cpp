// The editor view's scope slot and scope updates: requests coalesced by a 100 ms delay, one
// computation at a time on the scope queue, delivered on the main queue under the decode
// generation it started with.
#include "editor/FQRawEditView.h"

#include "develop/core/AutoAdjust.h"
#include "editor/RawVectorscope.h"
#include "platform/dispatch/DispatchQueue.h"

namespace fq {

void FQRawEditView::setScopeSlotEnabled(bool enabled)
{
    if (enabled == m_scopeSlotEnabled)
        return;
    m_scopeSlotEnabled = enabled;
    clampPanelScroll();
    setNeedsRender();
    fqHostScopeFrameChanged();
    if (enabled)
        scheduleScopeUpdate();
}

// Empty while the slot is off or the layout gives it no room.
FQRect FQRawEditView::scopeFrame() const
{
    if (!m_scopeSlotEnabled)
        return {};
    const FQRect r = currentLayout().scopeSlot;
    return r.isEmpty() ? FQRect() : FQRect { r.left, r.top, r.width(), r.height() };
}

void FQRawEditView::scheduleScopeUpdate()
{
    // Comes before the checks below, so the OFX update is requested even when the scope is off or
    // already scheduled.
    scheduleOFXUpdate();
    if (!m_scopeSlotEnabled || !fqHostWantsScopeHistogram() || m_scopeUpdateScheduled)
        return;
    // Requests made while this is set fold into the pending one: calls at 0, 30 and 90 ms lead to
    // one run at about 100 ms, which reads the values as they are then.
    m_scopeUpdateScheduled = true;
    m_queues.mainAfter(std::chrono::milliseconds(100), [ref = weakRef()] {
        FQRawEditView *view = ref.lock();
        if (!view)
            return;
        // Cleared before the run, so that a later change can schedule the next one.
        view->m_scopeUpdateScheduled = false;
        view->runScopeUpdate();
    });
}

void FQRawEditView::runScopeUpdate()
{
    // Checked again because the slot, the host's wish or the source may have changed during the
    // delay.
    if (!m_scopeSlotEnabled || !fqHostWantsScopeHistogram() || !m_images.scopeSource)
        return;
    // However many requests arrive during a computation, they leave one mark and cause one further
    // run.
    if (m_scopeBusy) {
        m_scopeDirty = true;
        return;
    }
    m_scopeBusy = true;
    // The develop step resolves the print bounds itself; the anchor is settled here.
    const FQAdjustValues inputs
        = m_values.captureValues(m_images.scopeSource, { false, /*measurePrintBounds=*/false });
    const bool preserveHighlights = m_values.preserveHighlights;
    // Taken on starting and compared on delivery, so results of an earlier decode are not shown
    // for a newer one.
    const uint64_t generation = decodeGeneration();
    const bool wantsCurves = fqHostWantsCurveHistograms();
    // The worker uses copies like this one and never touches the view, which may be gone before it
    // ends.
    const FQImage source = m_images.scopeSource;
    const WeakRef ref = weakRef();
    const RawExecutor main = m_queues.main;
    m_queues.scope([=] {
        QByteArray scope;
        bool ok = false;
        FQHistogram64 before {}, after {};
        bool beforeOk = false, afterOk = false;
        // Print simulation, CMYK and the lookup table are taken out of both curve histograms. The
        // "before" inputs are copied from these and lose the curve as well, so the pair differs by
        // the tone curve alone.
        FQAdjustValues afterInputs = inputs;
        afterInputs.printSim = false;
        afterInputs.cmyk = false;
        afterInputs.cmykDebug = 0;
        afterInputs.lutImage = nullptr;
        afterInputs.lutSize = 0;
        afterInputs.lutDomain = 0;
        FQAdjustValues beforeInputs = afterInputs;
        beforeInputs.curveOn = false;
        beforeInputs.curveImage = nullptr;
        // The three develops of the small source run side by side on the worker pool.
        DispatchQueue::concurrentPerform(wantsCurves ? 3 : 1, [&](std::size_t job) {
            // Each job writes only its own result and flag, so they need no lock. Without curve
            // histograms only job 0 runs.
            if (job == 0)
                ok = FQScopeImage(source, inputs, preserveHighlights, scope) && !scope.isEmpty();
            else if (job == 1)
                beforeOk = FQDevelopedLumaHistogram(source, beforeInputs, false, before);
            else
                afterOk = FQDevelopedLumaHistogram(source, afterInputs, false, after);
        });
        const bool curves = wantsCurves && beforeOk && afterOk;
        main([=] {
            FQRawEditView *view = ref.lock();
            if (!view)
                return;
            const bool current = view->decodeGeneration() == generation;
            if (wantsCurves && curves && current)
                view->fqHostDeliverCurveHistograms(before, after);
            // Cleared for stale and failed results too. Otherwise every later request would only
            // set the dirty mark and no scope would be computed again.
            view->m_scopeBusy = false;
            if (ok && view->m_scopeSlotEnabled && current)
                view->fqHostDeliverScopeHistogram(scope, kVectorscopeSide);
            // Changes that came in meanwhile go through the scheduler again, so the rerun waits
            // for the usual delay.
            if (view->m_scopeDirty) {
                view->m_scopeDirty = false;
                view->scheduleScopeUpdate();
            }
        });
    });
}

} // namespace fq
