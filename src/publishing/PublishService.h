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

// What republishing an old web gallery as a share gives back.
struct RepublishResult {
    PublishedGalleryEntry entry; // the gallery as a share now
    // Why the old public copy is still online; nothing once it was removed.
    std::optional<QString> legacyStillOnline;
};

// The operations only a service that publishes shared galleries offers: who may open a shared
// gallery, invitations, and turning an old web gallery into a share. Completions and progress
// run on the main thread.
class PublishShareOperations
{
public:
    using InviteCompletion = std::function<void(const Expected<QString, PublishError> &displayName)>;
    using RepublishProgress = std::function<void(const QString &status)>;
    using RepublishCompletion = std::function<void(const Expected<RepublishResult, PublishError> &result)>;

    virtual ~PublishShareOperations() = default;

    // Completes with the entry carrying the new access; the caller stores it.
    virtual void setLinkAccess(
        PublishLinkAccess access, const PublishedGalleryEntry &entry, PublishService::EntryCompletion completion)
        = 0;
    // `address` is an e-mail address or a phone number; completes with the person's name to show.
    virtual void invite(const QString &address, const PublishedGalleryEntry &entry, InviteCompletion completion) = 0;
    // Refused with "busy" while a publication runs; the caller records the new entry.
    virtual void republishAsShare(
        const PublishedGalleryEntry &entry, RepublishProgress progress, RepublishCompletion completion)
        = 0;
};

} // namespace fq
