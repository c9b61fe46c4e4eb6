/*
 * Holds, in memory for the life of the process, one losing text per photo: remember() stores it,
 * forSidecar() hands it out while the digest matches, delivered() drops it, all under one mutex.
 */
#include "sync/SidecarSetAside.h"

namespace fq {

SidecarSetAside &SidecarSetAside::shared()
{
    static SidecarSetAside instance;
    return instance;
}

void SidecarSetAside::remember(const QUuid &assetID, const QString &winnerDigest, const QString &loserText)
{
    std::lock_guard lock(m_lock);
    m_entries.insert(assetID, { winnerDigest, loserText });
}

std::optional<QString> SidecarSetAside::forSidecar(const QUuid &assetID, const QString &sidecarDigest)
{
    std::lock_guard lock(m_lock);
    const auto found = m_entries.constFind(assetID);
    if (found == m_entries.cend())
        return std::nullopt;
    if (found->winnerDigest != sidecarDigest) {
        m_entries.erase(found);
        return std::nullopt;
    }
    return found->text;
}

void SidecarSetAside::delivered(const QUuid &assetID, const QString &carriedText)
{
    std::lock_guard lock(m_lock);
    const auto found = m_entries.constFind(assetID);
    // Compared by text, so one remembered while the record travelled stays for the next record.
    if (found != m_entries.cend() && found->text == carriedText)
        m_entries.erase(found);
}

} // namespace fq
