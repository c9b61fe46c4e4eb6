// The proxy record: what reads as nothing, defaults, the HDR flag and the file that stays.
#include "librarykit/TWAssetProxyRecord.h"
#include "librarykit/TWSchema.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;
using Field = TWSchema::AssetProxyField;

const CloudRecordZoneID zone { QStringLiteral("TarnwickLibrary-proxies") };
const QUuid assetID = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");

TEST(TWAssetProxyRecord, ReadsOnlyProxyRecordsAndDefaultsTheRest)
{
    EXPECT_FALSE(TWAssetProxyRecord::fromRecord(
        CloudRecord(QStringLiteral("TWAsset"), { QStringLiteral("proxy-6F9619FF-8B86-D011-B42D-00C04FC964FF"), zone })));
    EXPECT_FALSE(TWAssetProxyRecord::fromRecord(
        CloudRecord(QStringLiteral("TWAssetProxy"), { QStringLiteral("asset-6F9619FF-8B86-D011-B42D-00C04FC964FF"), zone })));
    for (const char *name : { "proxy-6F9619FF-8B86-D011-B42D-00C04FC964FF", "proxy-6f9619ff-8b86-d011-b42d-00c04fc964ff" }) {
        CloudRecord record(QStringLiteral("TWAssetProxy"), { QString::fromUtf8(name), zone });
        record.setValue(Field::assetID, CloudValue::string(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")));
        EXPECT_EQ(TWAssetProxyRecord::fromRecord(record), (TWAssetProxyRecord { assetID, std::nullopt, 0, false, 1 })) << name;
    }
}

TEST(TWAssetProxyRecord, HDRIsAnyNonZeroNumber)
{
    CloudRecord record(QStringLiteral("TWAssetProxy"), { QStringLiteral("proxy-6F9619FF-8B86-D011-B42D-00C04FC964FF"), zone });
    record.setValue(Field::proxyIsHDR, CloudValue::integer(2));
    EXPECT_TRUE(TWAssetProxyRecord::fromRecord(record)->isHDR);
    record.setValue(Field::proxyIsHDR, CloudValue::string(QStringLiteral("1")));
    EXPECT_FALSE(TWAssetProxyRecord::fromRecord(record)->isHDR);
    record.setValue(Field::schemaVersion, CloudValue::string(QStringLiteral("2")));
    EXPECT_EQ(TWAssetProxyRecord::fromRecord(record)->schemaVersion, 1);
}

TEST(TWAssetProxyRecord, WritingKeepsAnExistingFileAndAlwaysTheNumbers)
{
    const TWAssetProxyRecord value { assetID, CloudAsset { QStringLiteral("/staged/proxy.heic") }, 4096, true, 1 };
    CloudRecord record = value.makeRecord(zone);
    EXPECT_EQ(record.recordID().recordName, QStringLiteral("proxy-6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(record.value(Field::assetID)->toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(record.value(Field::proxyIsHDR)->toInt64(), 1);
    EXPECT_EQ(TWAssetProxyRecord::fromRecord(record), value);

    const TWAssetProxyRecord withoutFile { assetID, std::nullopt, 2048, false, 1 };
    withoutFile.write(record);
    EXPECT_EQ(record.value(Field::proxy)->toAsset(), value.proxy);
    EXPECT_EQ(record.value(Field::proxyIsHDR)->toInt64(), 0);
    EXPECT_EQ(record.value(Field::proxyLongEdge)->toInt64(), 2048);
    EXPECT_TRUE(record.contains(Field::schemaVersion));
}

} // namespace
