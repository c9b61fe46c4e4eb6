// Share badges and folder sharing; see FolderShareBadges.h.
#include "sharing/FolderShareBadges.h"

#include "platform/files/FilePath.h"

#include <QtCore/QPointer>


namespace fq {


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

} // namespace fq
