// The originals exchange of the assembled program finds the photos of the shared-folder
// service's local copies: nested folders of a tree, other people's shares and other computers'.
#include "app/OriginalsWiring.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "originals/OriginalExchangeFolders.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "sharing/SharedFolderParticipantService.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;

// Fills the process-wide participant service with hand-built catalog entries and checks that the
// object returned by originalExchangeFolders() answers from that catalog. Lookups run both ways:
// from a photo's path to its entry and asset, then from the asset back to the folder. The catalog
// is replaced before the lookups and emptied at the end, because the service outlives the test. No
// photo is written to disk, so the paths are matched as text.
SharedFolderEntry copyEntry(const QString &directory, const QString &zone, const QUuid &asset, bool ownDevice)
{
    SharedFolderEntry entry;
    entry.folderID = QUuid::createUuid();
    entry.zoneName = zone;
    entry.ownerName = QStringLiteral("_anna");
    entry.directoryName = directory;
    // Takes the last path component: "Trip/Day 1" gives "Day 1", and "Trip", which has no slash,
    // gives "Trip".
    entry.displayName = directory.section(QLatin1Char('/'), -1);
    entry.displayPath = QLatin1Char('/') + directory;
    if (ownDevice) {
        entry.deviceID = QStringLiteral("AAAA1111-0000-0000-0000-000000000001");
        entry.deviceDirectory = QStringLiteral("Studio");
    }
    // operator[] inserts the asset under its UUID text. The local copy has another extension than
    // the original, and the lookups below go by the local name.
    SharedFolderAssetEntry &photo = entry.assets[TWAssetID::uuidText(asset)];
    photo.fileName = QStringLiteral("IMG_1.CR3");
    photo.localName = QStringLiteral("IMG_1.heic");
    photo.proxyDownloaded = true;
    return entry;
}

TEST(OriginalsWiring, TheExchangeAsksTheSharedFolderServicesCatalog)
{
    SharedFolderParticipantService &service = SharedFolderParticipantService::shared();
    const QUuid shared = QUuid::createUuid();
    const QUuid device = QUuid::createUuid();
    const QString zone = TWSchema::makeSharedZoneName(QUuid::createUuid());
    // "Trip" and "Trip/Day 1" share a zone and both hold an IMG_1.heic with different assets, so
    // an answer taken from the parent folder would give the wrong asset.
    service.replaceCatalog({ copyEntry(QStringLiteral("Trip"), zone, QUuid::createUuid(), false),
        copyEntry(QStringLiteral("Trip/Day 1"), zone, shared, false),
        copyEntry(QStringLiteral("Card/Day 2"), TWSchema::mainZoneName, device, true) });
    const std::shared_ptr<OriginalExchangeFolders> folders = originalExchangeFolders();
    ASSERT_TRUE(folders);
    const struct {
        QString folder;
        QUuid asset;
    } cases[] = { { service.base() + QStringLiteral("/Shared/Trip/Day 1"), shared },
        { service.base() + QStringLiteral("/From My Devices/Studio/Card/Day 2"), device } };
    for (const auto &c : cases) {
        const QString photo = c.folder + QStringLiteral("/IMG_1.heic");
        const auto entry = folders->entryContaining(photo);
        // Stops here when nothing is found, since the entry is dereferenced below.
        ASSERT_TRUE(entry) << photo.toStdString();
        EXPECT_EQ(folders->assetIDForLocalFile(photo), c.asset);
        EXPECT_EQ(entry->localFolder(folders->supportFolder()), c.folder) << "where a fetched original lands";
        const auto byAsset = folders->entryForAssetID(c.asset);
        ASSERT_TRUE(byAsset);
        EXPECT_EQ(byAsset->localFolder(folders->supportFolder()), c.folder);
    }
    // Two entries carry this zone; the name expected is that of the top folder, not "Day 1".
    EXPECT_EQ(folders->displayNameForZone(zone), QStringLiteral("Trip"));
    EXPECT_FALSE(folders->entryContaining(service.base() + QStringLiteral("/Elsewhere/IMG_1.heic")));
    service.replaceCatalog({});
}

} // namespace
