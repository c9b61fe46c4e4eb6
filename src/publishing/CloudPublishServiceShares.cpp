// The publish service's shared galleries: publishing a selection as a zone shared with people,
// who may open it, and invitations. See CloudPublishService.h.
#include "publishing/CloudPublishService.h"

#include "publishing/PublishErrorMapping.h"
#include "publishing/PublishMainThread.h"
#include "platform/threads/ThreadSignalStack.h"

#include <QtCore/QFile>

namespace fq {

namespace {

// Publishes a selection as a zone of the private database with a share on it, and later changes
// who may open that share or adds people to it. Publishing goes through export, zone, records and
// share in that order, within the service's one run. The zone is noted in m_savedZoneID as soon as
// it exists, and rollbackShareZone reads it there when a run fails; republication uses the same
// zone, share and rollback steps. Access changes and invitations run on detached threads of their
// own: each fetches the stored share, changes it and saves it through runModify.
const QString galleryZonePrefix = QStringLiteral("TWGallery-");

CloudError shareCancelledError()
{
    return CloudError { CloudErrorCode::OperationCancelled, QStringLiteral("the publication was cancelled"), nullptr, nullptr,
        std::nullopt };
}

// An entry without a stored zone name gets one from its id: "abc" gives "TWGallery-abc", the same
// form publishShareGallery uses.
CloudRecordZoneID galleryZoneID(const PublishedGalleryEntry &entry)
{
    return CloudRecordZoneID { entry.zoneName.value_or(galleryZonePrefix + entry.id) };
}

QString accessCaseName(PublishLinkAccess access)
{
    return access == PublishLinkAccess::invitedOnly ? QStringLiteral("invitedOnly") : QStringLiteral("anyoneWithLink");
}

// E-mail addresses match without regard to case. Phone numbers must be equal character by
// character, so the same number written with spaces doesn't match.
bool sameAddress(const CloudShareParticipant &participant, const QString &address)
{
    if (address.contains(u'@'))
        return participant.lookupEmailAddress && participant.lookupEmailAddress->compare(address, Qt::CaseInsensitive) == 0;
    return participant.lookupPhoneNumber && *participant.lookupPhoneNumber == address;
}

} // namespace

// Asks no server and never fails; the "@" alone decides which field is filled. That nobody has the
// address can only show later, when invite saves the share.
CloudResult<CloudShareParticipant> lookUpParticipantByAddress(CloudContainer &, const QString &address)
{
    CloudShareParticipant participant;
    if (address.contains(u'@'))
        participant.lookupEmailAddress = address;
    else
        participant.lookupPhoneNumber = address;
    return participant;
}

Expected<void, CloudError> CloudPublishService::createGalleryZone(const CloudRecordZoneID &zoneID, quint64 since)
{
    if (isCancelled(since))
        return makeUnexpected(shareCancelledError());
    CloudContainer *cloud = container();
    if (!cloud)
        return makeUnexpected(CloudError { CloudErrorCode::NotAuthenticated, QStringLiteral("no cloud library"), nullptr,
            nullptr, std::nullopt });
    const auto result = cloud->privateCloudDatabase().modifyRecordZones({ CloudRecordZone(zoneID) }, {});
    if (!result)
        return makeUnexpected(result.error());
    // The request can succeed while the zone itself was refused, so its own result is checked
    // before the zone is noted for rollback.
    for (const CloudZoneResult &one : result->saveResults) {
        if (!one.result)
            return makeUnexpected(one.result.error());
    }
    // From here on a failed run deletes the zone with all it holds.
    std::lock_guard lock(m_lock);
    m_savedZoneID = zoneID;
    return {};
}

Expected<QUrl, PublishError> CloudPublishService::createZoneShare(const CloudRecordZoneID &zoneID, const QString &title,
    PublishLinkAccess access, const QString &thumbnailPath, quint64 since)
{
    if (isCancelled(since))
        return makeUnexpected(PublishError::cancelled());
    // The share is made on the zone, not on a single record, so it covers the gallery and its
    // photos together.
    CloudShare share(zoneID);
    share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(title));
    QFile thumbnail(thumbnailPath);
    // An empty or unreadable path only leaves the thumbnail out; the share is still saved.
    if (thumbnail.open(QIODevice::ReadOnly))
        share.setValue(CloudShare::SystemFieldKey::thumbnailImageData, CloudValue::bytes(thumbnail.readAll()));
    // None lets in only the participants added to the share; ReadOnly lets anyone with the link
    // look.
    share.setPublicPermission(
        access == PublishLinkAccess::invitedOnly ? CloudShare::Permission::None : CloudShare::Permission::ReadOnly);
    auto saved = runModify(container()->privateCloudDatabase(), { share }, {}, {}, since);
    if (!saved) {
        log(QStringLiteral("⚠️ PUBLISH: la share della zona ") + zoneID.zoneName + QStringLiteral(" non si e' salvata — ")
            + saved.error().localizedDescription());
        return makeUnexpected(publishError(saved.error()));
    }
    // The link is read from the record the save returned, because the share built here has none
    // yet.
    for (const CloudRecord &record : saved->savedRecords) {
        if (const auto stored = CloudShare::fromRecord(record)) {
            if (stored->url())
                return *stored->url();
            // The first share found settles it: without a link the publication fails, since there
            // would be nothing to hand out.
            break;
        }
    }
    return makeUnexpected(PublishError::underlying(PublishServiceError::shareWithoutURL()));
}

// Returns at the first failure without cleaning up; a zone already made stays noted in
// m_savedZoneID for rollbackShareZone.
Expected<PublishedGalleryEntry, PublishError> CloudPublishService::publishShareGallery(const QString &title,
    const QStringList &urls, PublishSizeOption size, PublishLinkAccess access, const PhotoProgress &progress, quint64 since)
{
    // Exporting comes first, so a photo that can't be exported ends the run before anything is
    // created in the cloud.
    auto exported = exportForPublication(urls, size, progress, since);
    if (!exported)
        return makeUnexpected(exported.error());
    const QString galleryID = newPublishRecordName();
    const CloudRecordZoneID zoneID { galleryZonePrefix + galleryID };
    log(QStringLiteral("📡 PUBLISH: zona %1 — “%2”, %3 foto, %4").arg(zoneID.zoneName, title).arg(exported->size()).arg(rawValue(size)));
    if (auto zone = createGalleryZone(zoneID, since); !zone)
        return makeUnexpected(publishError(zone.error()));
    auto uploaded = uploadGallery(container()->privateCloudDatabase(), CloudRecordID { galleryID, zoneID }, title, *exported,
        progress, QStringLiteral("📡 PUBLISH: "), since);
    if (!uploaded)
        return makeUnexpected(uploaded.error());

    // The share comes after the photos, so the link can't lead to a half-filled gallery. Its
    // thumbnail is that of the first exported photo, so the list must not be empty here.
    auto link = createZoneShare(zoneID, resolvedGalleryTitle(title), access, exported->first().second.thumbURL, since);
    if (!link)
        return makeUnexpected(link.error());
    log(QStringLiteral("✅ PUBLISH: galleria %1 — %2 foto condivise (%3)").arg(galleryID).arg(uploaded->size()).arg(accessCaseName(access)));

    PublishedGalleryEntry entry;
    entry.id = galleryID;
    entry.title = title;
    entry.photoRecordNames = *uploaded;
    entry.photoCount = uploaded->size();
    entry.createdAt = QDateTime::currentDateTimeUtc();
    entry.sizeOption = size;
    entry.link = *link;
    entry.kind = PublishedGalleryKind::iCloudShare;
    entry.zoneName = zoneID.zoneName;
    entry.linkAccess = access;
    return entry;
}

// Deletes the zone noted by createGalleryZone. It reports nothing back: the publication has
// already failed with its own error, so trouble here only goes to the log.
void CloudPublishService::rollbackShareZone(const QString &reason)
{
    std::optional<CloudRecordZoneID> zoneID;
    {
        std::lock_guard lock(m_lock);
        // Copied out so that m_lock isn't held during the network call below.
        zoneID = m_savedZoneID;
    }
    CloudContainer *cloud = container();
    // A run that failed before its zone was made has nothing to undo.
    if (!zoneID || !cloud)
        return;
    log(QStringLiteral("↩️ PUBLISH: rollback — cancello la zona %1 (%2)").arg(zoneID->zoneName, reason));
    const auto result = cloud->privateCloudDatabase().modifyRecordZones({}, { *zoneID });
    if (!result) {
        log(QStringLiteral("⚠️ PUBLISH: rollback incompleto — ") + result.error().localizedDescription());
        return;
    }
    for (const CloudZoneDeletionResult &one : result->deleteResults) {
        // A zone that no longer exists is the state the rollback wants, so it isn't logged as
        // incomplete.
        if (!one.result && one.result.error().code != CloudErrorCode::ZoneNotFound)
            log(QStringLiteral("⚠️ PUBLISH: rollback incompleto — ") + one.result.error().localizedDescription());
    }
}

// Reads the zone, then the share record it points to. An entry of another kind, a zone without a
// share and a record that isn't a share all end as wrongGeneration. The share is fetched anew on
// each call, so callers change its stored state and not an older copy.
Expected<CloudShare, PublishError> CloudPublishService::fetchGalleryShare(const PublishedGalleryEntry &entry)
{
    const auto wrongGeneration = [] { return makeUnexpected(PublishError::underlying(PublishServiceError::wrongGeneration())); };
    if (entry.kind != PublishedGalleryKind::iCloudShare)
        return wrongGeneration();
    CloudContainer *cloud = container();
    if (!cloud)
        return makeUnexpected(PublishError::notSignedIn());
    CloudDatabase &database = cloud->privateCloudDatabase();
    const auto zone = database.fetchRecordZone(galleryZoneID(entry));
    if (!zone)
        return makeUnexpected(publishError(zone.error()));
    if (!zone->share)
        return wrongGeneration();
    const auto fetched = database.fetchRecord(zone->share->recordID);
    if (!fetched)
        return makeUnexpected(publishError(fetched.error()));
    auto share = CloudShare::fromRecord(*fetched);
    if (!share)
        return wrongGeneration();
    return *share;
}

// Doesn't go through startRun, so it works while a publication runs. The completion receives a
// changed copy of the entry only after the save succeeded.
void CloudPublishService::setLinkAccess(PublishLinkAccess access, const PublishedGalleryEntry &entry, EntryCompletion completion)
{
    // Read on the caller's thread: a cancel raised before the new thread gets going still counts
    // as later than this call.
    const quint64 since = cancelGeneration();
    ++m_detachedTasks;
    threads::startThread("fq.publish", [this, access, entry, completion = std::move(completion), since] {
        // Logs the failure and builds the result in one step. The text and the error are separate
        // because a cloud error is logged in its own words but returned mapped.
        const auto failed = [this, &entry](const QString &description, PublishError error) {
            log(QStringLiteral("⚠️ SHARE: cambio accesso fallito per “") + entry.title + QStringLiteral("” — ") + description);
            return Expected<PublishedGalleryEntry, PublishError>(makeUnexpected(std::move(error)));
        };
        Expected<PublishedGalleryEntry, PublishError> result = [&]() -> Expected<PublishedGalleryEntry, PublishError> {
            auto share = fetchGalleryShare(entry);
            if (!share)
                return failed(share.error().localizedDescription(), share.error());
            // Only the public permission changes; people already invited remain on the share.
            share->setPublicPermission(
                access == PublishLinkAccess::invitedOnly ? CloudShare::Permission::None : CloudShare::Permission::ReadOnly);
            if (auto saved = runModify(container()->privateCloudDatabase(), { *share }, {}, {}, since); !saved)
                return failed(saved.error().localizedDescription(), publishError(saved.error()));
            PublishedGalleryEntry changed = entry;
            changed.linkAccess = access;
            log(QStringLiteral("🔐 SHARE: “") + entry.title + QStringLiteral("” ora ") + accessCaseName(access));
            return changed;
        }();
        onPublishMainThread([completion, result] { completion(result); });
        --m_detachedTasks;
    }).detach();
}

// Succeeds with a name to show for the invited person. Like setLinkAccess it runs beside
// publications and takes its cancel generation before the thread starts.
void CloudPublishService::invite(const QString &address, const PublishedGalleryEntry &entry, InviteCompletion completion)
{
    const QString trimmed = address.trimmed();
    const quint64 since = cancelGeneration();
    ++m_detachedTasks;
    threads::startThread("fq.publish", [this, address, trimmed, entry, completion = std::move(completion), since] {
        const auto failed = [this, &entry](const QString &description, PublishError error) {
            log(QStringLiteral("⚠️ SHARE: invito a “") + entry.title + QStringLiteral("” fallito — ") + description);
            return Expected<QString, PublishError>(makeUnexpected(std::move(error)));
        };
        const auto unknown = [&failed](const QString &who) {
            const QString text = PublishServiceError::unknownParticipant(who);
            return failed(text, PublishError::underlying(text));
        };
        Expected<QString, PublishError> result = [&]() -> Expected<QString, PublishError> {
            // The message names the address as it was typed, since the trimmed one is empty here.
            if (trimmed.isEmpty())
                return unknown(address);
            if (entry.kind != PublishedGalleryKind::iCloudShare)
                return failed(PublishServiceError::wrongGeneration(), PublishError::underlying(PublishServiceError::wrongGeneration()));
            CloudContainer *cloud = container();
            if (!cloud)
                return failed(PublishError::notSignedIn().localizedDescription(), PublishError::notSignedIn());
            // The conditional makes a temporary std::function, which the const reference keeps
            // alive until the lambda ends.
            const auto &lookUp = m_environment.lookUpParticipant ? m_environment.lookUpParticipant : lookUpParticipantByAddress;
            auto participant = lookUp(*cloud, trimmed);
            if (!participant) {
                const auto code = participant.error().code;
                // Code 33 is treated like UnknownItem: the answer is that nobody was found, not a
                // general failure.
                if (code == CloudErrorCode::UnknownItem || static_cast<int>(code) == 33)
                    return unknown(trimmed);
                return failed(participant.error().localizedDescription(), publishError(participant.error()));
            }
            // Set here whatever the lookup returned, so an invited person can look but not change
            // anything.
            participant->permission = CloudShareParticipant::Permission::ReadOnly;
            participant->role = CloudShareParticipant::Role::PrivateUser;
            auto share = fetchGalleryShare(entry);
            if (!share)
                return failed(share.error().localizedDescription(), share.error());
            // Added to the share as just fetched, so the people already on it are kept by the
            // save.
            share->addParticipant(*participant);
            auto saved = runModify(cloud->privateCloudDatabase(), { *share }, {}, {}, since);
            if (!saved) {
                // The store finds people when the share is saved: an address nobody has fails there.
                if (isOnlyUnknownItems(saved.error()))
                    return unknown(trimmed);
                return failed(saved.error().localizedDescription(), publishError(saved.error()));
            }
            // The lookup's name is only the starting value, and the default lookup gives none. A
            // name on the matching participant of the saved share replaces it.
            std::optional<PersonNameComponents> name = participant->nameComponents;
            for (const CloudRecord &record : saved->savedRecords) {
                if (const auto stored = CloudShare::fromRecord(record)) {
                    for (const CloudShareParticipant &one : stored->participants()) {
                        if (sameAddress(one, trimmed) && one.nameComponents)
                            name = one.nameComponents;
                    }
                }
            }
            QString displayName = name ? name->formatted() : QString();
            // Without a name, or when no participant matches because a phone number came back
            // written differently, the trimmed address is shown instead.
            if (displayName.isEmpty())
                displayName = trimmed;
            log(QStringLiteral("👥 SHARE: “") + entry.title + QStringLiteral("” — invitato ") + displayName);
            return displayName;
        }();
        onPublishMainThread([completion, result] { completion(result); });
        --m_detachedTasks;
    }).detach();
}

} // namespace fq
