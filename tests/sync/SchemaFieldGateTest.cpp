// The schema field gate: names read from failure texts (and nothing but names), the search group
// learned together, the stored form, stripping by record type, and the deferred photos handed back.
#include "sync/SchemaFieldGate.h"

#include "librarykit/TWAssetID.h"
#include "platform/defaults/Defaults.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using Field = SchemaFieldGate::Field;

// Each test gets its own temporary directory, which holds both the defaults store and the gate's
// files, so fields learned or photos noted in one test cannot show up in the next.
class SchemaFieldGateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
        SchemaFieldGate::resetForTesting(dir.path());
    }
    // The directory still exists here, because fixture members are destroyed only after TearDown
    // returns.
    void TearDown() override { SchemaFieldGate::resetForTesting(dir.path()); }

    QTemporaryDir dir;
};

TEST_F(SchemaFieldGateTest, ReadsOnlyPlainNamesOutOfTheErrorText)
{
    // A record type is reported only when the text yields one, otherwise it is nullopt. A name
    // ends at the first character that cannot belong to it, so 'a b' gives "a", and here the type
    // after it is not picked up either. A quoted text that starts with such a character gives no
    // field at all.
    const struct {
        QString text;
        QList<Field> fields;
    } cases[] = {
        { QStringLiteral("Cannot create or modify field 'faceCount' in record type 'TWFolder'"), { { QStringLiteral("TWFolder"), QStringLiteral("faceCount") } } },
        { QStringLiteral("x unknown field \"colorTag\" y"), { { std::nullopt, QStringLiteral("colorTag") } } },
        { QStringLiteral("Unknown field 'a b' in record TWAsset"), { { std::nullopt, QStringLiteral("a") } } },
        { QStringLiteral("Unknown field '; DROP TABLE x' in record TWAsset"), {} },
        { QStringLiteral("nothing to learn"), {} },
    };
    for (const auto &entry : cases)
        EXPECT_EQ(SchemaFieldGate::parseFields(entry.text), entry.fields) << entry.text.toStdString();
}

TEST_F(SchemaFieldGateTest, TheSearchGroupIsLearnedStoredAndStrippedTogether)
{
    // The text names only ocrText, yet parseFields already returns all six fields of the group.
    // The group belongs to TWAsset: faceCount is one of the six, but refused for TWFolder it is
    // reported alone.
    const auto fields = SchemaFieldGate::parseFields(QStringLiteral("Cannot create or modify field 'ocrText' in record type 'TWAsset'"));
    EXPECT_EQ(fields.size(), 6);
    EXPECT_EQ(SchemaFieldGate::remember(fields).size(), 6);
    EXPECT_TRUE(SchemaFieldGate::remember(fields).isEmpty()) << "known fields teach nothing";
    // Each field is stored as "type|name". The list comparison depends on order, so the stored
    // strings must stay sorted.
    EXPECT_EQ(Defaults::shared().value(SchemaFieldGate::defaultsKey).toStringList(),
        QStringList({ QStringLiteral("TWAsset|faceCount"), QStringLiteral("TWAsset|ocrText"), QStringLiteral("TWAsset|searchTagScores"),
            QStringLiteral("TWAsset|searchTags"), QStringLiteral("TWAsset|visionDevice"), QStringLiteral("TWAsset|visionVersion") }));

    const auto write = [](CloudRecord &record) {
        record.setValue(QStringLiteral("ocrText"), CloudValue::string(QStringLiteral("words")));
        record.setValue(QStringLiteral("rating"), CloudValue::integer(3));
    };
    CloudRecord asset(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("asset-x"), {} });
    // Of the six refused fields the writer sets only ocrText, so only that name is returned.
    EXPECT_EQ(SchemaFieldGate::strip(asset, write), QStringList { QStringLiteral("ocrText") });
    EXPECT_FALSE(asset.contains(QStringLiteral("ocrText")));
    EXPECT_TRUE(asset.contains(QStringLiteral("rating")));
    CloudRecord proxy(QStringLiteral("TWAssetProxy"), CloudRecordID { QStringLiteral("proxy-x"), {} });
    EXPECT_TRUE(SchemaFieldGate::strip(proxy, write).isEmpty()) << "refused for TWAsset only";
    EXPECT_TRUE(proxy.contains(QStringLiteral("ocrText")));

    // The next activation forgets them and hands back each noted photo once.
    const QUuid photo = QUuid::createUuid();
    // The same photo is noted three times and a line that is no UUID follows; takeDeferred must
    // still return one ID.
    for (int index = 0; index < 3; ++index)
        SchemaFieldGate::recordDeferred(photo);
    {
        QFile list(QDir(dir.path()).filePath(SchemaFieldGate::deferredFileName));
        ASSERT_TRUE(list.open(QIODevice::Append));
        list.write("not a uuid\n");
    }
    const auto taken = SchemaFieldGate::takeDeferred();
    EXPECT_EQ(taken.assetIDs, QList<QUuid> { photo });
    EXPECT_EQ(taken.pendingMask, 17);
    EXPECT_EQ(taken.fields.size(), 6);
    EXPECT_FALSE(Defaults::shared().contains(SchemaFieldGate::defaultsKey));
    // Taking also cleared the learned fields, so the same writer now keeps ocrText on the record.
    EXPECT_TRUE(SchemaFieldGate::strip(asset, write).isEmpty());
    EXPECT_EQ(SchemaFieldGate::takeDeferred().pendingMask, 0);
}

TEST_F(SchemaFieldGateTest, MalformedStoredStringsAreSkipped)
{
    // The first two entries are dropped, one for having no separator and one for having no name.
    // An empty type and "*" both read as nullopt, meaning no particular record type.
    Defaults::shared().setValue(SchemaFieldGate::defaultsKey,
        QStringList({ QStringLiteral("nobar"), QStringLiteral("TWAsset|"), QStringLiteral("|label"), QStringLiteral("*|rating") }));
    SchemaFieldGate::resetForTesting(dir.path());
    const auto taken = SchemaFieldGate::takeDeferred();
    EXPECT_EQ(taken.fields, (QSet<Field> { { std::nullopt, QStringLiteral("label") }, { std::nullopt, QStringLiteral("rating") } }));
    EXPECT_EQ(taken.pendingMask, 1);
    EXPECT_TRUE(taken.assetIDs.isEmpty());
}

} // namespace
