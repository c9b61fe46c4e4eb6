// Share badges and folder sharing; see FolderShareBadges.h.
#include "sharing/FolderShareBadges.h"

#include "platform/files/FilePath.h"
#include "utils/Log.h"

#include <QtCore/QPointer>

#include <mutex>

namespace fq {

namespace {

std::mutex &presenterLock()
{
    static std::mutex lock;
    return lock;
}

ShareErrorPresenter &presenter()
{
    static ShareErrorPresenter handler;
    return handler;
}

} // namespace

FolderShareBadges &FolderShareBadges::shared()
{
    static FolderShareBadges *badges = new FolderShareBadges;
    return *badges;
}

FolderShareBadges::FolderShareBadges()
    : m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.sharebadges"), QoS::Utility))
{ }

bool FolderShareBadges::isSharedOrInside(const QString &url) const
{
    const QString standardized = path::standardized(url);
    return m_shared.contains(standardized) || m_inside.contains(standardized);
}

void FolderShareBadges::reload()
{
    QPointer<FolderShareBadges> self(this);
    m_queue.async([self] {
        // The sync store holds no shares until library sync exists: both sets are empty.
        DispatchQueue::main().async([self] {
            if (!self)
                return;
            const bool changed = !self->m_shared.isEmpty() || !self->m_inside.isEmpty();
            self->m_shared.clear();
            self->m_inside.clear();
            if (changed)
                Q_EMIT self->badgesChanged();
        });
    });
}

bool canShareFolders()
{
    return false;
}

void shareFolderWithProgress(const QString &folderURL)
{
    const QString message = QStringLiteral("Sharing through the cloud library is not available on this computer.");
    logMessage(QStringLiteral("🔗 SHARE: condivisione di ") + folderURL
        + QStringLiteral(" fallita — ") + message);
    ShareErrorPresenter handler;
    {
        const std::lock_guard guard(presenterLock());
        handler = presenter();
    }
    if (handler)
        handler(QStringLiteral("Sharing “%1” failed").arg(path::lastComponent(folderURL)), message);
}

void setShareErrorPresenter(ShareErrorPresenter handler)
{
    const std::lock_guard guard(presenterLock());
    presenter() = std::move(handler);
}

} // namespace fq
