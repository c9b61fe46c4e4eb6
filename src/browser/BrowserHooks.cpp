// Listing and emptying the browser's launch hooks; see BrowserHooks.h.
#include "browser/BrowserHooks.h"

namespace fq {

namespace {

// Calls `visit` with the name and the slot of every hook, once each.
template <class Visit> void forEachHook(Visit &&visit)
{
// Stringizing the same identifier that names the slot keeps name and slot in step:
// FQ_VISIT(startFolder) passes "startFolder" and BrowserHooks::startFolder. A hook left out of
// this list would be missing from hookSlots() and would keep its function after resetForTesting().
#define FQ_VISIT(hook) visit(QStringLiteral(#hook), BrowserHooks::hook)
    FQ_VISIT(setPriorityDirectory);
    FQ_VISIT(cancelQueuedPrefetch);
    FQ_VISIT(monitorSidecars);
    FQ_VISIT(invalidateIfSourceChanged);
    FQ_VISIT(primeLeadingImages);
    FQ_VISIT(startFolder);
    FQ_VISIT(preloadImages);
    FQ_VISIT(scheduleCrawl);
    FQ_VISIT(refreshFavoritePreview);
    FQ_VISIT(removeFavoritePreview);
    FQ_VISIT(enrollFolder);
    FQ_VISIT(ingestFolder);
    FQ_VISIT(setVolumeAvailability);
    FQ_VISIT(reconcileCatalog);
    FQ_VISIT(recordListing);
    FQ_VISIT(rekeyFolderIfMoved);
    FQ_VISIT(volumeDidMount);
    FQ_VISIT(scheduleReconcile);
    FQ_VISIT(refreshVolumes);
    FQ_VISIT(volumeDidUnmount);
    FQ_VISIT(offlineListing);
    FQ_VISIT(previewsBesideOriginals);
    FQ_VISIT(finishInterruptedTurns);
#undef FQ_VISIT
}

} // namespace

HookSlots BrowserHooks::hookSlots()
{
    HookSlots list;
    // The lambda is generic because the slots are LaunchHook types of differing signatures. The
    // filled state is read now, so the list doesn't follow slots filled later.
    forEachHook([&](const QString &name, const auto &hook) { list.append({ name, hook.isSet() }); });
    return list;
}

void BrowserHooks::resetForTesting()
{
    // Taken by non-const reference, so the reset reaches the static slot itself.
    forEachHook([](const QString &, auto &hook) { hook.resetForTesting(); });
}

} // namespace fq
