// The catalog file, the names local copies and photos get, and where they lie.
#include "sharing/SharedFolderCatalog.h"
#include "sharing/SharedFolderLocalCopies.h"

#include "librarykit/TWDevicePath.h"
#include "librarykit/TWSchema.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

namespace fq {
namespace {

// Only the local name is filled in, since that is what a new photo's name is compared with when a
// clash is looked for.
SharedFolderAssetEntry photoNamed(const QString &localName)
{
    SharedFolderAssetEntry asset;
    asset.localName = localName;
    return asset;
}

// Both ids are written in lower case while the expected texts below have them in upper case, so
// the tests also pin the case used for output. The first eight digits of folderB, 1B2C3D4E, are
// the suffix expected wherever a folder name is already taken.
const QUuid folderA = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-000000000001"));
const QUuid folderB = QUuid::fromString(QStringLiteral("1b2c3d4e-0000-4000-8000-000000000002"));

// The zone name is made from the entry's own folder id, so an entry from here counts as the root
// of its tree until a test changes one of the two. With ownDevice only the device id is set; the
// device path stays absent, and tests that need one add it themselves.
SharedFolderEntry catalogEntry(const QString &directory, const QString &displayPath, bool ownDevice = false)
{
    SharedFolderEntry entry;
    entry.folderID = folderA;
    entry.zoneName = TWSchema::makeSharedZoneName(folderA);
    entry.ownerName = QStringLiteral("_anna");
    entry.directoryName = directory;
    entry.displayName = directory;
    entry.displayPath = displayPath;
    entry.rootName = QStringLiteral("Foto");
    if (ownDevice)
        entry.deviceID = QStringLiteral("MAC-1");
    return entry;
}

// One entry has nearly every optional field set and the other has none, so a single round trip
// covers both. An absent field must leave its key out altogether instead of writing null, and it
// must come back as absent, not as an empty value.
TEST(SharedFolderCatalogTest, TheFileRoundTripsAndLeavesAbsentFieldsOut)
{
    SharedFolderCatalogFile catalog;
    SharedFolderEntry full = catalogEntry(QStringLiteral("Viaggi"), QStringLiteral("/Foto/Viaggi"), true);
    full.ownerDisplayName = QStringLiteral("Anna");
    full.devicePath = TWDevicePath::make(folderB, {});
    full.deviceDirectory = QStringLiteral("Studio");
    full.declaredPhotoCount = 12;
    full.declaredTotalBytes = 5'000'000'000;
    full.dismissedFlag = false;
    // The values are given by position, so a reordering of the fields in SharedFolderAssetEntry
    // would silently change what this asset means wherever the types still fit.
    full.assets.insert(QStringLiteral("AAAA"), SharedFolderAssetEntry { QStringLiteral("IMG_1.CR3"), QStringLiteral("IMG_1.heic"),
                                                   QStringLiteral("ab12"), QStringLiteral("tag-1"), true, true, QStringLiteral("proxy") });
    catalog.folders = { full, catalogEntry(QStringLiteral("Bare"), QStringLiteral("/Bare")) };
    // surfacedDevices is left unset on purpose: the check below expects its key to be missing from
    // the output.
    catalog.surfacedTrees = QStringList { QStringLiteral("t") };
    catalog.ownerNames = QMap<QString, QString> { { QStringLiteral("shared-X"), QStringLiteral("Anna") } };

    const QByteArray json = sharedcatalog::encode(catalog);
    EXPECT_FALSE(json.contains("null"));
    EXPECT_FALSE(json.contains("surfacedDevices"));
    const QJsonObject bare = QJsonDocument::fromJson(json).object()[QStringLiteral("folders")].toArray()[1].toObject();
    EXPECT_FALSE(bare.contains(QStringLiteral("deviceID")));
    EXPECT_FALSE(bare.contains(QStringLiteral("dismissed")));
    EXPECT_EQ(bare[QStringLiteral("folderID")].toString(), QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001"));
    const auto back = sharedcatalog::decode(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, catalog);
    EXPECT_FALSE(back->folders[1].deviceID.has_value());
}

// The file is written as the JSON document writes it, so a catalog read and written again by the
// document is the same bytes; texts and numbers that take the writer's less common paths.
TEST(SharedFolderCatalogTest, TheFileIsTheDocumentsOwnIndentedFormByteForByte)
{
    // This string gathers the characters that JSON must escape (quote, backslash, control
    // characters), those it may leave alone (slash, 0x7f), and text that takes two, three and four
    // bytes in UTF-8. It serves as a folder name, a map key and a list item, so each of those
    // paths meets it.
    const QString odd = QString::fromUtf16(u"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \u00e9\u20ac\U0001F600\uffff");
    // A surrogate without its partner has no valid UTF-8 form, so the writer cannot simply convert
    // it. It still has to survive: the owner name holding it is compared after decoding at the end
    // of the test.
    const QString loneHigh = QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y");
    const QString loneLow = QString(QChar(0xdc00));
    SharedFolderCatalogFile catalog;
    catalog.version = 3;
    SharedFolderEntry full = catalogEntry(odd, QStringLiteral("/Foto/") + odd, true);
    full.ownerDisplayName = loneHigh;
    full.shareRecordName = loneLow;
    full.devicePath = TWDevicePath::make(folderB, {});
    // Set but empty, which is a different case from never set.
    full.deviceName = QString();
    full.deviceDirectory = QStringLiteral("Studio");
    full.declaredPhotoCount = 0;
    full.declaredTotalBytes = 9'007'199'254'740'993; // past what a double holds exactly
    full.dismissedFlag = true;
    // The keys test the order in which the map is written, since a different order would already
    // break the byte comparison. By code unit "B" comes before "aa" and "b", while a comparison
    // that ignores case would put "aa" first.
    for (const QString &key : { QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("aa"), QStringLiteral("\u00e9"), odd }) {
        // A local name is one file name: no separator in it.
        SharedFolderAssetEntry asset { key + QStringLiteral(".CR3"), QString(key).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".heic"), QStringLiteral("ab12"),
            std::nullopt, false, true, QStringLiteral("thumb") };
        // One asset has a change tag that is present but empty, while the others have none. The
        // two must stay distinct after decoding, because the asset maps are compared as a whole.
        if (key == u"aa")
            asset.changeTag = QString();
        full.assets.insert(key, asset);
    }
    SharedFolderEntry large = catalogEntry(QStringLiteral("Large"), QStringLiteral("/Large"));
    // A negative count and a size that does not fit in 32 bits.
    large.declaredPhotoCount = -1;
    large.declaredTotalBytes = 5'000'000'000;
    catalog.folders = { full, large, catalogEntry(QStringLiteral("Bare"), QStringLiteral("/Bare")) };
    catalog.surfacedTrees = QStringList { odd, QStringLiteral("t") };
    // An empty list is set here, unlike in the round trip test, where the field is absent; the
    // empty array must be laid out just as the document lays it out.
    catalog.surfacedDevices = QStringList {};
    catalog.ownerNames = QMap<QString, QString> { { QStringLiteral("shared-X"), loneHigh }, { odd, QString() } };

    // The default catalog is run as well, so that the form without any folders is compared too.
    for (const SharedFolderCatalogFile &each : { catalog, SharedFolderCatalogFile() }) {
        const QByteArray json = sharedcatalog::encode(each);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        // Parsing and writing again normalises key order, escapes, number format and indentation,
        // so any difference in one of these shows up as unequal bytes.
        EXPECT_EQ(json, document.toJson(QJsonDocument::Indented));
    }
    const auto back = sharedcatalog::decode(sharedcatalog::encode(catalog));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->folders[0].assets, catalog.folders[0].assets);
    EXPECT_EQ(back->folders[0].directoryName, odd);
    EXPECT_EQ(back->folders[1].declaredTotalBytes, catalog.folders[1].declaredTotalBytes);
    EXPECT_EQ(back->ownerNames, catalog.ownerNames.value());
}

// An optional field given as null reads the same as a missing one, and an unknown key is passed
// over. A required key that is missing makes the whole decode fail.
TEST(SharedFolderCatalogTest, DecodingAcceptsNullsAndEscapesAndRefusesAMissingRequiredKey)
{
    // The text differs from what the encoder writes: the id is in lower case, the slashes are
    // escaped as "\/", two optional fields are null and "extra" is a key that the catalog does not
    // have.
    const QByteArray minimal = R"({"version": 7, "folders": [{"folderID": "0a1b2c3d-0000-4000-8000-000000000001",
        "zoneName": "z", "ownerName": "o", "directoryName": "d", "displayName": "n", "displayPath": "\/a\/b",
        "rootName": "r", "canEdit": true, "permissionKnown": false, "assets": {}, "deviceID": null, "extra": 1}],
        "ownerNames": null})";
    const auto read = sharedcatalog::decode(minimal);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, 7);
    EXPECT_EQ(read->folders[0].folderID, folderA);
    EXPECT_EQ(read->folders[0].displayPath, QStringLiteral("/a/b"));
    EXPECT_FALSE(read->folders[0].deviceID || read->ownerNames || read->surfacedTrees);

    QByteArray withoutCanEdit = minimal;
    // This edits a copy of the bytes and matches the exact spacing of the text above. If that
    // spacing changed, nothing would be removed and the decode would succeed.
    withoutCanEdit.replace("\"canEdit\": true,", "");
    QString error;
    EXPECT_FALSE(sharedcatalog::decode(withoutCanEdit, &error));
    // The message has to name the missing key, so that a failed read can be traced to its cause.
    EXPECT_TRUE(error.contains(QStringLiteral("canEdit"))) << error.toStdString();
    // Valid JSON with an array at the top is refused just like text that breaks off early.
    EXPECT_FALSE(sharedcatalog::decode("[1, 2]"));
    EXPECT_FALSE(sharedcatalog::decode("{\"version\": 1"));
}

// Names that place files are one plain name each (a folder's path below its root, each part
// plain): an entry that names anything else is left out, the others are read.
TEST(SharedFolderCatalogTest, EntriesNamingPlacesOutsideTheCopiesAreLeftOut)
{
    // The extra text is placed straight after the assets, so it must begin with its own comma.
    // Each entry gets a fresh id, which keeps the entries apart by id. All the values go into one
    // arg call, so a percent sign in one of them is not taken for a placeholder.
    const auto entry = [](const QString &directory, const QString &extra, const QString &assets = QStringLiteral("{}")) {
        return QStringLiteral(R"({"folderID": "%1", "zoneName": "z", "ownerName": "o", "directoryName": "%2",
            "displayName": "n", "displayPath": "/a", "rootName": "r", "canEdit": true, "permissionKnown": true,
            "assets": %4%3})")
            .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), directory, extra, assets);
    };
    // The first four break the folder path: leading parent steps, parent steps further in, an
    // absolute path and an empty one. The next two break the device directory, which must be a
    // single name, so "a/b" is refused there. In the last one the folder is fine, but one photo's
    // local name climbs out of it, and that drops the entire folder entry.
    const QStringList bad { entry(QStringLiteral("../../../../precious"), {}), entry(QStringLiteral("Trip/../.."), {}),
        entry(QStringLiteral("/etc"), {}), entry(QStringLiteral(""), {}),
        entry(QStringLiteral("Card"), QStringLiteral(R"(, "deviceDirectory": "..")")),
        entry(QStringLiteral("Card"), QStringLiteral(R"(, "deviceDirectory": "a/b")")),
        entry(QStringLiteral("Trip"), {}, QStringLiteral(R"({"A": {"fileName": "f", "localName": "../IMG.heic",
            "xmpDigest": "", "hasProxy": false, "proxyDownloaded": false}})")) };
    // A slash is allowed in directoryName, because a subfolder's path below its root is kept
    // there.
    const QStringList good { entry(QStringLiteral("Trip/Day 1"), {}), entry(QStringLiteral("Card"), QStringLiteral(R"(, "deviceDirectory": "Studio")")) };
    // The bad entries come first, so the two good ones are reached only if reading goes on after a
    // rejection. They then take positions 0 and 1.
    const QByteArray json = QStringLiteral(R"({"version": 1, "folders": [%1]})").arg((bad + good).join(QLatin1Char(','))).toUtf8();
    const auto read = sharedcatalog::decode(json);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->folders.size(), 2);
    EXPECT_EQ(read->folders[0].directoryName, QStringLiteral("Trip/Day 1"));
    EXPECT_EQ(read->folders[1].deviceDirectory, QStringLiteral("Studio"));
}

// Each forbidden character becomes one dash and outer spaces are trimmed, so " ? " ends as "-".
// The fallback name replaces whatever is then empty, "." or "..". Since " .. " also gets the
// fallback, the check for dots has to see the trimmed text.
TEST(SharedFolderCatalogTest, FolderNamesFromPeersBecomeOneSafeName)
{
    const std::pair<const char *, const char *> cases[] = {
        { "a/b:c", "a-b-c" },
        { " ? ", "-" },
        { "   ", "Condivisa" },
        { "", "Condivisa" },
        { ".", "Condivisa" },
        { "..", "Condivisa" },
        { " .. ", "Condivisa" },
        { "x\\y*z|w\"v<u>t%", "x-y-z-w-v-u-t-" },
        { "2024: estate", "2024- estate" },
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(sanitizedFolderName(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

// A name is compared only with folders under the same root. The existing "Viaggi" is an owner's
// share, so another share of that name takes the suffix, while a folder from the user's own device
// keeps the plain name.
TEST(SharedFolderCatalogTest, TopFoldersTakeASuffixWhenTheirNameIsTakenOrReserved)
{
    QList<SharedFolderEntry> folders { catalogEntry(QStringLiteral("Viaggi"), QStringLiteral("/Viaggi")) };
    struct Case {
        const char *displayName;
        const char *displayPath;
        bool ownDevice;
        const char *expected;
    };
    // An empty display name is replaced by the display path, whose slashes turn into dashes.
    // ".incoming" and "index.json" are names the program itself uses inside the Shared folder, and
    // ".hidden" shows that a leading dot brings the suffix for device folders too. ".." has
    // already become "Condivisa" by the time that is checked, so it gets none.
    const Case cases[] = {
        { "Viaggi", "/Viaggi", false, "Viaggi-1B2C3D4E" },
        { "Viaggi", "/Viaggi", true, "Viaggi" },
        { "", "/Foto/Mare", false, "-Foto-Mare" },
        { ".incoming", "/x", false, ".incoming-1B2C3D4E" },
        { "index.json", "/x", false, "index.json-1B2C3D4E" },
        { ".hidden", "/x", true, ".hidden-1B2C3D4E" },
        { "..", "/x", false, "Condivisa" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(uniqueDirectoryName(QString::fromUtf8(c.displayName), QString::fromUtf8(c.displayPath), folderB, c.ownDevice, folders),
            QString::fromUtf8(c.expected))
            << c.displayName;
    }
}

// The part of the display path below the top's own display path is cleaned piece by piece and
// appended to the top's local directory. For "/Foto/Viaggi/2024: estate" that part is "2024:
// estate", which gives "Viaggi/2024- estate".
TEST(SharedFolderCatalogTest, SubfoldersFollowTheirTopFolder)
{
    const SharedFolderEntry top = catalogEntry(QStringLiteral("Viaggi"), QStringLiteral("/Foto/Viaggi"));
    EXPECT_EQ(localSubfolderPath(QStringLiteral("/Foto/Viaggi/2024: estate"), top), QStringLiteral("Viaggi/2024- estate"));
    // A ".." is cleaned like any other name instead of being resolved, so it cannot lead back up
    // out of "Viaggi/a".
    EXPECT_EQ(localSubfolderPath(QStringLiteral("/Foto/Viaggi/a/.."), top), QStringLiteral("Viaggi/a/Condivisa"));
    EXPECT_FALSE(localSubfolderPath(QStringLiteral("/Foto/Viaggi"), top)) << "the same folder";
    EXPECT_FALSE(localSubfolderPath(QStringLiteral("/Foto/Altro"), top));
    // A top whose path consists only of slashes has no parts. It must not count as the parent of
    // every path, so there is no result.
    EXPECT_FALSE(localSubfolderPath(QStringLiteral("/Foto/Viaggi/x"), catalogEntry(QStringLiteral("T"), QStringLiteral("///"))));
}

// The tree key comes from the device path if there is one, from the device id for a device entry
// without a path, and from the zone name for an owner's share. The device key remains the device
// id in both device cases.
TEST(SharedFolderCatalogTest, TreeAndDeviceKeysAndTreeRoots)
{
    SharedFolderEntry deviceOnly = catalogEntry(QStringLiteral("d"), QStringLiteral("/d"), true);
    // The helper gives a shared zone name built from folderA; this replaces it, so the entry no
    // longer names a shared zone of its own.
    deviceOnly.zoneName = QStringLiteral("TarnwickLibrary");
    EXPECT_EQ(deviceOnly.treeKey(), QStringLiteral("device:MAC-1"));
    EXPECT_EQ(deviceOnly.deviceKey(), QStringLiteral("MAC-1"));
    EXPECT_FALSE(deviceOnly.isTreeRoot());

    SharedFolderEntry withPath = deviceOnly;
    withPath.devicePath = TWDevicePath::make(folderB, {});
    EXPECT_EQ(withPath.treeKey(), QStringLiteral("vorlaine:1B2C3D4E-0000-4000-8000-000000000002"));
    EXPECT_EQ(withPath.deviceKey(), QStringLiteral("MAC-1"));
    EXPECT_TRUE(withPath.isTreeRoot());
    // Only a device path with nothing below its folder id marks a root. One with a subpath, or a
    // text that does not parse as a device path, does not.
    withPath.devicePath = TWDevicePath::make(folderB, QStringLiteral("sub"));
    EXPECT_FALSE(withPath.isTreeRoot());
    withPath.devicePath = QStringLiteral("not a device path");
    EXPECT_FALSE(withPath.isTreeRoot());

    SharedFolderEntry shared = catalogEntry(QStringLiteral("s"), QStringLiteral("/s"));
    EXPECT_EQ(shared.treeKey(), shared.zoneName);
    EXPECT_TRUE(shared.isTreeRoot());
    // The zone still carries folderA's id, so the entry now lies inside that share but is not its
    // top.
    shared.folderID = folderB;
    EXPECT_FALSE(shared.isTreeRoot());
}

// The same list is used throughout, and the order of the steps matters: a folder's place depends
// on which entries of its tree are already in the list.
TEST(SharedFolderCatalogTest, ArrivingFoldersArePlacedByKindAndTree)
{
    const QString zone = TWSchema::makeSharedZoneName(folderA);
    QList<SharedFolderEntry> folders;
    const ArrivingFolder top { folderA, QStringLiteral("Viaggi"), QStringLiteral("/Foto/Viaggi"), {}, zone, std::nullopt };
    const ArrivingFolder sub { QUuid::createUuid(), QStringLiteral("Mare"), QStringLiteral("/Foto/Viaggi/Mare"), {}, zone, std::nullopt };
    // Without its top, a subfolder cannot be placed below anything and gets a top-level name of
    // its own. Once the top has been appended, the same folder resolves to "Viaggi/Mare".
    EXPECT_EQ(localFolderPath(sub, folders), QStringLiteral("Mare")) << "the top has not arrived";
    EXPECT_EQ(localFolderPath(top, folders), QStringLiteral("Viaggi"));
    folders.append(catalogEntry(QStringLiteral("Viaggi"), QStringLiteral("/Foto/Viaggi")));
    EXPECT_EQ(localFolderPath(sub, folders), QStringLiteral("Viaggi/Mare"));

    // Another share whose top folder has the same name.
    const ArrivingFolder other { folderB, QStringLiteral("Viaggi"), QStringLiteral("/Viaggi"), {}, TWSchema::makeSharedZoneName(folderB),
        std::nullopt };
    // The zone differs, so this is a separate tree, and its top must not share a directory with
    // the first one.
    EXPECT_EQ(localFolderPath(other, folders), QStringLiteral("Viaggi-1B2C3D4E"));

    // A shared zone's records carry the owner's device values: they stay an owner share.
    ArrivingFolder withDevice = sub;
    withDevice.deviceID = QStringLiteral("OWNER-MAC");
    withDevice.devicePath = TWDevicePath::make(folderB, QStringLiteral("Mare"));
    EXPECT_EQ(localFolderPath(withDevice, folders), QStringLiteral("Viaggi/Mare"));

    // The user's own device tree.
    const ArrivingFolder deviceTop { folderB, QStringLiteral("Viaggi"), QStringLiteral("/Viaggi"), QStringLiteral("MAC-1"),
        TWSchema::mainZoneName, TWDevicePath::make(folderB, {}) };
    // No suffix here although the list holds a "Viaggi": that one lies under the root for shares,
    // this one under the root for the user's devices.
    EXPECT_EQ(localFolderPath(deviceTop, folders), QStringLiteral("Viaggi"));
}

// Three rules apply in turn: the entry that is the tree root, then the one with the fewest path
// parts, then the smallest path. Here "/T/a" and "/T/b" are equally deep, so "/T/a" at index 2
// wins over the deeper "/T/b/c".
TEST(SharedFolderCatalogTest, TheTopOfATreeIsItsRootThenItsShallowestThenItsSmallestPath)
{
    SharedFolderEntry deep = catalogEntry(QStringLiteral("b"), QStringLiteral("/T/b/c"));
    // With the id from the helper the entry would match its zone name and count as the tree root,
    // which would hide the rule about depth.
    deep.folderID = QUuid::createUuid();
    SharedFolderEntry shallowB = catalogEntry(QStringLiteral("b"), QStringLiteral("/T/b"));
    shallowB.folderID = QUuid::createUuid();
    SharedFolderEntry shallowA = shallowB;
    shallowA.displayPath = QStringLiteral("/T/a");
    const QString key = deep.treeKey();
    EXPECT_EQ(treeRootIndex({ deep, shallowB, shallowA }, key), 2);
    const SharedFolderEntry root = catalogEntry(QStringLiteral("T"), QStringLiteral("/T/x/y/z"));
    EXPECT_EQ(treeRootIndex({ deep, shallowA, root }, key), 2) << "the tree root wins at any depth";
    // A key that no entry has gives no index, so callers must check the result before using it.
    EXPECT_FALSE(treeRootIndex({ deep }, QStringLiteral("other")));
}

TEST(SharedFolderCatalogTest, PhotosGetTheirStemOrASuffixedOne)
{
    SharedFolderEntry entry = catalogEntry(QStringLiteral("T"), QStringLiteral("/T"));
    const QUuid asset = QUuid::fromString(QStringLiteral("abcdef12-0000-4000-8000-000000000009"));
    EXPECT_EQ(localFileName(QStringLiteral("IMG_1.JPG"), asset, entry), QStringLiteral("IMG_1.heic"));
    entry.assets.insert(QStringLiteral("X"), photoNamed(QStringLiteral("IMG_1.heic")));
    EXPECT_EQ(localFileName(QStringLiteral("IMG_1.CR3"), asset, entry), QStringLiteral("IMG_1-ABCDEF12.heic"));
    // Only the last part of the path is used, and then cleaned: "x:y.jpg" becomes "x-y.heic".
    EXPECT_EQ(localFileName(QStringLiteral("../../x:y.jpg"), asset, entry), QStringLiteral("x-y.heic"));
}

// Each test gets its own temporary directory as the base, and it is deleted along with the
// fixture, so files left by one test are not seen by another.
class SharedFolderDiskTest : public ::testing::Test
{
protected:
    QString base() const { return m_dir.path(); }
    // Parent folders are created as needed, so tests can write to nested paths directly. A failed
    // ASSERT in here only leaves this helper: the test is marked as failed but keeps running.
    void writeFile(const QString &relative, const QByteArray &bytes = "x")
    {
        const QString file = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    QTemporaryDir m_dir;
};

// Whether a device path is present picks the root, "From My Devices" or "Shared". The device
// directory, if set, adds one level between that root and the folder.
TEST_F(SharedFolderDiskTest, LocalFoldersLieBelowTheirRootAndDeviceFolder)
{
    SharedFolderEntry shared = catalogEntry(QStringLiteral("Viaggi/Mare"), QStringLiteral("/Viaggi/Mare"));
    EXPECT_EQ(sharedcopies::localFolderURL(base(), shared), base() + QStringLiteral("/Shared/Viaggi/Mare"));
    SharedFolderEntry device = shared;
    device.devicePath = QString();
    EXPECT_EQ(sharedcopies::localFolderURL(base(), device), base() + QStringLiteral("/From My Devices/Viaggi/Mare"))
        << "an empty device path still counts";
    device.deviceDirectory = QStringLiteral("Studio");
    EXPECT_EQ(sharedcopies::localFolderURL(base(), device), base() + QStringLiteral("/From My Devices/Studio/Viaggi/Mare"));
    EXPECT_EQ(sharedcopies::deviceFolderURL(base(), device), base() + QStringLiteral("/From My Devices/Studio"));
    // A share has no device folder, so the result is absent instead of being the root.
    EXPECT_FALSE(sharedcopies::deviceFolderURL(base(), shared));
    const QUuid asset = QUuid::fromString(QStringLiteral("abcdef12-0000-4000-8000-000000000009"));
    EXPECT_EQ(sharedcopies::stagedBytesURL(base(), asset, false),
        base() + QStringLiteral("/Shared/.incoming/ABCDEF12-0000-4000-8000-000000000009.thumb.heic"));
}

// Reading gives an empty catalog both when there is no file and when the file cannot be decoded.
// In the second case the file is first renamed, because the next write would otherwise replace the
// only copy of its contents.
TEST_F(SharedFolderDiskTest, AnUndecodableCatalogIsSetAsideBeforeAnythingOverwritesIt)
{
    EXPECT_EQ(sharedcopies::readCatalog(base()), SharedFolderCatalogFile()) << "no file";
    // The one folder lacks its required keys, which fails the whole decode, unlike a folder with
    // an unacceptable name, which is merely left out.
    writeFile(QStringLiteral("Shared/index.json"), "{\"version\": 1, \"folders\": [{}]}");
    // The time is passed in, so the name of the file set aside is known in advance: 10:20:30 UTC
    // becomes 20261215T102030Z.
    const QDateTime now(QDate(2026, 12, 15), QTime(10, 20, 30), Qt::UTC);
    EXPECT_EQ(sharedcopies::readCatalog(base(), now), SharedFolderCatalogFile());
    const QString aside = base() + QStringLiteral("/Shared/index.json.unreadable-20261215T102030Z");
    EXPECT_TRUE(QFile::exists(aside));
    EXPECT_FALSE(QFile::exists(sharedcopies::catalogFileURL(base())));

    SharedFolderCatalogFile catalog;
    catalog.folders = { catalogEntry(QStringLiteral("T"), QStringLiteral("/T")) };
    // A false result here means success; the read that follows shows that the catalog was written.
    EXPECT_FALSE(sharedcopies::writeCatalog(base(), catalog));
    EXPECT_EQ(sharedcopies::readCatalog(base()), catalog);
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"version\": 1, \"folders\": [{}]}"));
}

// An older root is renamed only while the new one does not exist. "SharedWithMe" therefore becomes
// "Shared", but "FromMyDevices" stays, since "From My Devices" is already there and its contents
// must not be mixed or overwritten.
TEST_F(SharedFolderDiskTest, OlderRootsMoveOnceAndStaleStagingGoes)
{
    writeFile(QStringLiteral("SharedWithMe/index.json"), "old");
    writeFile(QStringLiteral("FromMyDevices/x"));
    writeFile(QStringLiteral("From My Devices/y"));
    sharedcopies::migrateLegacyFolders(base());
    EXPECT_TRUE(QFile::exists(base() + QStringLiteral("/Shared/index.json")));
    EXPECT_FALSE(QFile::exists(base() + QStringLiteral("/SharedWithMe")));
    EXPECT_TRUE(QFile::exists(base() + QStringLiteral("/FromMyDevices/x"))) << "the new root exists: nothing moves";

    const QDateTime now = QDateTime::currentDateTimeUtc();
    writeFile(QStringLiteral("Shared/.incoming/old.heic"));
    writeFile(QStringLiteral("Shared/.incoming/recent.heic"));
    // Sets the file's access and modification times back by whole days from the same moment that
    // the purge is given, so no time passing during the test affects the ages.
    const auto age = [&](const char *name, int days) {
        const QByteArray file = (base() + QStringLiteral("/Shared/.incoming/") + QLatin1String(name)).toLocal8Bit();
        const time_t when = now.addDays(-days).toSecsSinceEpoch();
        const utimbuf times { when, when };
        ASSERT_EQ(utime(file.constData(), &times), 0);
    };
    // Eight days is old enough to be purged and six is not; the exact limit between them is not
    // pinned here.
    age("old.heic", 8);
    age("recent.heic", 6);
    sharedcopies::purgeStaleIncoming(base(), now);
    EXPECT_FALSE(QFile::exists(base() + QStringLiteral("/Shared/.incoming/old.heic")));
    EXPECT_TRUE(QFile::exists(base() + QStringLiteral("/Shared/.incoming/recent.heic")));
}

TEST(SharedFolderCatalogTest, TheMarkerNamesTheOwnerWhenKnown)
{
    SharedFolderEntry entry = catalogEntry(QStringLiteral("T"), QStringLiteral("/T"));
    // The lambda refers to the entry itself, so each call builds the marker again from whatever
    // the entry holds at that moment.
    const auto marker = [&] { return QJsonDocument::fromJson(sharedcopies::markerFileContent(entry)).object(); };
    const QString copy = QStringLiteral("Copia locale di una cartella condivisa con te (Fenquill). ");
    EXPECT_TRUE(marker()[QStringLiteral("note")].toString().startsWith(copy));
    // The note speaks of this program and of the owner's computer, whatever it is.
    EXPECT_TRUE(marker()[QStringLiteral("note")].toString().contains(QStringLiteral("che restano sul suo computer")));
    EXPECT_FALSE(marker()[QStringLiteral("note")].toString().contains(QStringLiteral("Mac")));
    EXPECT_FALSE(marker().contains(QStringLiteral("ownerDisplayName")));
    // An owner name that is set but empty still brings the sentence about the owner, with nothing
    // before its full stop, while the ownerDisplayName key is left out as if there were no name.
    entry.ownerDisplayName = QString();
    EXPECT_TRUE(marker()[QStringLiteral("note")].toString().startsWith(QStringLiteral("Cartella condivisa con te da . ") + copy));
    EXPECT_FALSE(marker().contains(QStringLiteral("ownerDisplayName")));
    entry.ownerDisplayName = QStringLiteral("Anna");
    EXPECT_TRUE(marker()[QStringLiteral("note")].toString().startsWith(QStringLiteral("Cartella condivisa con te da Anna. ") + copy));
    EXPECT_EQ(marker()[QStringLiteral("ownerDisplayName")].toString(), QStringLiteral("Anna"));
    EXPECT_EQ(marker()[QStringLiteral("folderID")].toString(), QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001"));
}

} // namespace
} // namespace fq
