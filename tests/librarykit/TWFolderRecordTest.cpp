// The folder record: what reads as nothing, defaults, counts that are not written, the preview,
// devices and display paths.
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSchema.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;
using FolderField = TWSchema::FolderField;

// Checks how a folder record is read from a cloud record and written back into one. The record's
// type and name decide whether there is a value at all, while a field of the wrong kind falls back
// to its default. Writing merges into the record it is given, so counts and a preview the value
// lacks leave the stored ones alone. The last test needs no cloud record and covers device origin
// and display paths.
const CloudRecordZoneID folderZone { QStringLiteral("TarnwickLibrary") };
const QString folderName = QStringLiteral("folder-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

CloudRecord folderRecord(const QString &type = TWSchema::RecordType::folder, const QString &name = folderName)
{
    return CloudRecord(type, CloudRecordID { name, folderZone });
}

TEST(TWFolderRecord, ReadsNothingButFolderRecordsAndDefaultsTheRest)
{
    EXPECT_FALSE(TWFolderRecord::fromRecord(folderRecord(QStringLiteral("TWAsset"))));
    // "folder-" has seven characters, so mid(7) leaves the bare UUID: the type is right, but a
    // name without the prefix gives no value.
    EXPECT_FALSE(TWFolderRecord::fromRecord(folderRecord(TWSchema::RecordType::folder, folderName.mid(7))));
    EXPECT_FALSE(TWFolderRecord::fromRecord(folderRecord(TWSchema::RecordType::folder, QStringLiteral("folder-Trips"))));

    CloudRecord record = folderRecord();
    // Both fields hold text where a number is expected. The record must still read, with the text
    // "12" giving the unknown count -1 and the text "2" giving version 1.
    record.setValue(FolderField::photoCount, CloudValue::string(QStringLiteral("12")));
    record.setValue(FolderField::schemaVersion, CloudValue::string(QStringLiteral("2")));
    const auto value = TWFolderRecord::fromRecord(record);
    ASSERT_TRUE(value);
    TWFolderRecord expected;
    // Lower case here against upper case in the record name: identifiers compare as QUuid values,
    // not as text.
    expected.id = QUuid::fromString(u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(*value, expected);
    EXPECT_EQ(value->photoCount, -1);
    EXPECT_EQ(value->totalBytes, -1);
    EXPECT_EQ(value->schemaVersion, 1);
}

TEST(TWFolderRecord, MissingCountsAndPreviewLeaveTheRecordsOwn)
{
    CloudRecord record = folderRecord();
    record.setValue(FolderField::photoCount, CloudValue::integer(120));
    record.setValue(FolderField::totalBytes, CloudValue::integer(2000000));
    record.setValue(FolderField::thumbnail, CloudValue::asset(CloudAsset { QStringLiteral("/m/mosaic.png") }));
    TWFolderRecord value = *TWFolderRecord::fromRecord(record);
    value.photoCount = -1;
    value.totalBytes = -1;
    value.thumbnail.reset();
    value.write(record);
    EXPECT_EQ(record.value(FolderField::photoCount)->toInt64(), 120);
    EXPECT_EQ(record.value(FolderField::totalBytes)->toInt64(), 2000000);
    // An asset that is present but names no file counts as missing too, and must not wipe the
    // stored preview.
    value.thumbnail = CloudAsset {};
    value.write(record);
    EXPECT_EQ(record.value(FolderField::thumbnail)->toAsset(), CloudAsset { QStringLiteral("/m/mosaic.png") });

    // Zero is a real count, unlike -1, so it replaces the 120 and 2000000 stored above.
    value.photoCount = 0;
    value.totalBytes = 0;
    value.thumbnail = CloudAsset { QStringLiteral("/m/new.png") };
    value.displayName = QStringLiteral("Trip");
    value.write(record);
    EXPECT_EQ(record.value(FolderField::photoCount)->toInt64(), 0);
    EXPECT_EQ(record.value(FolderField::totalBytes)->toInt64(), 0);
    EXPECT_EQ(TWFolderRecord::fromRecord(record), value);
    EXPECT_EQ(value.makeRecord(folderZone).recordID(), record.recordID());
}

TEST(TWFolderRecord, DevicesAndDisplayPaths)
{
    TWFolderRecord value;
    // A value without a device ID is not taken to come from another device.
    EXPECT_FALSE(value.isFromOtherDevice(QStringLiteral("me")));
    value.deviceID = QStringLiteral("me");
    EXPECT_FALSE(value.isFromOtherDevice(QStringLiteral("me")));
    EXPECT_TRUE(value.isFromOtherDevice(QStringLiteral("other")));

    value.displayPath = QStringLiteral("/Photos//2024/Trip/");
    EXPECT_EQ(value.displayPathComponents(),
        (QStringList { QStringLiteral("Photos"), QStringLiteral("2024"), QStringLiteral("Trip") }));
    // Empty parts are dropped on splitting, so joining does not bring back the outer or doubled
    // slashes.
    EXPECT_EQ(TWFolderRecord::joinDisplayPath(value.displayPathComponents()), QStringLiteral("Photos/2024/Trip"));
}

} // namespace
