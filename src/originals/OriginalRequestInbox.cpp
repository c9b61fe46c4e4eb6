// The inbox of original requests; see OriginalRequestInbox.h.
#include "originals/OriginalRequestInbox.h"

#include "librarykit/TWAssetID.h"

#include <QtCore/QCoreApplication>

#include <algorithm>

namespace fq {

QString PendingOriginalRequest::id() const
{
    // Built only from the asset and the device, so a repeated request for the same photo from the
    // same computer has the same id.
    return TWAssetID::requestRecordName(assetID, requesterDeviceID);
}

QString PendingOriginalRequest::requesterDisplayName() const
{
    const QString trimmed = requesterName.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? QStringLiteral("un partecipante") : trimmed;
}

OriginalRequestInbox &OriginalRequestInbox::shared()
{
    // Created once, even when several threads ask together, and never deleted, so references to it
    // stay valid until the process ends.
    static auto *inbox = [] {
        auto *made = new OriginalRequestInbox;
        // Its observers live on the main thread, whichever thread asked first.
        if (QCoreApplication::instance())
            made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *inbox;
}

void OriginalRequestInbox::setPending(QList<PendingOriginalRequest> requests)
{
    std::stable_sort(requests.begin(), requests.end(),
        [](const PendingOriginalRequest &a, const PendingOriginalRequest &b) { return a.requestedAt > b.requestedAt; });
    // Compared after sorting, so a new order of arrival alone is no change unless the dates are
    // equal.
    if (requests == m_pending)
        return;
    m_pending = std::move(requests);
    emit pendingChanged();
}

void OriginalRequestInbox::insertBusy(const QUuid &assetID)
{
    // A set, not a counter: one removeBusy ends the state however many inserts came before.
    if (m_busy.contains(assetID))
        return;
    m_busy.insert(assetID);
    emit busyAssetIDsChanged();
}

void OriginalRequestInbox::removeBusy(const QUuid &assetID)
{
    if (m_busy.remove(assetID))
        emit busyAssetIDsChanged();
}

} // namespace fq
