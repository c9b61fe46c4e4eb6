#include "originals/OfflineDiskShadow.h"

#include "browser/BrowserHooks.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/volumes/Volumes.h"
#include "utils/Log.h"

namespace fq {

OfflineDiskShadow &OfflineDiskShadow::shared()
{
    static OfflineDiskShadow instance;
    return instance;
}

OfflineDiskShadow::OfflineDiskShadow()
    : m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.offlineshadow"), QoS::Utility))
{ }

void OfflineDiskShadow::loadAll()
{
    m_queue.async([] {
        // No volume index is stored yet: nothing to load, no volume is missing.
        NotificationCenter::defaultCenter().post(notification::OfflineDiskShadowDidLoad);
    });
}

void OfflineDiskShadow::installBrowserHooks()
{
    BrowserHooks::refreshVolumes.set([this](const QStringList &urls) { refreshVolumes(urls); });
    BrowserHooks::scheduleReconcile.set(
        [this](const QString &mountPath, std::function<void()> completion) {
            scheduleReconcile(mountPath, std::move(completion));
        });
}

void OfflineDiskShadow::scheduleReconcile(const QString &mountPath, std::function<void()> completion)
{
    m_queue.async([mountPath, completion = std::move(completion)]() mutable {
        // No offline sidecar edits are recorded yet: nothing to reconcile for this disk.
        Q_UNUSED(mountPath);
        DispatchQueue::main().async(std::move(completion));
    });
}

void OfflineDiskShadow::refreshVolumes(const QStringList &urls)
{
    QStringList roots;
    for (const QString &url : urls) {
        const auto root = volumes::volumeRoot(url);
        if (root && *root == url)
            roots.append(url);
    }
    if (roots.isEmpty())
        return;
    // Volume walks are recorded here once the shadow keeps indexes.
    m_queue.async([roots] { Q_UNUSED(roots); });
}

void OfflineDiskShadow::warnUnknownOrientation(const QString &imagePath)
{
    {
        const std::lock_guard guard(m_warnedLock);
        if (m_warnedPaths.contains(imagePath))
            return;
        m_warnedPaths.insert(imagePath);
    }
    BufferedLogger::shared().log(
        QStringLiteral("⚠️ offline shadow: no EXIF orientation recorded for ") + imagePath
        + QStringLiteral(" — shown unrotated"));
}

OfflineDiskShadow::SidecarState OfflineDiskShadow::sidecarState(const QString &) const
{
    return {};
}

bool OfflineDiskShadow::isOnMissingDisk(const QString &) const
{
    return false;
}

std::optional<OfflineDiskShadow::FileEntry> OfflineDiskShadow::fileEntry(const QString &) const
{
    return std::nullopt;
}

std::optional<QString> OfflineDiskShadow::shadowSidecarURL(const QString &, bool) const
{
    return std::nullopt;
}

void OfflineDiskShadow::noteSidecarEdited(const QString &)
{ }

} // namespace fq
