// The edit-history record: its exact JSON, the caps, merging by identity key, decoding failures,
// dates before 1970 and the writer's merge with what a record holds.
#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWSchema.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;
using AssetHistoryField = TWSchema::AssetHistoryField;
using Versions = TWAssetHistoryRecord::Versions;

const CloudRecordZoneID zone { QStringLiteral("TarnwickLibrary") };
// Parsed from lower case, while the record names and the stored asset field below use upper case;
// comparing as QUuid makes the case irrelevant.
const QUuid assetID = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");

// Builds a version from milliseconds since 1970 in UTC. Without further arguments the origin is
// absent, which is encoded differently from an empty one, and the payload is an empty JSON object.
TWHistoryVersion version(qint64 ms, std::optional<QString> origin = std::nullopt, QString payload = QStringLiteral("{}"))
{
    return { QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), std::move(origin), std::move(payload) };
}

TEST(TWAssetHistoryRecord, ExactJSON)
{
    EXPECT_EQ(TWAssetHistoryRecord::encodeVersions({}), QStringLiteral("[]"));
    const Versions versions {
        version(1714558830123, QStringLiteral("editor/copy"), QStringLiteral("{\"a\":\"x/y\",\"b\":1}")),
        version(-1, std::nullopt, QStringLiteral("é")),
    };
    // The text is compared byte for byte: keys in alphabetical order, "/" escaped as "\/", "é"
    // left as it is, and an absent origin omitted instead of written as null. One millisecond
    // before 1970 becomes 23:59:59.999 of the day before.
    EXPECT_EQ(TWAssetHistoryRecord::encodeVersions(versions),
        QStringLiteral(R"([{"origin":"editor\/copy","payload":"{\"a\":\"x\/y\",\"b\":1}","savedAt":"2024-05-01T10:20:30.123Z"},)"
                       R"({"payload":"é","savedAt":"1969-12-31T23:59:59.999Z"}])"));
    EXPECT_EQ(TWAssetHistoryRecord::decodeVersions(TWAssetHistoryRecord::encodeVersions(versions)), versions);
}

// Dates keep their identity key through the text, before 1970 too, so a round trip adds nothing.
TEST(TWAssetHistoryRecord, RoundTripsKeepIdentityKeys)
{
    // The values sit on and beside the second and day boundaries before 1970, where a division
    // that rounds toward zero would split seconds and milliseconds wrongly.
    const Versions versions { version(-1), version(-999), version(-1000), version(-1001), version(-86400000 - 1),
        version(0), version(1), version(999) };
    const Versions decoded = TWAssetHistoryRecord::decodeVersions(TWAssetHistoryRecord::encodeVersions(versions));
    ASSERT_EQ(decoded.size(), versions.size());
    for (size_t i = 0; i < versions.size(); ++i)
        EXPECT_EQ(decoded[i].identityKey(), versions[i].identityKey()) << versions[i].savedAt.toMSecsSinceEpoch();
    // If a key shifted by a millisecond in the text, the decoded versions would look new here.
    EXPECT_FALSE(TWAssetHistoryRecord::hasNewVersions(decoded, versions));

    // More digits than milliseconds round as the key does: halves away from zero.
    const struct {
        const char *date;
        qint64 ms;
    } cases[] = {
        { "2024-05-01T10:20:30.0101Z", 1714558830010 },
        { "2024-05-01T10:20:30.0104Z", 1714558830010 },
        { "2024-05-01T10:20:30.0105Z", 1714558830011 },
        { "1970-01-01T00:00:00.0005Z", 1 },
        { "1969-12-31T23:59:59.9995Z", -1 },
        { "1969-12-31T23:59:59.99951Z", 0 },
        { "1969-12-31T23:59:59.9994Z", -1 },
    };
    for (const auto &c : cases) {
        const Versions read = TWAssetHistoryRecord::decodeVersions(
            QStringLiteral(R"([{"payload":"{}","savedAt":")") + QString::fromUtf8(c.date) + QStringLiteral("\"}]"));
        ASSERT_EQ(read.size(), 1u) << c.date;
        EXPECT_EQ(read[0].savedAt.toMSecsSinceEpoch(), c.ms) << c.date;
    }
}

TEST(TWAssetHistoryRecord, DecodingDropsTheWholeListOnAnyDefect)
{
    // The count is what survives decoding. Unknown keys, a null origin and a missing fraction are
    // accepted. In "blank instead of T" the first entry is valid, yet the bad second one empties
    // the list.
    const struct {
        const char *name;
        const char *text;
        size_t count;
    } cases[] = {
        { "empty", "", 0 },
        { "not JSON", "versions", 0 },
        { "not an array", R"({"payload":"{}","savedAt":"2024-05-01T10:20:30Z"})", 0 },
        { "without fraction", R"([{"payload":"{}","savedAt":"2024-05-01T10:20:30Z","extra":1}])", 1 },
        { "null origin", R"([{"origin":null,"payload":"{}","savedAt":"2024-05-01T10:20:30.123Z"}])", 1 },
        { "blank instead of T", R"([{"payload":"{}","savedAt":"2024-05-01T10:20:30Z"},{"payload":"{}","savedAt":"2024-05-01 10:20:30Z"}])", 0 },
        { "missing payload", R"([{"savedAt":"2024-05-01T10:20:30Z"}])", 0 },
        { "numeric origin", R"([{"origin":3,"payload":"{}","savedAt":"2024-05-01T10:20:30Z"}])", 0 },
        { "payload as object", R"([{"payload":{},"savedAt":"2024-05-01T10:20:30Z"}])", 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWAssetHistoryRecord::decodeVersions(QString::fromUtf8(c.text)).size(), c.count) << c.name;
}

TEST(TWAssetHistoryRecord, CapsKeepTheNewest)
{
    // The versions are added oldest first, at 0 to 24 seconds. Capping sorts them newest first and
    // keeps 20, so 24000 leads and 5000 is last.
    Versions many;
    for (int i = 0; i < 25; ++i)
        many.push_back(version(i * 1000));
    const TWAssetHistoryRecord capped(assetID, many, 1);
    ASSERT_EQ(capped.versions.size(), 20u);
    EXPECT_EQ(capped.versions.front().savedAt.toMSecsSinceEpoch(), 24000);
    EXPECT_EQ(capped.versions.back().savedAt.toMSecsSinceEpoch(), 5000);

    // Here the byte limit decides, not the count. Four payloads of 100,000 characters fit with
    // their JSON around them and a fifth does not, which leaves the versions at 9, 8, 7 and 6 ms.
    Versions large;
    for (int i = 0; i < 10; ++i)
        large.push_back(version(i, std::nullopt, QString(100000, u'x')));
    const Versions byBytes = TWAssetHistoryRecord::capVersions(large);
    EXPECT_EQ(byBytes.size(), 4u);
    EXPECT_LE(TWAssetHistoryRecord::encodeVersions(byBytes).toUtf8().size(), TWSchema::historyMaxBytes);
    EXPECT_EQ(byBytes.back().savedAt.toMSecsSinceEpoch(), 6);

    // Without this exception, a single large edit would leave the history empty.
    const Versions single = TWAssetHistoryRecord::capVersions({ version(1, std::nullopt, QString(500000, u'x')) });
    EXPECT_EQ(single.size(), 1u) << "one version is kept whatever its size";

    Versions slashes; // each "/" is two bytes once escaped
    // A payload of 60,000 slashes takes 120,000 bytes: three make about 360,000 and fit, four make
    // about 480,000 and do not. Measured unescaped, all five would have fitted.
    for (int i = 0; i < 5; ++i)
        slashes.push_back(version(i, std::nullopt, QString(60000, u'/')));
    EXPECT_EQ(TWAssetHistoryRecord::capVersions(slashes).size(), 3u);
}

TEST(TWAssetHistoryRecord, MergingKeepsOneVersionPerIdentityKey)
{
    const Versions first { version(10, QStringLiteral("a")), version(20), version(30, QString()) };
    // Merging a list with itself adds nothing, but the result still comes back capped and newest
    // first.
    EXPECT_EQ(TWAssetHistoryRecord::mergeVersions(first, first), TWAssetHistoryRecord::capVersions(first));
    // The entries at 20 and 30 match ones in the first list; only 10 with origin "b" is new. The
    // result is 30, 20, 10 "a", 10 "b".
    const Versions other { version(20, std::nullopt, QStringLiteral("{}")), version(30), version(10, QStringLiteral("b")) };
    const Versions merged = TWAssetHistoryRecord::mergeVersions(first, other);
    ASSERT_EQ(merged.size(), 4u) << "an absent and an empty origin are the same version";
    EXPECT_EQ(merged[0], version(30, QString())) << "the first list's form wins";
    EXPECT_EQ(merged[2], version(10, QStringLiteral("a")));
    EXPECT_EQ(merged[3], version(10, QStringLiteral("b"))) << "equal dates keep their order";

    // The order of the arguments matters: the question is whether the first list holds a version
    // that the second lacks.
    EXPECT_FALSE(TWAssetHistoryRecord::hasNewVersions({}, first));
    EXPECT_TRUE(TWAssetHistoryRecord::hasNewVersions(first, {}));
    EXPECT_FALSE(TWAssetHistoryRecord::hasNewVersions({ version(20) }, first));
    // The origin is part of the identity key, so the same date with another origin is a new
    // version.
    EXPECT_TRUE(TWAssetHistoryRecord::hasNewVersions({ version(20, QStringLiteral("x")) }, first));
}

TEST(TWAssetHistoryRecord, ReadingAndWritingRecords)
{
    // The record type is right, but the name begins with "asset-" instead of "history-", so the
    // record is refused.
    EXPECT_FALSE(TWAssetHistoryRecord::fromRecord(
        CloudRecord(QStringLiteral("TWAssetHistory"), { QStringLiteral("asset-6F9619FF-8B86-D011-B42D-00C04FC964FF"), zone })));
    CloudRecord fresh(QStringLiteral("TWAssetHistory"), { QStringLiteral("history-6F9619FF-8B86-D011-B42D-00C04FC964FF"), zone });
    // A record without any fields can still be read: the list is empty and the schema version
    // falls back to 1.
    const auto empty = TWAssetHistoryRecord::fromRecord(fresh);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->versions.empty());
    EXPECT_EQ(empty->schemaVersion, 1);

    TWAssetHistoryRecord(assetID, {}, 1).write(fresh);
    EXPECT_EQ(fresh.value(AssetHistoryField::versions)->toString(), QStringLiteral("[]"));
    EXPECT_EQ(fresh.value(AssetHistoryField::versionCount)->toInt64(), 0);
    // With no versions there is no newest date, so the field is left out instead of holding a
    // placeholder.
    EXPECT_FALSE(fresh.contains(AssetHistoryField::latestVersionAt));
    EXPECT_EQ(fresh.value(AssetHistoryField::assetID)->toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

    // Another device's versions in the record stay; the newest one dates the record.
    TWAssetHistoryRecord(assetID, { version(1000), version(3000) }, 1).write(fresh);
    // The record already holds 1000 and 3000. Adding 2000 and 3000 gives three versions, since
    // 3000 is shared.
    TWAssetHistoryRecord(assetID, { version(2000), version(3000) }, 1).write(fresh);
    const auto read = TWAssetHistoryRecord::fromRecord(fresh);
    ASSERT_EQ(read->versions.size(), 3u);
    EXPECT_EQ(fresh.value(AssetHistoryField::versionCount)->toInt64(), 3);
    EXPECT_EQ(fresh.value(AssetHistoryField::latestVersionAt)->toDate(), version(3000).savedAt);

    // Unreadable text counts as an empty list, so the record still loads, and the next write has
    // nothing to merge with and replaces the text.
    fresh.setValue(AssetHistoryField::versions, CloudValue::string(QStringLiteral("not json")));
    EXPECT_TRUE(TWAssetHistoryRecord::fromRecord(fresh)->versions.empty());
    TWAssetHistoryRecord(assetID, { version(5) }, 1).write(fresh);
    EXPECT_EQ(TWAssetHistoryRecord::fromRecord(fresh)->versions, Versions { version(5) });

    // makeRecord must choose a record name that fromRecord accepts, or the result dereferenced
    // below would be empty.
    const CloudRecord made = TWAssetHistoryRecord(assetID, { version(5) }, 1).makeRecord(zone);
    EXPECT_EQ(made.recordType(), QStringLiteral("TWAssetHistory"));
    EXPECT_EQ(TWAssetHistoryRecord::fromRecord(made)->assetID, assetID);
}

} // namespace
