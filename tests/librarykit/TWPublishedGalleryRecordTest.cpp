// Published gallery records: reading lists loosely, removals, and matching local photos.
#include "librarykit/TWPublishedGalleryRecord.h"
#include "librarykit/TWSchema.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;
using PublishedGalleryField = TWSchema::PublishedGalleryField;

const CloudRecordZoneID galleryZone { QStringLiteral("TarnwickLibrary") };

CloudRecord galleryRecord(const QString &name)
{
    return CloudRecord(TWSchema::RecordType::publishedGallery, CloudRecordID { name, galleryZone });
}

TEST(TWPublishedGalleryRecord, ReadsListsLooselyAndWritesEveryKey)
{
    // The prefix alone leaves an empty gallery identifier, which is refused. The next check has a
    // usable name but another record type, so both conditions have to hold.
    EXPECT_FALSE(TWPublishedGalleryRecord::fromRecord(galleryRecord(QStringLiteral("gallery-"))));
    EXPECT_FALSE(TWPublishedGalleryRecord::fromRecord(CloudRecord(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("gallery-x"), galleryZone })));

    CloudRecord record = galleryRecord(QStringLiteral("gallery-Summer 2024"));
    // A single text where a list is expected reads as a list of one, and a number reads as an
    // empty list, so a field of the wrong type does not cost the whole record.
    record.setValue(PublishedGalleryField::sourcePaths, CloudValue::string(QStringLiteral("/p/a.jpg")));
    record.setValue(PublishedGalleryField::sourceNames, CloudValue::integer(3));
    // The identifier is what follows "gallery-" in the record name; this differing field must not
    // override it. "Summer 2024" also shows that it need not be a UUID.
    record.setValue(PublishedGalleryField::galleryID, CloudValue::string(QStringLiteral("ignored")));
    const auto read = TWPublishedGalleryRecord::fromRecord(record);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->galleryID, QStringLiteral("Summer 2024"));
    EXPECT_EQ(read->sourcePaths, QStringList { QStringLiteral("/p/a.jpg") });
    EXPECT_TRUE(read->sourceNames.isEmpty());
    EXPECT_FALSE(read->zoneName);
    EXPECT_EQ(read->schemaVersion, 1);

    TWPublishedGalleryRecord value = *read;
    value.zoneName = QStringLiteral("TWGallery-Summer 2024");
    value.linkAccess = QStringLiteral("invitedOnly");
    value.createdAt = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
    CloudRecord written = value.makeRecord(galleryZone);
    // The count includes the lists that are empty. zoneName is optional and adds its key only
    // because it is set above, so a new field in the record changes this number.
    EXPECT_EQ(written.allKeys().size(), 15);
    EXPECT_EQ(written.value(PublishedGalleryField::photoRecordNames)->toStringList(), QStringList()) << "empty lists are written as lists";
    EXPECT_EQ(TWPublishedGalleryRecord::fromRecord(written), value);
    // Absent and empty part ways on writing: an optional without a value removes its key, while an
    // empty linkAccess overwrites "invitedOnly" with an empty text.
    value.zoneName.reset();
    value.linkAccess = QString();
    value.write(written);
    EXPECT_FALSE(written.contains(PublishedGalleryField::zoneName));
    EXPECT_EQ(written.value(PublishedGalleryField::linkAccess)->toString(), QString()) << "an empty text is written, not removed";
}

TEST(TWPublishedGalleryRecord, MatchesByPathIdentityOrANameWithoutIdentity)
{
    TWPublishedGalleryRecord gallery;
    gallery.sourcePaths = { QStringLiteral("/p/a.jpg"), QString() };
    // Names and asset identities are paired by position. "a.jpg" has an identity and is left out
    // of the names; "b.jpg" is paired with an empty one, and "c.jpg" lies past the end of the
    // shorter list, so both count as names without identity. The empty name is dropped, but the
    // empty path is kept.
    gallery.sourceNames = { QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg"), QString() };
    gallery.sourceAssetIDs = { QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QString() };
    const auto match = gallery.match();
    EXPECT_EQ(match.paths, (QSet<QString> { QStringLiteral("/p/a.jpg"), QString() }));
    EXPECT_EQ(match.assetIDs, QSet<QString> { QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF") });
    EXPECT_EQ(match.namesWithoutAssetID, (QSet<QString> { QStringLiteral("b.jpg"), QStringLiteral("c.jpg") }));

    // One matching criterion is enough. "a.jpg" under another path fails by name because the
    // gallery knows its identity, which has to be given instead. Identities are compared as exact
    // text, so lower case fails. "c.jpg" matches by name even though the photo brings an identity
    // the gallery does not hold.
    const struct {
        const char *name;
        QString path;
        std::optional<QString> assetID;
        std::optional<QString> fileName;
        bool matches;
    } cases[] = {
        { "path", QStringLiteral("/p/a.jpg"), std::nullopt, std::nullopt, true },
        { "name that had an identity", QStringLiteral("/q/a.jpg"), std::nullopt, QStringLiteral("a.jpg"), false },
        { "its identity", QStringLiteral("/q/a.jpg"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("a.jpg"), true },
        { "identity in lower case", QStringLiteral("/q/a.jpg"), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"), std::nullopt, false },
        { "name past the identities", QStringLiteral("/q/c.jpg"), QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"), QStringLiteral("c.jpg"), true },
        { "nothing given", QStringLiteral("/q/x.jpg"), std::nullopt, std::nullopt, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(match.matches(c.path, c.assetID, c.fileName), c.matches) << c.name;

    TWPublishedGalleryRecord::Match joined = match;
    // Joining a match with itself must change nothing, so overlapping galleries can be combined
    // without growing the result.
    joined.formUnion(match);
    EXPECT_EQ(joined, match);
    EXPECT_TRUE(TWPublishedGalleryRecord().match().isEmpty());
    TWPublishedGalleryRecord other;
    other.sourcePaths = { QStringLiteral("/r/z.jpg") };
    joined.formUnion(other.match());
    EXPECT_TRUE(joined.matches(QStringLiteral("/r/z.jpg"), std::nullopt, std::nullopt));
    EXPECT_FALSE(joined.isEmpty());
}

} // namespace
