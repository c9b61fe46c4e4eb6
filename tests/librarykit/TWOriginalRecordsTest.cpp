// Original requests and payloads: names, states, defaults, removals and the payload's lifetime.
#include "librarykit/TWOriginalRecords.h"
#include "librarykit/TWSchema.h"
#include "platform/dispatch/Clock.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;
using State = TWOriginalRequestState;

const CloudRecordZoneID originalsZone { QStringLiteral("TarnwickLibrary-proxies") };
// Both UUIDs are parsed from lower case, while the names and fields written from them are expected
// in upper case, so the tests also cover the change of case.
const QUuid originalAssetID = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
const QUuid originalDeviceID = QUuid::fromString(u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
// The name has 81 characters: 8 for "origreq-", 36 for the asset, a dash, and 36 for the device. A
// dash also separates the groups within each UUID, so the two identities cannot be told apart by
// splitting at dashes.
const QString requestName
    = QStringLiteral("origreq-6F9619FF-8B86-D011-B42D-00C04FC964FF-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

// The record carries no fields, so whatever a test reads from it comes from the name or from a
// default.
CloudRecord request(const QString &name = requestName)
{
    return CloudRecord(TWSchema::RecordType::originalRequest, CloudRecordID { name, originalsZone });
}

TEST(TWOriginalRequestRecord, StatesAreExactRawTexts)
{
    // The comparison includes the order of the list, so reordering the states fails here as well
    // as adding or removing one.
    EXPECT_EQ(TWOriginalRequestStates::all(), (QList<State> { State::pending, State::approved, State::fulfilled, State::denied }));
    CloudRecord record = request();
    // Matching is exact: "Denied" with a capital, an unknown word and a value that is not text
    // each read as pending instead of failing the whole record. Each pass overwrites the state on
    // the same record, so no case sees the one before it.
    const struct {
        CloudValue value;
        State state;
    } cases[] = {
        { CloudValue::string(QStringLiteral("fulfilled")), State::fulfilled },
        { CloudValue::string(QStringLiteral("approved")), State::approved },
        { CloudValue::string(QStringLiteral("Denied")), State::pending },
        { CloudValue::string(QStringLiteral("refused")), State::pending },
        { CloudValue::integer(3), State::pending },
    };
    for (const auto &c : cases) {
        record.setValue(TWSchema::OriginalRequestField::state, c.value);
        EXPECT_EQ(TWOriginalRequestRecord::fromRecord(record)->state, c.state);
    }
}

TEST(TWOriginalRequestRecord, IdentitiesComeFromTheNameAndKeysAreRemoved)
{
    CloudRecord record = request();
    // The field holds the device's UUID, not the asset's, so the assetID check below passes only
    // if the identity is taken from the record name.
    record.setValue(TWSchema::OriginalRequestField::assetID, CloudValue::string(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")));
    // The version is stored as text here. It is expected to read as the default 1, not as a
    // converted 2.
    record.setValue(TWSchema::OriginalRequestField::schemaVersion, CloudValue::string(QStringLiteral("2")));
    // Starting one second early leaves room for small differences between this clock reading and
    // the one taken as the default date.
    const QDateTime before = Clock::wallNow().addSecs(-1);
    const auto read = TWOriginalRequestRecord::fromRecord(record);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->assetID, originalAssetID);
    EXPECT_EQ(read->requesterDeviceID, originalDeviceID);
    // A missing file name becomes an empty text, whereas a missing requester name stays absent.
    // QString() equals any empty string, so this does not check for null.
    EXPECT_EQ(read->fileName, QString());
    EXPECT_FALSE(read->requesterName);
    EXPECT_GE(read->requestedAt, before) << "a missing date reads as now";
    EXPECT_EQ(read->schemaVersion, 1);

    // One character fewer (80) or one more (82) spoils the device UUID, and the name is refused. A
    // correct name does not help either when the record has the payload type.
    EXPECT_FALSE(TWOriginalRequestRecord::fromRecord(request(requestName.left(80))));
    EXPECT_FALSE(TWOriginalRequestRecord::fromRecord(request(requestName + u'0')));
    EXPECT_FALSE(TWOriginalRequestRecord::fromRecord(CloudRecord(TWSchema::RecordType::originalPayload, CloudRecordID { requestName, originalsZone })));

    // Both optional members are set, so the round trip below covers them, and their later removal
    // has something to remove.
    TWOriginalRequestRecord value { originalAssetID, originalDeviceID, QStringLiteral("Bea's laptop"), QStringLiteral("IMG_1.CR3"),
        QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC), State::fulfilled, QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC), 1 };
    CloudRecord written = value.makeRecord(originalsZone);
    EXPECT_EQ(written.recordID().recordName, requestName);
    EXPECT_EQ(written.value(TWSchema::OriginalRequestField::requesterDeviceID)->toString(),
        QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_EQ(written.value(TWSchema::OriginalRequestField::state)->toString(), QStringLiteral("fulfilled"));
    EXPECT_EQ(TWOriginalRequestRecord::fromRecord(written), value);
    value.requesterName.reset();
    value.decidedAt.reset();
    // Writing goes into the record that already holds both keys. Members without a value must
    // delete their keys, or the old name and decision date would be read back as current.
    value.write(written);
    EXPECT_FALSE(written.contains(TWSchema::OriginalRequestField::requesterName));
    EXPECT_FALSE(written.contains(TWSchema::OriginalRequestField::decidedAt));
}

TEST(TWOriginalPayloadRecord, ReadWriteAndLifetime)
{
    // The UUID in the name is in lower case and still reads as the same asset; writing gives the
    // upper-case form, as the check on the written name shows.
    CloudRecord record(TWSchema::RecordType::originalPayload,
        CloudRecordID { QStringLiteral("orig-6f9619ff-8b86-d011-b42d-00c04fc964ff"), originalsZone });
    record.setValue(TWSchema::OriginalPayloadField::uploaderDeviceID, CloudValue::string(QStringLiteral("laptop")));
    const auto read = TWOriginalPayloadRecord::fromRecord(record);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->assetID, originalAssetID);
    EXPECT_FALSE(read->original);
    EXPECT_FALSE(read->uploaderDeviceID) << "not a UUID";
    EXPECT_EQ(read->byteSize, 0);
    EXPECT_FALSE(TWOriginalPayloadRecord::fromRecord(
        CloudRecord(TWSchema::RecordType::originalPayload, CloudRecordID { QStringLiteral("orig-IMG_1"), originalsZone })));
    // The name starts with "orig" and ends in a full UUID, so only a check of the whole prefix
    // "orig-" turns it away.
    EXPECT_FALSE(TWOriginalPayloadRecord::fromRecord(CloudRecord(TWSchema::RecordType::originalPayload,
        CloudRecordID { QStringLiteral("origreq-6F9619FF-8B86-D011-B42D-00C04FC964FF"), originalsZone })));

    const QDateTime uploaded = QDateTime::fromMSecsSinceEpoch(1714558830000, Qt::UTC);
    // The last member, the requesting device, is given the asset's UUID so that it differs from
    // the uploader's; mixing up the two device fields would show in the checks.
    TWOriginalPayloadRecord value { originalAssetID, CloudAsset { QStringLiteral("/staged/IMG_1.CR3") }, QStringLiteral("IMG_1.CR3"),
        25'000'000, originalDeviceID, uploaded, 1, originalAssetID };
    CloudRecord written = value.makeRecord(originalsZone);
    EXPECT_EQ(written.value(TWSchema::OriginalPayloadField::requesterDeviceID)->toString(),
        QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(written.recordID().recordName, QStringLiteral("orig-6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(written.value(TWSchema::OriginalPayloadField::assetID)->toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(TWOriginalPayloadRecord::fromRecord(written), value);
    value.original = CloudAsset {};
    value.uploaderDeviceID.reset();
    value.requesterDeviceID.reset();
    value.write(written);
    // An empty asset is not written and does not remove the key: the file already on the record
    // stays. The two device identities behave differently, since resetting them deletes their
    // keys.
    EXPECT_EQ(written.value(TWSchema::OriginalPayloadField::original)->toAsset(), CloudAsset { QStringLiteral("/staged/IMG_1.CR3") });
    EXPECT_FALSE(written.contains(TWSchema::OriginalPayloadField::uploaderDeviceID));
    EXPECT_FALSE(written.contains(TWSchema::OriginalPayloadField::requesterDeviceID)) << "an original sent to everyone";

    // The lifetime is 604800 seconds, or 7 × 86400, which is seven days. The limit itself still
    // counts as alive; expiry starts after it, here one second later.
    EXPECT_FALSE(value.isExpired(uploaded.addSecs(604800)));
    EXPECT_TRUE(value.isExpired(uploaded.addSecs(604801)));
}

} // namespace
