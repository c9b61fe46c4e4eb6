// What the received side of library sync asks of the modules above it (the image level cache, the
// raw editor, the edit history, the search index). Each is a slot the launch work fills; an empty
// slot means the service is absent and the applier goes on without it.
#pragma once

#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <utility>

namespace fq {

struct SyncApplierHooks {
    SyncApplierHooks() = delete;

    // Drops the image's cached levels after its develop settings changed.
    static inline LaunchHook<void(const QString &imagePath)> invalidateLevels;
    static inline LaunchHook<bool(const QString &imagePath)> isOpenInRawEditor;
    // Writes the received versions the local history lacks; whether it wrote any.
    static inline LaunchHook<bool(const TWAssetHistoryRecord &record)> mergeReceivedHistory;
    static inline LaunchHook<void(const QString &imagePath)> rerenderHistoryThumbnails;
    // Offers another computer's image analysis; answers how many photos took it.
    static inline LaunchHook<qint64(const QList<std::pair<QString, TWAssetSearchFields>> &items)> applyRemoteVisionFields;
};

} // namespace fq
