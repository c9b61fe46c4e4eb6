// The Share Folder… requests not finished yet, kept in the sync store; see FolderShareService.h.
#include "sharing/FolderShareService.h"

#include "platform/files/FilePath.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace fq {

namespace {

// In the store that holds the folders' zones: a reset of library sync forgets both together.
const QString shareRequestsKey = QStringLiteral("folderShareRequests");

// The path isn't part of the stored entry: it is looked up in the folder's row at each reading, so
// it follows the row's current macPath and stays empty when the row is gone. Text that isn't valid
// JSON gives an empty list, and an entry whose folder ID can't be parsed is skipped.
QList<FolderShareRequest> readShareRequests(TWSyncStoreLite &store)
{
    QList<FolderShareRequest> requests;
    const auto stored = store.metaValue(shareRequestsKey);
    if (!stored || !*stored)
        return requests;
    for (const QJsonValue &value : QJsonDocument::fromJson(**stored).array()) {
        const QJsonObject object = value.toObject();
        FolderShareRequest request { QUuid::fromString(object.value(QLatin1String("folder")).toString()),
            object.value(QLatin1String("person")).toString(), object.value(QLatin1String("canEdit")).toBool(), {} };
        if (request.folderID.isNull())
            continue;
        if (const auto row = store.folder(request.folderID); row && *row)
            request.folderURL = (*row)->macPath;
        requests.append(request);
    }
    return requests;
}

} // namespace

// Replaces the whole stored list, so callers read it, change it and write it back inside one
// withStore block. An empty list is written as no value, which readShareRequests() takes as no
// requests.
void FolderShareService::writeShareRequests(TWSyncStoreLite &store, const QList<FolderShareRequest> &requests) const
{
    QJsonArray array;
    for (const FolderShareRequest &request : requests) {
        array.append(QJsonObject { { QStringLiteral("folder"), request.folderID.toString(QUuid::WithoutBraces).toUpper() },
            { QStringLiteral("person"), request.person }, { QStringLiteral("canEdit"), request.canEdit } });
    }
    const auto written = store.setMetaValue(
        array.isEmpty() ? std::nullopt : std::optional(QJsonDocument(array).toJson(QJsonDocument::Compact)), shareRequestsKey);
    if (!written)
        log(QStringLiteral("⚠️ SHARE: richieste di condivisione non salvate — ") + written.error().description());
}

// Gives false when there is no store or the folder has no row, since a request is kept by folder
// ID and not by path.
bool FolderShareService::noteShareRequest(const QString &folderURL, const QString &person, bool canEdit)
{
    bool noted = false;
    if (!m_environment.withStore)
        return noted;
    m_environment.withStore([&](TWSyncStoreLite &store) {
        const auto row = store.folderForMacPath(path::standardized(folderURL));
        if (!row || !*row)
            return;
        QList<FolderShareRequest> requests = readShareRequests(store);
        const QUuid folderID = (*row)->folderID;
        // Keeps one request per folder, the latest. Asking for one person to view and then for
        // another to edit leaves only the second, at the end of the list.
        requests.removeIf([&](const FolderShareRequest &request) { return request.folderID == folderID; });
        requests.append({ folderID, person, canEdit, (*row)->macPath });
        writeShareRequests(store, requests);
        noted = true;
    });
    return noted;
}

// Writes only when something was removed, so settling a folder without a request leaves the store
// as it was.
void FolderShareService::settleShareRequest(const QUuid &folderID)
{
    if (!m_environment.withStore)
        return;
    m_environment.withStore([&](TWSyncStoreLite &store) {
        QList<FolderShareRequest> requests = readShareRequests(store);
        if (requests.removeIf([&](const FolderShareRequest &request) { return request.folderID == folderID; }) > 0)
            writeShareRequests(store, requests);
    });
}

QList<FolderShareRequest> FolderShareService::shareRequests() const
{
    QList<FolderShareRequest> requests;
    if (m_environment.withStore)
        m_environment.withStore([&](TWSyncStoreLite &store) { requests = readShareRequests(store); });
    return requests;
}

// Separates refusals that rest on the folder's own standing, which are lasting, from failures of
// the cloud, the move or the repair, which a later attempt may not meet. alreadyShared is on the
// second side: share() gives it once the folder's row names a shared zone.
bool FolderShareService::isLasting(const FolderShareError &error)
{
    using Kind = FolderShareError::Kind;
    switch (error.kind) {
    case Kind::notEnrolled:
    case Kind::notOurs:
    case Kind::insideExistingShare:
    case Kind::notShared:
        return true;
    case Kind::alreadyShared:
    case Kind::migrationFailed:
    case Kind::repairFailed:
    case Kind::syncUnavailable:
    case Kind::shareWithoutURL:
    case Kind::cloudFailure:
        return false;
    }
    // The switch has no default, so a compiler can warn when a new kind isn't sorted. A value
    // outside the enum counts as lasting.
    return true;
}

} // namespace fq
