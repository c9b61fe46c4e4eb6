// The sync store's rows: zones, pending bits, NULL columns, lookups, folder trees and the nearest
// shared folder above a folder.
#include "SyncStoreFixture.h"

#include "librarykit/TWFolderTree.h"

namespace {

using namespace fq;
using Store = TWSyncStoreLite;

// These zone names are the prefix shared- plus a UUID. The UUID part must stay readable: the last
// test swaps in shared-not-a-uuid, and its folder then stops counting as shared.
const QString sharedA = QStringLiteral("shared-6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString sharedB = QStringLiteral("shared-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

// The helpers insert a row and return the struct they passed in, not what the store holds. Tests
// can compare a later read with it, except where the store changes a field: a folder added without
// a zone name reads back with the main zone's name.
class TWSyncStoreRowsTest : public test::SyncStoreFixture
{
protected:
    Store::FolderRow addFolder(const QString &displayPath, const QString &rootName = QStringLiteral("Disk"),
        const QString &zoneName = QString())
    {
        // The path contains the root name, so the same display path on Disk and on Other gives two
        // different folders. Identifiers are random, so no expected order may depend on them.
        Store::FolderRow row { QUuid::createUuid(), QStringLiteral("/Volumes/") + rootName + u'/' + displayPath,
            displayPath, rootName, zoneName };
        // EXPECT is needed here, because the ASSERT macros return without a value and do not
        // compile in a helper that returns a row.
        EXPECT_TRUE(store().upsertFolder(row));
        return row;
    }

    // The root path is the same whatever folder is passed, and the fields not set here keep the
    // defaults of AssetRow.
    Store::AssetRow addAsset(const QUuid &folderID, const QString &relativePath, qint64 modifiedSeconds, qint64 pending = 0)
    {
        Store::AssetRow row;
        row.assetID = QUuid::createUuid();
        row.folderID = folderID;
        row.relativePath = relativePath;
        row.rootPath = QStringLiteral("/Volumes/Disk");
        row.fileModifiedAt = QDateTime::fromSecsSinceEpoch(modifiedSeconds, Qt::UTC);
        row.pendingMask = pending;
        EXPECT_TRUE(store().upsertAsset(row));
        return row;
    }

    // Joins display path and root name, so one list comparison checks which rows came back, in
    // what order and from which root.
    static QStringList paths(const QList<Store::FolderRow> &rows)
    {
        QStringList list;
        for (const auto &row : rows)
            list.append(row.displayPath + u'@' + row.rootName);
        return list;
    }
};

TEST_F(TWSyncStoreRowsTest, FoldersKeepTheirZoneAndTheMainZoneIncludesTheEmptyName)
{
    Store::FolderRow shared = addFolder(QStringLiteral("Trips"));
    ASSERT_TRUE(store().setFolderZone(sharedA, shared.folderID));
    shared.macPath = QStringLiteral("/moved/Trips");
    // The row now disagrees with the stored zone on purpose: the upsert has to take the new path
    // and leave sharedA in place.
    shared.zoneName = QStringLiteral("TarnwickLibrary");
    ASSERT_TRUE(store().upsertFolder(shared));
    // Lookups have two layers: the outer one is the result of the call, the inner one is empty
    // when no row matches. That is why the reads below dereference twice.
    const auto read = store().folder(shared.folderID);
    EXPECT_EQ((*read)->zoneName, sharedA) << "only setFolderZone changes a zone";
    EXPECT_EQ((*read)->macPath, QStringLiteral("/moved/Trips"));
    EXPECT_EQ(store().folderForMacPath(QStringLiteral("/moved/Trips")).value(), *read);
    // Differs from the stored path only in the case of one letter, so the match is case-sensitive.
    EXPECT_FALSE(*store().folderForMacPath(QStringLiteral("/moved/trips")));

    // B names the main zone and A has an empty name, yet both are listed in it. B goes in first,
    // so getting A before B shows that the list is sorted.
    const auto stored = addFolder(QStringLiteral("B"), QStringLiteral("Disk"), QStringLiteral("TarnwickLibrary"));
    const auto empty = addFolder(QStringLiteral("A"));
    EXPECT_EQ((*store().folder(empty.folderID))->zoneName, QStringLiteral("TarnwickLibrary"));
    EXPECT_EQ(paths(*store().foldersInZone(QStringLiteral("TarnwickLibrary"))),
        (QStringList { QStringLiteral("A@Disk"), QStringLiteral("B@Disk") }));
    EXPECT_EQ(paths(*store().foldersInZone(sharedA)), QStringList { QStringLiteral("Trips@Disk") });
    EXPECT_TRUE(store().foldersInZone(sharedB)->isEmpty());
    EXPECT_EQ(paths(*store().allFolders()),
        (QStringList { QStringLiteral("A@Disk"), QStringLiteral("B@Disk"), QStringLiteral("Trips@Disk") }));
}

TEST_F(TWSyncStoreRowsTest, AssetRowsRoundTripWithNullColumns)
{
    const auto folder = addFolder(QStringLiteral("F"));
    Store::AssetRow bare = addAsset(folder.folderID, QStringLiteral("a.jpg"), 10);
    EXPECT_EQ(store().asset(bare.assetID).value(), bare);

    Store::AssetRow full = bare;
    // Larger than 32 bits can hold, so the size has to survive as a 64-bit number.
    full.byteSize = 25'000'000'000;
    // A time before 1970 with a fraction of a second: neither the sign nor the milliseconds may be
    // lost.
    full.fileModifiedAt = QDateTime::fromMSecsSinceEpoch(-1234567, Qt::UTC);
    full.fingerprint = QStringLiteral("12-ab");
    full.xmpDigest = QStringLiteral("cd");
    full.xmpModifiedAt = QDateTime::fromMSecsSinceEpoch(1714558830123, Qt::UTC);
    full.thumbUploadedForMtime = full.fileModifiedAt;
    full.proxyUploadedForMtime = full.xmpModifiedAt;
    full.thumbTiersUploaded = Store::ThumbTier::all;
    full.pendingMask = 31;
    full.recordChangeTag = QStringLiteral("tag");
    ASSERT_TRUE(store().upsertAsset(full));
    EXPECT_EQ(store().asset(bare.assetID).value(), full);
    EXPECT_EQ(store().assetAtPath(QStringLiteral("/Volumes/Disk"), QStringLiteral("a.jpg")).value(), full);
    EXPECT_EQ(store().assetsWithFingerprint(QStringLiteral("12-ab"))->size(), 1);

    // Passing nullopt has to erase the tag stored above, not leave it alone. The next call does
    // the same to the XMP time while it replaces the digest.
    ASSERT_TRUE(store().setRecordChangeTag(std::nullopt, bare.assetID));
    ASSERT_TRUE(store().setXMPState(QStringLiteral("ef"), std::nullopt, bare.assetID));
    const auto cleared = store().asset(bare.assetID).value();
    EXPECT_FALSE(cleared->recordChangeTag);
    EXPECT_FALSE(cleared->xmpModifiedAt);
    EXPECT_EQ(cleared->xmpDigest, QStringLiteral("ef"));

    ASSERT_TRUE(store().deleteAsset(bare.assetID));
    EXPECT_FALSE(*store().asset(bare.assetID));
    EXPECT_TRUE(store().deleteAsset(bare.assetID)) << "no row, no error";
}

TEST_F(TWSyncStoreRowsTest, PendingBits)
{
    const auto folder = addFolder(QStringLiteral("F"));
    // The mask 9 is 1 + 8. Adding searchFields gives 25, which is 1 + 8 + 16, so the bits already
    // set are kept.
    const auto asset = addAsset(folder.folderID, QStringLiteral("a.jpg"), 1, 9);
    ASSERT_TRUE(store().addPending(Store::Pending::searchFields, asset.assetID));
    EXPECT_EQ((*store().asset(asset.assetID))->pendingMask, 25);
    ASSERT_TRUE(store().clearPending(25, asset.assetID));
    EXPECT_EQ((*store().asset(asset.assetID))->pendingMask, 0);
    // Bit 4 is not set at this point. Clearing has to mask bits out; subtracting would leave -4.
    ASSERT_TRUE(store().clearPending(4, asset.assetID));
    EXPECT_EQ((*store().asset(asset.assetID))->pendingMask, 0);
    // An unknown asset is no error: success means that the statement ran, not that it changed a
    // row.
    EXPECT_TRUE(store().addPending(1, QUuid::createUuid()));

    // Only the four exact edge lengths have a bit. 768 lies between two tiers and gives 0 instead
    // of being rounded to either.
    const struct {
        int edge;
        qint64 bit;
    } tiers[] = { { 256, 1 }, { 512, 2 }, { 1024, 4 }, { 2048, 8 }, { 768, 0 }, { 4096, 0 }, { 0, 0 }, { 300, 0 } };
    for (const auto &tier : tiers)
        EXPECT_EQ(Store::ThumbTier::bit(tier.edge), tier.bit) << tier.edge;
}

TEST_F(TWSyncStoreRowsTest, PendingAssetsAreTheOldestWithAnyBit)
{
    const auto folder = addFolder(QStringLiteral("F"));
    // Groups the 650 inserts into one transaction instead of one for each row.
    ASSERT_TRUE(store().beginTransaction());
    // Times fall as i grows, from 10000 for p0 to 9401 for p599, so insertion order is the reverse
    // of the expected order. The mask runs from 1 to 31 and is never 0, which makes each of these
    // rows pending.
    for (int i = 0; i < 600; ++i)
        addAsset(folder.folderID, QStringLiteral("p%1.jpg").arg(i), 10000 - i, 1 + i % 31);
    // These rows are older than all the pending ones but have no bit set. A query that ignored the
    // mask would return them first.
    for (int i = 0; i < 50; ++i)
        addAsset(folder.folderID, QStringLiteral("done%1.jpg").arg(i), i, 0);
    ASSERT_TRUE(store().commit());
    const auto pending = store().pendingAssets(500).value();
    ASSERT_EQ(pending.size(), 500);
    // The oldest pending row is p599 at 9401. Five hundred rows on from there end at p100 with
    // 9900, so the limit cuts off p99 to p0, the newest.
    EXPECT_EQ(pending.first().fileModifiedAt.toSecsSinceEpoch(), 10000 - 599);
    EXPECT_EQ(pending.last().fileModifiedAt.toSecsSinceEpoch(), 10000 - 100);
    for (qsizetype i = 1; i < pending.size(); ++i)
        EXPECT_LE(pending[i - 1].fileModifiedAt, pending[i].fileModifiedAt);
    // The folder listing has neither the limit nor the mask filter: 600 + 50 rows.
    EXPECT_EQ(store().assetsInFolder(folder.folderID)->size(), 650);
    EXPECT_EQ(store().assetsInFolder(folder.folderID)->first().relativePath, QStringLiteral("done0.jpg"));
}

TEST_F(TWSyncStoreRowsTest, TheStoresSizesAreCountedInOneQuery)
{
    EXPECT_EQ(store().counts().value(), (Store::Counts {}));
    const auto folder = addFolder(QStringLiteral("F"));
    addFolder(QStringLiteral("G"));
    // Rows 0 and 1 get a pending bit, rows 0, 2 and 4 an uploaded thumbnail. With the two folders
    // this gives 2 folders, 5 assets, 3 thumbnails and 2 pending, and row 0 counts in both of the
    // last two.
    for (int i = 0; i < 5; ++i) {
        auto row = addAsset(folder.folderID, QStringLiteral("a%1.jpg").arg(i), 100 + i, i < 2 ? 2 : 0);
        if (i % 2 == 0) {
            row.thumbUploadedForMtime = row.fileModifiedAt;
            ASSERT_TRUE(store().upsertAsset(row));
        }
    }
    EXPECT_EQ(store().counts().value(), (Store::Counts { 2, 5, 3, 2 }));
}

TEST_F(TWSyncStoreRowsTest, RowsWithBrokenIdentifiersAreInvisible)
{
    const auto folder = addFolder(QStringLiteral("F"));
    const auto good = addAsset(folder.folderID, QStringLiteral("a.jpg"), 1, 1);
    // Raw SQL is needed because a QUuid field cannot carry such text. The folder's identifier is
    // written in upper case without braces so that the bad asset belongs to the real folder;
    // otherwise it would be missing from the listing for the wrong reason.
    const QByteArray insert = "INSERT INTO assets (assetID, folderID, pendingMask) VALUES ('IMG_0001', '"
        + folder.folderID.toString(QUuid::WithoutBraces).toUpper().toUtf8() + "', 1);"
        + "INSERT INTO folders (folderID, rootName) VALUES ('x', 'Disk');";
    rawExec(insert.constData());
    EXPECT_EQ(store().assetsInFolder(folder.folderID)->size(), 1);
    EXPECT_EQ(store().pendingAssets(500)->size(), 1);
    EXPECT_EQ(store().allFolders()->size(), 1);
    // Deleting the folder also removes the assets in it.
    ASSERT_TRUE(store().deleteFolder(folder.folderID));
    EXPECT_FALSE(*store().asset(good.assetID));
}

TEST_F(TWSyncStoreRowsTest, SubfoldersAreTheTreeInTreeOrder)
{
    const auto year = addFolder(QStringLiteral("Photos/2024"));
    // The child goes in before its parent, so the expected order cannot come from insertion.
    addFolder(QStringLiteral("Photos/2024/Trip/Day1"));
    addFolder(QStringLiteral("Photos/2024/Trip"));
    // Shares the leading text Photos/2024 but is a sibling, so a prefix match has to include the
    // slash.
    addFolder(QStringLiteral("Photos/2024 Trip"));
    addFolder(QStringLiteral("Photos/2024/Trip"), QStringLiteral("Other"));
    addFolder(QStringLiteral("Photos"));
    EXPECT_EQ(paths(*store().subfolders(year, true)),
        (QStringList { QStringLiteral("Photos/2024@Disk"), QStringLiteral("Photos/2024/Trip@Disk"),
            QStringLiteral("Photos/2024/Trip/Day1@Disk") }));
    EXPECT_EQ(paths(*store().subfolders(year, false)),
        (QStringList { QStringLiteral("Photos/2024/Trip@Disk"), QStringLiteral("Photos/2024/Trip/Day1@Disk") }));
    // With an empty display path there is no parent text to match, and the folder must still not
    // be listed as its own subfolder.
    const auto rootless = addFolder(QString(), QStringLiteral("Bare"));
    EXPECT_EQ(paths(*store().subfolders(rootless, false)), QStringList());
    EXPECT_EQ(paths(*store().subfolders(rootless, true)), QStringList { QStringLiteral("@Bare") });
}

TEST_F(TWSyncStoreRowsTest, TheNearestEnclosingSharedFolderWins)
{
    const auto trips = addFolder(QStringLiteral("Trips"), QStringLiteral("Disk"), sharedA);
    const auto year = addFolder(QStringLiteral("Trips/2024"), QStringLiteral("Disk"), sharedB);
    // This one is shared too, but it lies below Rome and must not be chosen. The same goes for the
    // next folder, which has a matching path on another root.
    addFolder(QStringLiteral("Trips/2024/Rome/Day1"), QStringLiteral("Disk"), sharedB);
    addFolder(QStringLiteral("Trips"), QStringLiteral("Other"), sharedB);
    const auto rome = addFolder(QStringLiteral("Trips/2024/Rome"));
    EXPECT_EQ(store().enclosingSharedFolder(rome).value(), year);
    // Without a readable UUID after the prefix the zone no longer counts as shared, so the search
    // goes on up to Trips.
    ASSERT_TRUE(store().setFolderZone(QStringLiteral("shared-not-a-uuid"), year.folderID));
    EXPECT_EQ(store().enclosingSharedFolder(rome).value(), trips);
    EXPECT_FALSE(*store().enclosingSharedFolder(trips)) << "never its own";
    EXPECT_FALSE(*store().enclosingSharedFolder(addFolder(QStringLiteral("Elsewhere/2024"))));
}

} // namespace
