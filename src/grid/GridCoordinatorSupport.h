// Small helpers shared by the grid coordinator's files (main thread unless said otherwise).
#pragma once

#include "browser/FolderManager.h"
#include "grid/GridRepresentable.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QFileInfo>
#include <QtCore/QVariantMap>

#include <functional>
#include <optional>

namespace fq {

// Runs the body on a later main-queue turn while the coordinator still exists.
template <typename F> void GridRepresentable::Coordinator::later(F &&body)
{
    std::weak_ptr<Coordinator *> weak = m_alive;
    DispatchQueue::main().async([weak, body = std::forward<F>(body)]() mutable {
        const auto alive = weak.lock();
        if (alive && *alive)
            body(**alive);
    });
}

namespace gridbridge {

inline QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix();
}

// A payload value of another type counts as missing.
inline std::optional<QString> stringValue(const QVariantMap &info, QLatin1StringView key)
{
    const QVariant value = info.value(QString(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// The edits end with a rescan of the open folder so the feed reads the new state; any thread.
inline void rescanOnMain(const std::function<void()> &refresh)
{
    DispatchQueue::main().async([refresh] {
        if (refresh)
            refresh();
        else
            FolderManager::shared().refreshCurrentDirectory();
    });
}

} // namespace gridbridge

} // namespace fq
