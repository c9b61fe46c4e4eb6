// The display names of the people who write in shared folders, learned from the shares the
// program reads and fetched on demand, and this user's own record name so that their own edits
// coming back are not taken for someone else's. Never blocks a caller: a name it does not know
// yet is "Someone", and the missing names arrive for later questions. Memory only.
#pragma once

#include "platform/cloud/CloudShare.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sharing/SharedFolderCatalog.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <mutex>
#include <optional>

namespace fq {

class CloudContainer;

// Any thread.
class SharedFolderPeople
{
public:
    struct Environment {
        // The library's container when this process may use it, else none.
        std::function<CloudContainer *()> container;
        std::function<bool()> syncEnabled;
        // The participant service's published entries.
        std::function<QList<SharedFolderEntry>()> entries;
    };

    static inline const QString someone = QStringLiteral("Someone");

    static SharedFolderPeople &shared();
    SharedFolderPeople();
    ~SharedFolderPeople();
    void setEnvironment(Environment environment);

    // The learned name, else "Someone" (and the zone's share is fetched for next time).
    QString displayName(const QString &userRecordName, const QString &zoneName);
    // Learns the share's participants for the zone.
    void remember(const CloudShare &share, const QString &zoneName);
    void resolveOwnIdentity();
    void lookupZone(const QString &zoneName);
    std::optional<QString> ownRecordName() const;
    void forgetZone(const QString &zoneName);

    // The name library sync shows for the writer of a record of the zone: none outside shared
    // zones and for the user's own writes.
    std::optional<QString> writerName(const QString &zoneName, const std::optional<QString> &modifiedBy);

    // Waits for the fetches started so far (tests).
    void waitForFetches() const { m_fetches.sync([] {}); }

private:
    void fetchZone(const QString &zoneName);

    mutable std::mutex m_lock;
    Environment m_environment;
    QHash<QString, QHash<QString, QString>> m_names;
    QSet<QString> m_inFlight;
    std::optional<QString> m_ownRecordName;
    bool m_resolvingOwnIdentity = false;
    DispatchQueue m_fetches;
};

} // namespace fq
