/*
 * Keeps the one set of services that shared() reads and install() replaces, entered in the hook
 * registry as "editorServices" on first use by either.
 */
#include "editor/RawEditWindowServices.h"

#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"

namespace fq {

namespace {

RawEditWindowServices &installedServices()
{
    static RawEditWindowServices &services = [] () -> RawEditWindowServices & {
        static RawEditWindowServices instance;
        hookRegistry::addShared(QStringLiteral("editorServices"), instance);
        return instance;
    }();
    return services;
}

} // namespace

HookSlots RawEditWindowServices::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(RawEditWindowServices, FQ_HOOK_SLOT(log), FQ_HOOK_SLOT(isOnMissingDisk),
        FQ_HOOK_SLOT(forgetServedState), FQ_HOOK_SLOT(bestCachedLevelURL),
        FQ_HOOK_SLOT(invalidateDevelopChange), FQ_HOOK_SLOT(storeEditorRender),
        FQ_HOOK_SLOT(filteredImageURLs), FQ_HOOK_SLOT(allImageURLs), FQ_HOOK_SLOT(selectImage),
        FQ_HOOK_SLOT(alertIfVectorDocument), FQ_HOOK_SLOT(showSharedFolderPreviewNotice));
}

bool RawEditWindowServices::onMissingDisk(const QString &imageURL) const
{
    // The slot is tested first, since calling an empty std::function throws; without one the
    // answer is false.
    return isOnMissingDisk && isOnMissingDisk(path::standardized(imageURL));
}

const RawEditWindowServices &RawEditWindowServices::shared()
{
    return installedServices();
}

void RawEditWindowServices::install(RawEditWindowServices services)
{
    // Replaces the whole set without merging: a slot empty in the argument is empty afterwards.
    installedServices() = std::move(services);
}

} // namespace fq
