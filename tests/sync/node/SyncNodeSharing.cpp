// The sync test node's folder-sharing commands: the owner shares a folder, invites, changes and
// removes people and stops sharing through the program's own services; a participant accepts a
// link as the program does (the consent question answered by the command), rates a photo of the
// local copy and leaves; and the store's own rules are tried with calls that skip the program's
// checks. See SyncNode.h.
#include "sync/node/SyncNode.h"

#include "support/node/NodeAnswers.h"

#include "app/ShareWiring.h"
#include "app/SyncWiring.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSharePerson.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "publishing/SharedGalleryService.h"
#include "sharing/FolderShareConsent.h"
#include "sharing/FolderShareService.h"
#include "sharing/FolderSharingUI/ShareFolderDialog.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sync/CloudShareLinks.h"
#include "sync/LibrarySyncManager.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <memory>

namespace fq::testing_support {

namespace {

// Work that blocks on the cloud runs off the main thread, as the program's windows run it; the
// answer comes back on the main thread.
void answerFromBackground(std::function<QJsonObject()> work, SyncNode::Reply reply)
{
    // None of the work passed in captures the node, only values, the database pointer or the
    // shared service, so nothing here has to ask whether the node still lives. Inside this task
    // the reply is const and is therefore copied, not moved, into the main-queue step.
    DispatchQueue::global(QoS::UserInitiated).async([work = std::move(work), reply = std::move(reply)] {
        const QJsonObject answer = work();
        DispatchQueue::main().async([reply, answer] { reply(answer); });
    });
}

// Every command that names a folder reads it through here, so that two spellings of one path reach
// the service as the same folder.
QString sharingFolderArgument(const QJsonObject &command)
{
    return path::standardized(command.value(QStringLiteral("folder")).toString());
}

// The words match those permissionArgument reads. A permission outside the two comes out as
// "other", so shareState still lists that guest instead of failing.
QString permissionName(CloudShareParticipant::Permission permission)
{
    switch (permission) {
    case CloudShareParticipant::Permission::ReadOnly:
        return QStringLiteral("view");
    case CloudShareParticipant::Permission::ReadWrite:
        return QStringLiteral("edit");
    default:
        return QStringLiteral("other");
    }
}

// A state outside the three named becomes "other", for the same reason as in permissionName: one
// unusual guest must not spoil the whole list.
QString acceptanceName(CloudShareParticipant::AcceptanceStatus status)
{
    switch (status) {
    case CloudShareParticipant::AcceptanceStatus::Accepted:
        return QStringLiteral("accepted");
    case CloudShareParticipant::AcceptanceStatus::Pending:
        return QStringLiteral("pending");
    case CloudShareParticipant::AcceptanceStatus::Removed:
        return QStringLiteral("removed");
    default:
        return QStringLiteral("other");
    }
}

// The comparison is exact, so "View", a misspelling and a missing key all give nullopt. Callers
// must test the result before they dereference it.
std::optional<CloudShareParticipant::Permission> permissionArgument(const QJsonObject &command)
{
    const QString text = command.value(QStringLiteral("permission")).toString();
    if (text == u"view")
        return CloudShareParticipant::Permission::ReadOnly;
    if (text == u"edit")
        return CloudShareParticipant::Permission::ReadWrite;
    return std::nullopt;
}

// A refusal by the store is a result the test wants to read, so it goes out as an ok answer with
// the error's code and text beside the fields already given. failed() is kept for commands that
// could not be carried out as asked. A refused invitation, for example, carries "invited" false,
// "code" and "error".
QJsonObject cloudErrorAnswer(const CloudError &error, QJsonObject answer = {})
{
    answer.insert(QStringLiteral("code"), int(error.code));
    answer.insert(QStringLiteral("error"), error.localizedDescription());
    return ok(answer);
}

// Null means there is no library container, and callers have to check for it. Without a "shared"
// argument the private database is chosen. The pointer is borrowed from the container and must not
// be deleted.
CloudDatabase *sharingDatabase(const QJsonObject &command)
{
    CloudContainer *container = libraryCloudContainer();
    if (!container)
        return nullptr;
    return command.value(QStringLiteral("shared")).toBool() ? &container->sharedCloudDatabase() : &container->privateCloudDatabase();
}

// Without an owner name the zone is taken to be the current user's own. A participant reaching
// into somebody else's zone has to pass the owner's name, which the answer to accept carries as
// "ownerName".
CloudRecordID sharingRecordID(const QJsonObject &command)
{
    const QString owner = command.value(QStringLiteral("ownerName")).toString();
    return CloudRecordID { command.value(QStringLiteral("recordName")).toString(),
        CloudRecordZoneID { command.value(QStringLiteral("zoneName")).toString(),
            owner.isEmpty() ? CloudRecordZoneID::currentUserDefaultName : owner } };
}

// The answer of a fetch or save that failed, or of the record as it stands.
QJsonObject recordAnswer(const CloudRecord &record)
{
    // Code 0 marks success, so a test can read "code" in the same way here and in
    // cloudErrorAnswer.
    QJsonObject answer { { QStringLiteral("code"), 0 } };
    // The key is left out when the record has no rating, while -1 says that a value is there but
    // is not an integer. A rating of 3 gives 3.
    if (const auto rating = record.value(QStringLiteral("rating")))
        answer.insert(QStringLiteral("rating"), rating->toInt64().value_or(-1));
    // A record without a change tag answers an empty string, so the key is present in each record
    // answer.
    answer.insert(QStringLiteral("changeTag"), record.recordChangeTag().value_or(QString()));
    return ok(answer);
}

} // namespace

// The reply is taken by reference and moved from only when the name is found. After false the
// caller still holds a usable reply and can offer the command elsewhere.
bool SyncNode::handleSharing(const QString &name, const QJsonObject &command, Reply &reply)
{
    using Command = void (SyncNode::*)(const QJsonObject &, Reply);
    // The table is built on the first call and shared by all nodes, which works because it holds
    // member function pointers and no instance. A new sharing command needs its entry here to be
    // reachable.
    static const QHash<QString, Command> commands {
        { QStringLiteral("shareFolder"), &SyncNode::shareFolder },
        { QStringLiteral("invite"), &SyncNode::invite },
        { QStringLiteral("shareState"), &SyncNode::shareState },
        { QStringLiteral("setPermission"), &SyncNode::setPermission },
        { QStringLiteral("removePerson"), &SyncNode::removePerson },
        { QStringLiteral("stopSharing"), &SyncNode::stopSharing },
        { QStringLiteral("accept"), &SyncNode::accept },
        { QStringLiteral("sharedEntries"), &SyncNode::sharedEntries },
        { QStringLiteral("leave"), &SyncNode::leave },
        { QStringLiteral("rate"), &SyncNode::rate },
        { QStringLiteral("forceFetch"), &SyncNode::forceFetch },
        { QStringLiteral("forceSave"), &SyncNode::forceSave },
        { QStringLiteral("sharedFeed"), &SyncNode::sharedFeed },
    };
    const auto found = commands.constFind(name);
    if (found == commands.cend())
        return false;
    // Sharing is assembled before the first sharing command runs, because the handlers rely on the
    // services and the consent prompt set up there. An unknown name has returned by now and sets
    // up nothing.
    startSharing();
    (this->*found.value())(command, std::move(reply));
    return true;
}

// As the program's launch assembles sharing, with the node's one container behind links and
// acceptance, and the consent question answered by each accept command.
void SyncNode::startSharing()
{
    // The services wired below are shared by the whole process, so a node installs them once, at
    // its first sharing command, and later commands pass straight through.
    if (m_sharingStarted)
        return;
    m_sharingStarted = true;
    installFolderSharingWiring({});
    SharedGalleryService::Environment galleries;
    // The function's address is stored, not its result, so the container is looked up when it is
    // needed and does not have to exist yet at this point.
    galleries.container = &libraryCloudContainer;
    SharedGalleryService::setSharedEnvironment(std::move(galleries));
    CloudShareLinks::setContainer(&libraryCloudContainer);
    // The prompt captures the node itself and answers at once from m_consentAnswer, so accept has
    // to set that field before the question can be asked.
    setFolderShareConsentPrompt([this](const FolderShareInvitation &invitation, std::function<void(bool)> answer) {
        // What was asked is recorded before the answer is given, because joinSharedFolder's
        // continuation puts m_consentAsked into its reply.
        m_consentAsked = QJsonObject { { QStringLiteral("ownerName"), invitation.ownerName }, { QStringLiteral("title"), invitation.title },
            { QStringLiteral("canEdit"), invitation.canEdit } };
        answer(m_consentAnswer);
    });
}

QJsonObject SyncNode::registerEmail(const QString &email)
{
    // The embedded library knows a user by the identity the container was opened with; the
    // program opens it without an address, so the node adds one for others to find.
    CloudContainer *container = libraryCloudContainer();
    if (!container)
        return failed(QStringLiteral("no library container"));
    // Working on a copy of the current user changes only the lookup address and keeps the rest of
    // the identity, so the address is attached to the same user and not to a new one.
    CloudUserIdentity me = container->currentUser();
    me.lookupEmailAddress = email;
    // The same folder and container identifier are opened again with the fuller identity. The
    // result is looked at only for its error; the node goes on using libraryCloudContainer().
    const auto registered = EmbeddedCloudContainer::open(libraryCloudFolder(), libraryContainerIdentifier, me);
    if (!registered)
        return failed(registered.error().localizedDescription());
    return ok();
}

void SyncNode::shareFolder(const QJsonObject &command, Reply reply)
{
    answerFromBackground(
        [folder = sharingFolderArgument(command)] {
            const auto shared = FolderShareService::shared().share(folder);
            if (!shared)
                return failed(shared.error().errorDescription());
            // The zone name and link are what the other commands take: "url" goes to a
            // participant's accept, "zoneName" to leave, forceFetch and forceSave. A share without
            // a link answers an empty string.
            return ok({ { QStringLiteral("zoneName"), shared->recordID().zoneID.zoneName },
                { QStringLiteral("url"), shared->url() ? shared->url()->toString() : QString() } });
        },
        std::move(reply));
}

void SyncNode::invite(const QJsonObject &command, Reply reply)
{
    const auto permission = permissionArgument(command);
    // The permission has not been checked yet, but comparing an empty optional with ReadWrite is
    // simply false, so nothing is dereferenced. The test that follows then turns down a missing
    // permission and an unusable address together.
    const auto person = inviteeParticipant(command.value(QStringLiteral("person")).toString(),
        permission == CloudShareParticipant::Permission::ReadWrite);
    if (!permission || !person) {
        reply(failed(QStringLiteral("an e-mail address or phone number and \"view\" or \"edit\" are needed")));
        return;
    }
    answerFromBackground(
        [folder = sharingFolderArgument(command), person = *person] {
            FolderShareService &service = FolderShareService::shared();
            // The invitation is made on the share as it stands now, so it is fetched first.
            // Failing to get it is a failed command, whereas a refused invitation below is an ok
            // answer with "invited" false and the error's code.
            const auto share = service.currentShare(folder);
            if (!share)
                return failed(share.error().errorDescription());
            const auto invited = service.invite(*share, person);
            if (!invited)
                return cloudErrorAnswer(invited.error(), { { QStringLiteral("invited"), false } });
            return ok({ { QStringLiteral("invited"), true }, { QStringLiteral("code"), 0 },
                { QStringLiteral("url"), invited->url() ? invited->url()->toString() : QString() } });
        },
        std::move(reply));
}

void SyncNode::shareState(const QJsonObject &command, Reply reply)
{
    answerFromBackground(
        [folder = sharingFolderArgument(command)] {
            const auto state = FolderShareService::shared().shareState(folder);
            if (!state)
                return failed(state.error().errorDescription());
            // The array goes into the answer even when it stays empty, so a folder without guests
            // still has a "guests" key.
            QJsonArray guests;
            for (const TWSharePerson &guest : state->guests()) {
                guests.append(QJsonObject { { QStringLiteral("id"), guest.id }, { QStringLiteral("permission"), permissionName(guest.permission) },
                    { QStringLiteral("acceptance"), acceptanceName(guest.acceptance) } });
            }
            return ok({ { QStringLiteral("isShared"), state->isShared }, { QStringLiteral("zoneName"), state->zoneName },
                { QStringLiteral("guests"), guests } });
        },
        std::move(reply));
}

void SyncNode::setPermission(const QJsonObject &command, Reply reply)
{
    // The word is checked before any background work starts, so a bad one is answered at once and
    // leaves the share untouched.
    const auto permission = permissionArgument(command);
    if (!permission) {
        reply(failed(QStringLiteral("\"view\" or \"edit\" is needed")));
        return;
    }
    answerFromBackground(
        [folder = sharingFolderArgument(command), person = command.value(QStringLiteral("participant")).toString(), permission = *permission] {
            const auto changed = FolderShareService::shared().setPermission(permission, person, folder);
            return changed ? ok() : failed(changed.error().errorDescription());
        },
        std::move(reply));
}

void SyncNode::removePerson(const QJsonObject &command, Reply reply)
{
    answerFromBackground(
        [folder = sharingFolderArgument(command), person = command.value(QStringLiteral("participant")).toString()] {
            // The participant text is handed on unchecked; an empty or unknown one is left for the
            // service to judge, and its error text becomes the failed answer.
            const auto removed = FolderShareService::shared().removeParticipant(person, folder);
            return removed ? ok() : failed(removed.error().errorDescription());
        },
        std::move(reply));
}

void SyncNode::stopSharing(const QJsonObject &command, Reply reply)
{
    answerFromBackground(
        [folder = sharingFolderArgument(command)] {
            // Only the folder is needed, since the service finds the share that belongs to it.
            const auto stopped = FolderShareService::shared().unshare(folder);
            return stopped ? ok() : failed(stopped.error().errorDescription());
        },
        std::move(reply));
}

// The road of a link the user opened: read strictly, looked up, asked about, accepted, and then
// the zone read and the library checked, as the program's delegate does.
void SyncNode::accept(const QJsonObject &command, Reply reply)
{
    QUrl link(command.value(QStringLiteral("url")).toString());
    // Only a link in the program's own scheme is rewritten to its canonical form, and one that
    // cannot be rewritten ends the command. Links of other schemes go to the metadata lookup as
    // they came.
    if (link.scheme() == QLatin1String("fenquill-share")) {
        const auto canonical = canonicalFolderShareLink(link, TWSchema::containerIdentifier);
        if (!canonical) {
            reply(failed(QStringLiteral("not a share link")));
            return;
        }
        link = *canonical;
    }
    // Both fields are set before the lookup starts, since the prompt reads one and fills the
    // other. Clearing m_consentAsked keeps an earlier question out of this answer. A missing
    // "consent" counts as a refusal. As the node has one pair of these fields, an accept should be
    // answered before the next is sent.
    m_consentAnswer = command.value(QStringLiteral("consent")).toBool();
    m_consentAsked = {};
    // The lookup blocks, so it runs in the background, and the node is held through a QPointer
    // because it may be gone when the result arrives. In that case no reply is sent.
    DispatchQueue::global(QoS::UserInitiated).async([self = QPointer<SyncNode>(this), link, reply = std::move(reply)] {
        auto metadata = CloudShareLinks::fetchMetadata(link);
        // The way back to the main thread comes before the node is touched: the pointer check and
        // joinSharedFolder both belong there.
        DispatchQueue::main().async([self, metadata = std::move(metadata), reply] {
            if (!self)
                return;
            if (!metadata)
                reply(failed(metadata.error()));
            else
                self->joinSharedFolder(*metadata, reply);
        });
    });
}

void SyncNode::joinSharedFolder(const CloudShareMetadata &metadata, const Reply &reply)
{
    const CloudRecordZoneID zoneID = metadata.zoneID;
    // A share from another container, or a zone whose name is not that of a shared folder, is
    // turned down before the question, so the user is never asked about something that could not
    // be joined.
    if (metadata.containerIdentifier != TWSchema::containerIdentifier || !TWSchema::isSharedZoneName(zoneID.zoneName)) {
        reply(failed(QStringLiteral("not a shared folder of this library")));
        return;
    }
    // The participant's display name is preferred, then the formatted name parts if they are not
    // empty. If neither gives a name the optional stays empty, and refetchZone is told so.
    std::optional<QString> ownerName = TWSharePerson::displayName(metadata.owner);
    if (!ownerName && metadata.ownerIdentityNameComponents && !metadata.ownerIdentityNameComponents->formatted().isEmpty())
        ownerName = metadata.ownerIdentityNameComponents->formatted();
    askToJoinSharedFolder(metadata, [self = QPointer<SyncNode>(this), metadata, zoneID, ownerName, reply](bool consented) {
        if (!self)
            return;
        // The answer is built inside the continuation, after the prompt has filled m_consentAsked.
        // "accepted" starts false and is overwritten only at the very end, so a declined link
        // reports what was asked together with "accepted" false.
        QJsonObject answer { { QStringLiteral("zoneName"), zoneID.zoneName }, { QStringLiteral("ownerName"), zoneID.ownerName },
            { QStringLiteral("asked"), self->m_consentAsked }, { QStringLiteral("accepted"), false } };
        // Saying no is a proper outcome, not an error, and nothing has been accepted by then.
        if (!consented) {
            reply(ok(answer));
            return;
        }
        // The callback is mutable because it changes its own captured copy of the answer. It does
        // not capture the node, so it needs no check for it.
        SharedGalleryService::shared().accept(metadata, [zoneID, ownerName, answer, reply](Expected<void, QString> result) mutable {
            if (!result) {
                reply(failed(result.error()));
                return;
            }
            // A failed acceptance has returned above, so neither the zone nor the library is read
            // for a folder the user did not join.
            SharedFolderParticipantService::shared().refetchZone(zoneID, ownerName);
            LibrarySyncManager::shared().checkNow();
            answer.insert(QStringLiteral("accepted"), true);
            reply(ok(answer));
        });
    });
}

void SyncNode::sharedEntries(const QJsonObject &, Reply reply)
{
    QJsonArray entries;
    for (const SharedFolderEntry &entry : SharedFolderParticipantService::shared().entries()) {
        // The assets are given as a count, not as a list, which is enough to see whether the
        // folder's contents have arrived.
        entries.append(QJsonObject { { QStringLiteral("zoneName"), entry.zoneName }, { QStringLiteral("displayName"), entry.displayName },
            { QStringLiteral("folder"), entry.localFolderURL }, { QStringLiteral("canEdit"), entry.canEdit },
            { QStringLiteral("permissionKnown"), entry.permissionKnown }, { QStringLiteral("assets"), entry.assets.size() } });
    }
    reply(ok({ { QStringLiteral("entries"), entries } }));
}

void SyncNode::leave(const QJsonObject &command, Reply reply)
{
    const QString zoneName = command.value(QStringLiteral("zoneName")).toString();
    // Entries are matched by zone name alone and the first match is taken; the owner is not
    // compared.
    for (const SharedFolderEntry &entry : SharedFolderParticipantService::shared().entries()) {
        if (entry.zoneName != zoneName)
            continue;
        // The callback carries an optional failure text, so an empty optional means that leaving
        // succeeded.
        SharedFolderParticipantService::shared().leave(entry, [reply](const std::optional<QString> &failure) {
            reply(failure ? failed(*failure) : ok());
        });
        // Returning here keeps the loop from leaving a second entry and the line after it from
        // sending a second reply.
        return;
    }
    reply(failed(QStringLiteral("no shared folder of zone ") + zoneName));
}

// The grid's road: the rating written through the rating service (refused inside a folder the
// user may only view), the change reported to library sync, and the send back awaited.
void SyncNode::rate(const QJsonObject &command, Reply reply)
{
    const QString image = path::standardized(command.value(QStringLiteral("image")).toString());
    // A missing "rating" reads as 0, so it is passed on as a rating of 0 and not reported as an
    // error.
    const auto rated = XMPRatingService::shared().setRating(command.value(QStringLiteral("rating")).toInteger(), image);
    // A refused rating is answered as ok with "written" false, so a test can check the refusal.
    // Nothing was written, so no change is reported and no send awaited.
    if (!rated) {
        reply(ok({ { QStringLiteral("written"), false } }));
        return;
    }
    // Library sync is told about the sidecar, not the photo, because the sidecar is the file that
    // holds the rating.
    LibrarySyncManager::shared().noteChangedFile(XMPWriter::sidecarURL(image));
    SharedFolderParticipantService &sharing = SharedFolderParticipantService::shared();
    answerFromBackground(
        [&sharing] {
            // The empty block does nothing itself; waiting for it lets work queued before it have
            // its turn. Only then does waitForSends look, as otherwise it could find no send to
            // wait for yet. Both calls block, hence the background thread.
            sharing.work().sync([] { });
            sharing.waitForSends();
            return ok({ { QStringLiteral("written"), true } });
        },
        std::move(reply));
}

void SyncNode::forceFetch(const QJsonObject &command, Reply reply)
{
    // The database is looked up before the background work starts, so a missing container is
    // answered straight away.
    CloudDatabase *database = sharingDatabase(command);
    if (!database) {
        reply(failed(QStringLiteral("no library container")));
        return;
    }
    answerFromBackground(
        [database, recordID = sharingRecordID(command)] {
            const auto record = database->fetchRecord(recordID);
            // A record that is missing or may not be read gives an ok answer with the store's
            // error code, which is what the test compares.
            return record ? recordAnswer(*record) : cloudErrorAnswer(record.error());
        },
        std::move(reply));
}

// A rating saved straight into the record, past every check the program makes on this computer:
// only the store can refuse it.
void SyncNode::forceSave(const QJsonObject &command, Reply reply)
{
    CloudDatabase *database = sharingDatabase(command);
    if (!database) {
        reply(failed(QStringLiteral("no library container")));
        return;
    }
    answerFromBackground(
        [database, recordID = sharingRecordID(command), rating = command.value(QStringLiteral("rating")).toInteger()] {
            // The record is fetched first so that the save starts from its present fields and
            // changes the rating alone.
            auto record = database->fetchRecord(recordID);
            if (!record)
                return cloudErrorAnswer(record.error());
            record->setValue(QStringLiteral("rating"), CloudValue::integer(rating));
            // AllKeys sends every field whatever the server's version of the record is, so a stale
            // change tag is not what makes the save fail.
            const auto saved = database->modifyRecords({ *record }, {}, CloudSavePolicy::AllKeys, false);
            if (!saved)
                return cloudErrorAnswer(saved.error());
            // The request as a whole can succeed while this record is refused, so its own result
            // has to be looked at too. A null pointer means the reply did not mention the record,
            // and that is reported as an internal error and not taken for success.
            const auto *one = saved->saveResult(record->recordID());
            if (!one)
                return cloudErrorAnswer(CloudError { CloudErrorCode::InternalError, QStringLiteral("no answer"), {}, {}, {} });
            return *one ? recordAnswer(one->value()) : cloudErrorAnswer(one->error());
        },
        std::move(reply));
}

// The shared database's feed of zones from the token given (none: from the beginning): what
// changed and what went, and the token to ask from next.
void SyncNode::sharedFeed(const QJsonObject &command, Reply reply)
{
    CloudContainer *container = libraryCloudContainer();
    if (!container) {
        reply(failed(QStringLiteral("no library container")));
        return;
    }
    // The token travels as Base64 text because JSON cannot carry raw bytes. A missing or empty one
    // decodes to no bytes, and the token below then stays unset.
    const QByteArray since = QByteArray::fromBase64(command.value(QStringLiteral("token")).toString().toLatin1());
    answerFromBackground(
        [database = &container->sharedCloudDatabase(), since] {
            std::optional<CloudServerChangeToken> token;
            if (!since.isEmpty())
                token = CloudServerChangeToken { since };
            QJsonArray changed;
            QJsonArray deleted;
            for (;;) {
                const auto page = database->fetchDatabaseChanges(token);
                // An error on a later page drops what earlier pages gave, and the answer carries
                // no token. The caller can ask again with its old token and miss nothing.
                if (!page)
                    return cloudErrorAnswer(page.error());
                // Names are added page by page without merging, so a zone reported on two pages
                // appears twice.
                for (const CloudRecordZoneID &zone : page->changedZones)
                    changed.append(zone.zoneName);
                for (const CloudZoneDeletion &zone : page->deletedZones)
                    deleted.append(zone.zoneID.zoneName);
                // The token moves on before the loop can end. Otherwise the next round would fetch
                // the same page again, and the answer would hold a token from before the last
                // page. With two pages, the second request uses the first page's token and the
                // second page's token is returned.
                token = page->token;
                if (!page->moreComing)
                    break;
            }
            // The loop is left only after a page has set the token, so it can be dereferenced here
            // even if the command gave none.
            return ok({ { QStringLiteral("changedZones"), changed }, { QStringLiteral("deletedZones"), deleted },
                { QStringLiteral("token"), QString::fromLatin1(token->data.toBase64()) } });
        },
        std::move(reply));
}

} // namespace fq::testing_support
