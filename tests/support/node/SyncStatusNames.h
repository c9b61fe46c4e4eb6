// The name a node reports for the sync status kind, as the tests' status waits spell it.
#pragma once

#include "sync/LibrarySyncManager.h"

#include <QtCore/QString>

namespace fq::testing_support {

inline QString syncStatusKindName(SyncStatus::Kind kind)
{
    switch (kind) {
    case SyncStatus::Kind::Scanning:
        return QStringLiteral("scanning");
    case SyncStatus::Kind::Uploading:
        return QStringLiteral("uploading");
    case SyncStatus::Kind::Error:
        return QStringLiteral("error");
    case SyncStatus::Kind::Disabled:
        return QStringLiteral("disabled");
    case SyncStatus::Kind::Idle:
        return QStringLiteral("idle");
    case SyncStatus::Kind::Paused:
        return QStringLiteral("paused");
    }
    return {};
}

} // namespace fq::testing_support
