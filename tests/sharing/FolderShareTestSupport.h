// A folder of the user's synced library for the owner-side share tests: its sync-store rows and
// its folder and one photo's records in the main library zone.
#pragma once

#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSyncStoreLite.h"
#include "platform/cloud/CloudDatabase.h"

#include <gtest/gtest.h>

namespace fq::test {

struct SyncedShareFolder {
    TWSyncStoreLite::FolderRow row;
    QUuid assetID;
};

// "/photos" + path, root "photos"; the photo "IMG.CR3" carries the change tag when given.
inline SyncedShareFolder addSyncedShareFolder(TWSyncStoreLite &store, CloudDatabase &database, const QString &path,
    const std::optional<QString> &changeTag = std::nullopt)
{
    const CloudRecordZoneID mainZone { TWSchema::mainZoneName };
    TWSyncStoreLite::FolderRow row { QUuid::createUuid(), QStringLiteral("/photos") + path, path, QStringLiteral("photos"),
        TWSchema::mainZoneName };
    EXPECT_TRUE(store.upsertFolder(row));
    TWFolderRecord folder;
    folder.id = row.folderID;
    folder.displayName = path.section(QLatin1Char('/'), -1);
    folder.displayPath = path;
    folder.rootName = row.rootName;
    TWAssetRecord asset;
    asset.id = QUuid::createUuid();
    asset.folderID = row.folderID;
    asset.fileName = QStringLiteral("IMG.CR3");
    asset.relativePath = path + QStringLiteral("/IMG.CR3");
    TWSyncStoreLite::AssetRow assetRow;
    assetRow.assetID = asset.id;
    assetRow.folderID = row.folderID;
    assetRow.relativePath = asset.relativePath;
    assetRow.rootPath = QStringLiteral("/photos");
    assetRow.recordChangeTag = changeTag;
    EXPECT_TRUE(store.upsertAsset(assetRow));
    EXPECT_TRUE(database.modifyRecords({ folder.makeRecord(mainZone), asset.makeRecord(mainZone) }, {}, CloudSavePolicy::AllKeys, false));
    return { row, asset.id };
}

} // namespace fq::test
