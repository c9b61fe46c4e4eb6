// See FQPhotoGridView.h.
#include "grid/FQPhotoGridView.h"

#include "commands/DevelopTargets.h"
#include "develop/DevelopClipboard.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"

namespace fq {

// Ties Copy and Paste to develop settings: validation needs selected targets, and for Paste a
// filled clipboard, while performing merely posts a notification.
bool FQPhotoGridView::validateEditAction(StandardEditAction action) const
{
    if (action == StandardEditAction::Paste && !RawDevelopClipboard::current())
        return false;
    return !selectedDevelopTargets().isEmpty();
}

void FQPhotoGridView::performEditAction(StandardEditAction action)
{
    // Anything other than Copy posts the paste notification, so callers must pass only those two.
    NotificationCenter::defaultCenter().post(QString(action == StandardEditAction::Copy
            ? notification::CopyRawSettings
            : notification::PasteRawSettings));
}

} // namespace fq
