// The requests of participants that wait for the user's decision, and the photos whose original
// is on its way right now: what the inspector's cloud tab shows and acts on. The exchange service
// keeps the authoritative table and copies it in here after every change.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

struct PendingOriginalRequest {
    QUuid assetID;
    QUuid requesterDeviceID;
    std::optional<QString> requesterName;
    QString fileName;
    QDateTime requestedAt;
    QString zoneName;
    QString ownerName;
    QString folderName;

    // The request record's name: "origreq-", the asset and the requesting device.
    QString id() const;
    // The requester's name trimmed, or "un partecipante" when there is none.
    QString requesterDisplayName() const;

    bool operator==(const PendingOriginalRequest &) const = default;
};

// Main thread only.
class OriginalRequestInbox : public QObject
{
    Q_OBJECT

public:
    static OriginalRequestInbox &shared();

    const QList<PendingOriginalRequest> &pending() const { return m_pending; }
    const QSet<QUuid> &busyAssetIDs() const { return m_busy; }

    // Newest request first (equal dates keep their given order); an unchanged list tells nobody.
    void setPending(QList<PendingOriginalRequest> requests);
    void insertBusy(const QUuid &assetID);
    void removeBusy(const QUuid &assetID);

signals:
    void pendingChanged();
    void busyAssetIDsChanged();

private:
    QList<PendingOriginalRequest> m_pending;
    QSet<QUuid> m_busy;
};

} // namespace fq
