// What the publish windows and commands hold as their publish service: the account check,
// publishing a selection, cancelling, and withdrawing a gallery. Every completion and progress
// callback runs on the main thread; one produced there runs at once.
#pragma once

#include "platform/Expected.h"
#include "publishing/PublishTypes.h"

#include <QtCore/QStringList>

#include <functional>

namespace fq {

class PublishService
{
public:
    using PhotoProgress = std::function<void(int index, const PublishPhase &phase)>;
    using EntryCompletion = std::function<void(const Expected<PublishedGalleryEntry, PublishError> &result)>;
    using Completion = std::function<void(const Expected<void, PublishError> &result)>;

    virtual ~PublishService() = default;

    virtual void checkAccountStatus(Completion completion) = 0;
    // Refused with "busy" while another publication runs. The caller records the new entry.
    virtual void publish(const QString &title, const QStringList &urls, PublishDestination destination,
        PublishSizeOption sizeOption, PublishLinkAccess linkAccess, PhotoProgress photoProgress, EntryCompletion completion)
        = 0;
    virtual void cancel() = 0;
    virtual void unpublish(const PublishedGalleryEntry &entry, Completion completion) = 0;
};

} // namespace fq
