// A photo's edit history sent back to the owner of the shared folder (or the computer of the
// tree) it came from: versions are only ever added to the owner's history record, never decided
// newest-wins, and nothing is written here.
#pragma once

#include "librarykit/TWAssetHistoryRecord.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QUuid>

namespace fq::SharedFolderHistory {

// The edit history's versions of the asset as records carry them (filled at launch).
inline LaunchHook<TWAssetHistoryRecord::Versions(const QUuid &assetID)> exportVersions;
// The library's private or shared database; none while the program is not entitled to one.
inline LaunchHook<CloudDatabase *(bool privateDatabase)> database;

// Builds the record from the exported versions and merges it into the owner's record of the zone,
// unless that holds every version already; logs what happened. Blocks on the database; never
// fails towards the caller.
void pushHistory(const QUuid &assetID, const CloudRecordZoneID &zoneID, bool fromDevice);

} // namespace fq::SharedFolderHistory
