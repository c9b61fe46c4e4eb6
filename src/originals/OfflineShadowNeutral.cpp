// Neutral renders of the images of recorded folders, made one at a time while the level cache is
// idle, so that the raw editor can open them while their disk is away; see OfflineDiskShadow.h.
#include "originals/OfflineDiskShadow.h"

#include "originals/OfflineShadowFiles.h"

#include "platform/files/FilePath.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPSidecarManager.h"

namespace fq {

using namespace offline_shadow;

namespace {

// Images past this limit are left out, not stored elsewhere; a later call can offer them again.
constexpr qsizetype kNeutralQueueLimit = 2000;
constexpr auto kBusyCachePoll = std::chrono::milliseconds(1000);
constexpr auto kPauseAfterRender = std::chrono::milliseconds(200);

} // namespace

// Filters the images without holding m_lock, since that means looking for sidecars and renders,
// then queues the rest under it. With 1990 images pending and 30 new candidates, 10 are added and
// the loop stops at 2000.
void OfflineDiskShadow::queueNeutralRenders(const QStringList &imageURLs, const QString &folderKey)
{
    QStringList candidates;
    XMPSidecarManager sidecars;
    for (const QString &url : imageURLs) {
        // A raw file always may be opened in the raw editor; another image only once it has develop
        // settings of its own.
        if (!rawExtensions().contains(path::extension(url).toLower()) && !sidecars.findSidecar(url))
            continue;
        if (!neutralCache.hasNeutralRender(url))
            candidates.append(url);
    }
    if (candidates.isEmpty())
        return;
    int added = 0;
    qsizetype total = 0;
    {
        const std::lock_guard guard(m_lock);
        for (const QString &url : std::as_const(candidates)) {
            if (m_neutralPending.size() >= kNeutralQueueLimit)
                break;
            const QString path = path::standardized(url);
            // m_neutralQueued holds the standardized path of each pending image and changes
            // together with m_neutralPending under the lock, so an image is not pending twice.
            if (m_neutralQueued.contains(path))
                continue;
            m_neutralQueued.insert(path);
            m_neutralPending.append(url);
            ++added;
        }
        total = m_neutralPending.size();
    }
    if (added == 0)
        return;
    log(QStringLiteral("💾 offline: ") + QString::number(added) + QStringLiteral(" render neutri in coda per ")
        + (folderKey.isEmpty() ? QStringLiteral("/") : folderKey) + QStringLiteral(" (") + QString::number(total)
        + QStringLiteral(" in tutto)"));
    startNeutralPump();
}

// A copy taken under the lock. The image being rendered has already left the list.
QStringList OfflineDiskShadow::pendingNeutralRenders() const
{
    const std::lock_guard guard(m_lock);
    return m_neutralPending;
}

void OfflineDiskShadow::startNeutralPump()
{
    {
        const std::lock_guard guard(m_lock);
        // The flag is tested and set under one lock, so two callers cannot both start a pump.
        if (m_neutralPumpRunning || m_neutralPending.isEmpty() || m_stopping)
            return;
        m_neutralPumpRunning = true;
    }
    m_neutralQueue.async([this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.expired())
            runNeutralPump();
    });
}

// True only when the path belongs to a volume whose mount path is not a volume root now; a path
// with no volume counts as present.
bool OfflineDiskShadow::isNeutralTargetGone(const QString &imagePath) const
{
    const std::optional<QString> disk = m_probe->volumeMountPath(path::standardized(imagePath));
    return disk && !m_probe->isVolumeRootPath(*disk);
}

void OfflineDiskShadow::runNeutralPump()
{
    for (;;) {
        QString image;
        {
            const std::lock_guard guard(m_lock);
            if (m_stopping || m_neutralPending.isEmpty()) {
                // Cleared in the same locked step that finds the list empty: an image queued right
                // after sees no pump running and starts a new one, so none is stranded.
                m_neutralPumpRunning = false;
                return;
            }
            image = m_neutralPending.takeFirst();
            m_neutralQueued.remove(path::standardized(image));
        }
        if (isNeutralTargetGone(image))
            continue;
        // Everything else the cache does comes first.
        bool gone = false;
        // The wait can be long, so each turn looks again for a stop and for a disk that went away.
        // A cache busy for 2.5 s is found idle at the fourth check, after about 3 s.
        while (!gone && !neutralCache.isIdle()) {
            sleep(kBusyCachePoll);
            {
                const std::lock_guard guard(m_lock);
                if (m_stopping) {
                    m_neutralPumpRunning = false;
                    return;
                }
            }
            gone = isNeutralTargetGone(image);
        }
        // Asked once more right before rendering. An image whose disk is gone is dropped, not put
        // back in the queue.
        if (gone || isNeutralTargetGone(image))
            continue;
        neutralCache.renderNeutralLevels(image);
        sleep(kPauseAfterRender);
    }
}

} // namespace fq
