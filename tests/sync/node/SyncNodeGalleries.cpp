// The sync test node's gallery commands: publishing and withdrawing a web gallery as the program's
// windows do, and the list of published galleries; see SyncNode.h.
#include "sync/node/SyncNode.h"

#include "app/PublishingWiring.h"
#include "publishing/CloudPublishService.h"
#include "publishing/PublishedGalleryStore.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace fq::testing_support {

namespace {

// Turns the gallery commands into calls on the publishing service and the shared list of published
// galleries, and builds their answers. A command first passes the check that the node has started;
// publishing and withdrawing also need startPublishing to have run, while listing does not. Those
// two answer later, from the service's callback, and change the list there only after the service
// reports success. The id that a publish answers with is the key by which a later withdrawal finds
// the gallery in that list.
QJsonObject galleryAnswer(bool succeeded, const QString &message = {}, QJsonObject answer = {})
{
    answer.insert(QStringLiteral("ok"), succeeded);
    if (!succeeded)
        answer.insert(QStringLiteral("message"), message);
    return answer;
}

} // namespace

bool SyncNode::handleGalleryCommand(const QString &name, const QJsonObject &command, const Reply &reply)
{
    // The name is tested before m_started, so a command of another kind returns false with no
    // answer sent, while a gallery command that comes before start gets a failure and still counts
    // as handled.
    if (name != u"startPublishing" && name != u"publishGallery" && name != u"unpublishGallery" && name != u"galleries")
        return false;
    if (!m_started)
        reply(galleryAnswer(false, QStringLiteral("the node has not started")));
    else if (name == u"startPublishing")
        reply(startPublishing());
    else if (name == u"publishGallery")
        publishGallery(command, reply);
    else if (name == u"unpublishGallery")
        unpublishGallery(command, reply);
    else
        reply(publishedGalleries());
    return true;
}

QJsonObject SyncNode::startPublishing()
{
    // configurePublishing runs once per node; a repeated startPublishing answers ok without
    // assembling anything again.
    if (!m_publishingStarted) {
        configurePublishing();
        m_publishingStarted = true;
    }
    return galleryAnswer(true);
}

void SyncNode::publishGallery(const QJsonObject &command, Reply reply)
{
    if (!m_publishingStarted) {
        reply(galleryAnswer(false, QStringLiteral("publishing has not started")));
        return;
    }
    QStringList photos;
    // Relative paths are resolved against this process's working directory. Without "photos" the
    // list stays empty and goes to the service like that.
    for (const QJsonValue &photo : command.value(QStringLiteral("photos")).toArray())
        photos << QFileInfo(photo.toString()).absoluteFilePath();
    // "shared": through the cloud library to anyone with the link, rather than on the web.
    const bool shared = command.value(QStringLiteral("shared")).toBool();
    CloudPublishService::shared().publish(command.value(QStringLiteral("title")).toString(), photos,
        shared ? PublishDestination::iCloudShare : PublishDestination::publicWeb, PublishSizeOption::web,
        PublishLinkAccess::anyoneWithLink, {},
        [reply](const Expected<PublishedGalleryEntry, PublishError> &result) {
            if (!result) {
                reply(galleryAnswer(false, result.error().localizedDescription()));
                return;
            }
            // As the publish window does with a finished publication.
            PublishedGalleryStore::shared().upsert(*result);
            reply(galleryAnswer(true, {}, { { QStringLiteral("id"), result->id }, { QStringLiteral("link"), result->link.toString() } }));
        });
}

void SyncNode::unpublishGallery(const QJsonObject &command, Reply reply)
{
    const QString id = command.value(QStringLiteral("id")).toString();
    const auto &entries = PublishedGalleryStore::shared().entries();
    const auto found = std::find_if(entries.begin(), entries.end(), [&id](const PublishedGalleryEntry &one) { return one.id == id; });
    // The iterator may be dereferenced only past this check, which also catches a missing id that
    // matches no entry.
    if (!m_publishingStarted || found == entries.end()) {
        reply(galleryAnswer(false, QStringLiteral("no published gallery ") + id));
        return;
    }
    // The callback keeps its own copy of the id, because the iterator points into the list and
    // must not be relied on by the time the service answers.
    CloudPublishService::shared().unpublish(*found, [reply, id](const Expected<void, PublishError> &result) {
        if (!result) {
            reply(galleryAnswer(false, result.error().localizedDescription()));
            return;
        }
        // As the Published Galleries window does once the gallery is off the web.
        PublishedGalleryStore::shared().remove(id, PublishedGalleryStore::RemovalReason::unpublishedFromList);
        reply(galleryAnswer(true));
    });
}

QJsonObject SyncNode::publishedGalleries() const
{
    QJsonArray rows;
    for (const PublishedGalleryEntry &entry : PublishedGalleryStore::shared().entries()) {
        rows.append(QJsonObject { { QStringLiteral("id"), entry.id }, { QStringLiteral("title"), entry.title },
            { QStringLiteral("photoCount"), entry.photoCount }, { QStringLiteral("link"), entry.link.toString() } });
    }
    return galleryAnswer(true, {}, { { QStringLiteral("galleries"), rows } });
}

} // namespace fq::testing_support
