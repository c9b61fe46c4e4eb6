/*
 * Answers name questions from an in-memory table of zone, then user record name, and fills that
 * table from cloud shares. A miss returns the placeholder at once and queues a fetch of the zone's
 * share on a serial queue, whose result serves later questions. The user's own record name is
 * resolved on the same queue, so that writerName can leave out their own edits. One mutex guards
 * the table, the environment and the in-progress marks, and the share fetches run without it.
 */
#include "sharing/SharedFolderPeople.h"

#include "librarykit/TWFolderShareCore.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSharePerson.h"
#include "platform/cloud/CloudContainer.h"
#include "sharing/SharedFolderParticipantService.h"

namespace fq {

SharedFolderPeople &SharedFolderPeople::shared()
{
    // Never deleted, so the destructor does not run at exit for this instance.
    static SharedFolderPeople *people = new SharedFolderPeople;
    return *people;
}

SharedFolderPeople::SharedFolderPeople()
    : m_fetches(DispatchQueue::serial(QStringLiteral("com.tarnwick.sharedfolders.people"), QoS::Utility))
{ }

SharedFolderPeople::~SharedFolderPeople()
{
    // Queued blocks capture this, so they must finish before the members go away.
    waitForFetches();
}

void SharedFolderPeople::setEnvironment(Environment environment)
{
    std::lock_guard guard(m_lock);
    m_environment = std::move(environment);
}

QString SharedFolderPeople::displayName(const QString &userRecordName, const QString &zoneName)
{
    if (!TWSchema::isSharedZoneName(zoneName))
        return someone;
    if (!userRecordName.isEmpty()) {
        std::lock_guard guard(m_lock);
        const auto zone = m_names.constFind(zoneName);
        if (zone != m_names.cend()) {
            if (const auto name = zone->constFind(userRecordName); name != zone->cend())
                return *name;
        }
    }
    // Reached with the lock released, since lookupZone takes the same non-recursive mutex. An
    // empty record name also gets here and still starts a fetch.
    lookupZone(zoneName);
    return someone;
}

void SharedFolderPeople::remember(const CloudShare &share, const QString &zoneName)
{
    QHash<QString, QString> learned;
    for (const CloudShareParticipant &participant : share.participants()) {
        const TWSharePerson person(participant);
        if (!person.id.isEmpty() && person.name)
            learned.insert(person.id, *person.name);
    }
    if (learned.isEmpty())
        return;
    std::lock_guard guard(m_lock);
    // Merges into the zone's names: a known id gets the newer name, and ids absent from this share
    // stay.
    m_names[zoneName].insert(learned);
}

void SharedFolderPeople::resolveOwnIdentity()
{
    CloudContainer *container = nullptr;
    {
        std::lock_guard guard(m_lock);
        if (m_resolvingOwnIdentity || m_ownRecordName || !m_environment.container)
            return;
        // Runs with the lock held, so the container function must not call back into a method here
        // that locks.
        container = m_environment.container();
        if (!container)
            return;
        m_resolvingOwnIdentity = true;
    }
    m_fetches.async([this, container] {
        const std::optional<QString> own = container->currentUser().userRecordName;
        std::lock_guard guard(m_lock);
        // If no record name came back this stays empty, and clearing the flag lets a later call
        // try again.
        m_ownRecordName = own;
        m_resolvingOwnIdentity = false;
    });
}

void SharedFolderPeople::lookupZone(const QString &zoneName)
{
    if (!TWSchema::isSharedZoneName(zoneName))
        return;
    std::lock_guard guard(m_lock);
    if (!m_environment.container || !(m_environment.syncEnabled && m_environment.syncEnabled()) || !m_environment.container())
        return;
    if (m_inFlight.contains(zoneName))
        return;
    // Marked before queueing, so repeated misses for one zone queue a single fetch until finish
    // clears the mark.
    m_inFlight.insert(zoneName);
    m_fetches.async([this, zoneName] { fetchZone(zoneName); });
}

void SharedFolderPeople::fetchZone(const QString &zoneName)
{
    Environment environment;
    {
        std::lock_guard guard(m_lock);
        // Works on a copy, so the callbacks below run unlocked.
        environment = m_environment;
    }
    CloudContainer *container = environment.container ? environment.container() : nullptr;
    // Every return path must call this, or the leftover mark would block further lookups of the
    // zone.
    const auto finish = [&] {
        std::lock_guard guard(m_lock);
        m_inFlight.remove(zoneName);
    };
    if (!container) {
        finish();
        return;
    }
    // The user's own zone first: then they are the owner.
    const auto own = TWFolderShareCore::fetchZoneShare(TWFolderShareCore::privateZoneID(zoneName), container->privateCloudDatabase());
    if (own && *own) {
        remember(**own, zoneName);
        finish();
        return;
    }
    QList<SharedFolderEntry> entries = environment.entries ? environment.entries() : QList<SharedFolderEntry>();
    // The search takes the first match, so this order decides between entries with the same zone
    // name but different owners.
    sortEntriesByDisplayName(entries);
    const auto entry = std::find_if(entries.cbegin(), entries.cend(), [&](const SharedFolderEntry &e) { return e.zoneName == zoneName; });
    if (entry != entries.cend()) {
        const auto theirs = TWFolderShareCore::fetchZoneShare({ entry->zoneName, entry->ownerName }, container->sharedCloudDatabase());
        if (theirs && *theirs)
            remember(**theirs, zoneName);
    }
    finish();
}

std::optional<QString> SharedFolderPeople::ownRecordName() const
{
    std::lock_guard guard(m_lock);
    return m_ownRecordName;
}

void SharedFolderPeople::forgetZone(const QString &zoneName)
{
    std::lock_guard guard(m_lock);
    m_names.remove(zoneName);
    m_inFlight.remove(zoneName);
}

std::optional<QString> SharedFolderPeople::writerName(const QString &zoneName, const std::optional<QString> &modifiedBy)
{
    if (!TWSchema::isSharedZoneName(zoneName))
        return std::nullopt;
    // A missing writer becomes an empty name: it skips the identity check and ends as "Someone".
    const QString writer = modifiedBy.value_or(QString());
    if (!writer.isEmpty()) {
        const auto own = ownRecordName();
        if (own && *own == writer)
            return std::nullopt;
        if (!own)
            resolveOwnIdentity();
    }
    return displayName(writer, zoneName);
}

} // namespace fq
