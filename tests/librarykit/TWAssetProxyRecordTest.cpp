// The proxy record: what reads as nothing, defaults, the HDR flag and the file that stays.
#include "librarykit/TWAssetProxyRecord.h"
#include "librarykit/TWSchema.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;
using AssetProxyField = TWSchema::AssetProxyField;

// Every record here lives in this zone; the reads are decided by record type and name.
const CloudRecordZoneID proxyZone { QStringLiteral("TarnwickLibrary-proxies") };
const QUuid proxyAssetID = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");

TEST(TWAssetProxyRecord, ReadsOnlyProxyRecordsAndDefaultsTheRest)
{
    // Here the name is right and the type wrong, in the next check the reverse, so each condition
    // is shown to reject by itself.
    EXPECT_FALSE(TWAssetProxyRecord::fromRecord(
        CloudRecord(QStringLiteral("TWAsset"), { QStringLiteral("proxy-6F9619FF-8B86-D011-B42D-00C04FC964FF"), proxyZone })));
    EXPECT_FALSE(TWAssetProxyRecord::fromRecord(
        CloudRecord(QStringLiteral("TWAssetProxy"), { QStringLiteral("asset-6F9619FF-8B86-D011-B42D-00C04FC964FF"), proxyZone })));
    for (const char *name : { "proxy-6F9619FF-8B86-D011-B42D-00C04FC964FF", "proxy-6f9619ff-8b86-d011-b42d-00c04fc964ff" }) {
        CloudRecord record(QStringLiteral("TWAssetProxy"), { QString::fromUtf8(name), proxyZone });
        // The field deliberately names a different asset. The result below still carries
        // proxyAssetID, so the id comes from the record name and the field is not consulted for
        // it.
        record.setValue(AssetProxyField::assetID, CloudValue::string(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")));
        // The expected defaults are no file, a long edge of 0, no HDR and schema version 1.
        EXPECT_EQ(TWAssetProxyRecord::fromRecord(record), (TWAssetProxyRecord { proxyAssetID, std::nullopt, 0, false, 1 })) << name;
    }
}

TEST(TWAssetProxyRecord, HDRIsAnyNonZeroNumber)
{
    CloudRecord record(QStringLiteral("TWAssetProxy"), { QStringLiteral("proxy-6F9619FF-8B86-D011-B42D-00C04FC964FF"), proxyZone });
    // A 2 counts as true as well, so the flag is compared with zero and not with one.
    record.setValue(AssetProxyField::proxyIsHDR, CloudValue::integer(2));
    EXPECT_TRUE(TWAssetProxyRecord::fromRecord(record)->isHDR);
    // Text is not converted to a number, even when it holds digits: the flag falls back to false,
    // and the text "2" below leaves the schema version at its default of 1.
    record.setValue(AssetProxyField::proxyIsHDR, CloudValue::string(QStringLiteral("1")));
    EXPECT_FALSE(TWAssetProxyRecord::fromRecord(record)->isHDR);
    record.setValue(AssetProxyField::schemaVersion, CloudValue::string(QStringLiteral("2")));
    EXPECT_EQ(TWAssetProxyRecord::fromRecord(record)->schemaVersion, 1);
}

TEST(TWAssetProxyRecord, WritingKeepsAnExistingFileAndAlwaysTheNumbers)
{
    const TWAssetProxyRecord value { proxyAssetID, CloudAsset { QStringLiteral("/staged/proxy.heic") }, 4096, true, 1 };
    CloudRecord record = value.makeRecord(proxyZone);
    EXPECT_EQ(record.recordID().recordName, QStringLiteral("proxy-6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(record.value(AssetProxyField::assetID)->toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // The flag is stored as an integer, 1 for true and 0 for false.
    EXPECT_EQ(record.value(AssetProxyField::proxyIsHDR)->toInt64(), 1);
    EXPECT_EQ(TWAssetProxyRecord::fromRecord(record), value);

    // Written over the record that already holds the file, to tell a field that is kept from one
    // that is overwritten.
    const TWAssetProxyRecord withoutFile { proxyAssetID, std::nullopt, 2048, false, 1 };
    withoutFile.write(record);
    // A value without a file leaves the stored one in place, so new numbers can be written without
    // supplying the file again.
    EXPECT_EQ(record.value(AssetProxyField::proxy)->toAsset(), value.proxy);
    // False is written as an explicit 0; if it were skipped, the old 1 would remain and the record
    // would still read as HDR.
    EXPECT_EQ(record.value(AssetProxyField::proxyIsHDR)->toInt64(), 0);
    EXPECT_EQ(record.value(AssetProxyField::proxyLongEdge)->toInt64(), 2048);
    EXPECT_TRUE(record.contains(AssetProxyField::schemaVersion));
}

} // namespace
