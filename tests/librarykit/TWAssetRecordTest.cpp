// The asset record: what reads as nothing, defaults, loose number reading, the write rules for
// optional keys and thumbnails, the inline sidecar limit, search fields and the OCR clamp.
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWSchema.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using AssetField = TWSchema::AssetField;

// The ids that every record from bareRecord carries in its name and folder reference, so a test
// can compare against them directly.
const QUuid recordAssetID = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
const QUuid folderID = QUuid::fromString(u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
const CloudRecordZoneID assetZone { QStringLiteral("TarnwickLibrary") };

// Builds the smallest record that still reads as an asset: type, name and folder reference. The
// defaults can be replaced to break the type or the name alone.
CloudRecord bareRecord(const QString &type = QStringLiteral("TWAsset"),
    const QString &name = QStringLiteral("asset-6F9619FF-8B86-D011-B42D-00C04FC964FF"))
{
    CloudRecord record(type, CloudRecordID { name, assetZone });
    // The folder name is in lower case and its zone is not the asset's zone. Since this record
    // reads successfully, neither of the two is a reason to reject a reference.
    record.setValue(AssetField::folderRef,
        CloudValue::reference({ CloudRecordID { QStringLiteral("folder-0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"),
            CloudRecordZoneID { QStringLiteral("Elsewhere") } } }));
    return record;
}

CloudAsset file(const char *path)
{
    return CloudAsset { QString::fromUtf8(path) };
}

TEST(TWAssetRecord, RecordsThatAreNoAssetRecordsReadAsNothing)
{
    // Replaces the good reference with the given value, which leaves the folder as the only thing
    // wrong with the record.
    const auto withFolderRef = [](CloudValue value) {
        CloudRecord record = bareRecord();
        record.setValue(AssetField::folderRef, std::move(value));
        return record;
    };
    CloudRecord noFolder = bareRecord();
    noFolder.removeValue(AssetField::folderRef);
    // Each row breaks one condition. The text row holds a well-formed folder name but has the
    // wrong value type, and the last row is a real reference whose name has the asset prefix.
    const struct {
        const char *name;
        CloudRecord record;
    } cases[] = {
        { "another type", bareRecord(QStringLiteral("TWFolder")) },
        { "name without prefix", bareRecord(QStringLiteral("TWAsset"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")) },
        { "rest is no UUID", bareRecord(QStringLiteral("TWAsset"), QStringLiteral("asset-IMG_0001")) },
        { "no folder reference", noFolder },
        { "folder reference is text", withFolderRef(CloudValue::string(QStringLiteral("folder-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"))) },
        { "reference to no folder", withFolderRef(CloudValue::reference({ CloudRecordID { QStringLiteral("asset-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"), assetZone } })) },
    };
    for (const auto &c : cases)
        EXPECT_FALSE(TWAssetRecord::fromRecord(c.record)) << c.name;
}

TEST(TWAssetRecord, ABareRecordReadsWithEveryDefault)
{
    const auto value = TWAssetRecord::fromRecord(bareRecord());
    ASSERT_TRUE(value);
    TWAssetRecord expected;
    expected.id = recordAssetID;
    expected.folderID = folderID;
    // A record without a modification time reads as the start of the Unix epoch in UTC, not as an
    // invalid date.
    expected.fileModifiedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // Comparing whole values catches a wrong default in a field that has no check of its own here.
    EXPECT_EQ(*value, expected);
    EXPECT_EQ(value->schemaVersion, 1);
    // Search fields depend on a vision version, which this record lacks, and sidecar text needs
    // either inline text or a file.
    EXPECT_FALSE(value->search);
    EXPECT_FALSE(value->sidecarText());
}

// Number fields accept integers and reals but not text, and a value of the wrong type reads like a
// missing one instead of failing the whole record.
TEST(TWAssetRecord, NumbersReadLoosely)
{
    CloudRecord record = bareRecord();
    record.setValue(AssetField::hasProxy, CloudValue::integer(2));
    record.setValue(AssetField::rating, CloudValue::string(QStringLiteral("5")));
    record.setValue(AssetField::schemaVersion, CloudValue::string(QStringLiteral("2")));
    record.setValue(AssetField::byteSize, CloudValue::real(1048576.0));
    // The fraction is cut off and not rounded, so 6000.9 reads as 6000.
    record.setValue(AssetField::pixelWidth, CloudValue::real(6000.9));
    record.setValue(AssetField::pixelHeight, CloudValue::string(QStringLiteral("4000")));
    // The same holds the other way round: a number in a text field and a text in a date field both
    // read as absent.
    record.setValue(AssetField::label, CloudValue::integer(3));
    record.setValue(AssetField::captureDate, CloudValue::string(QStringLiteral("2024-05-01")));
    auto value = TWAssetRecord::fromRecord(record);
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->hasProxy);
    EXPECT_EQ(value->rating, 0);
    EXPECT_EQ(value->schemaVersion, 1);
    EXPECT_EQ(value->byteSize, 1048576);
    EXPECT_EQ(value->pixelWidth, 6000);
    EXPECT_EQ(value->pixelHeight, 0);
    EXPECT_FALSE(value->label);
    EXPECT_FALSE(value->captureDate);

    // 0.4 is not zero, yet it reads as false, in line with the cut to an integer coming before the
    // comparison with zero.
    record.setValue(AssetField::hasProxy, CloudValue::real(0.4));
    EXPECT_FALSE(TWAssetRecord::fromRecord(record)->hasProxy);
}

TEST(TWAssetRecord, ARoundTripKeepsEveryStoredField)
{
    TWAssetRecord value;
    value.id = recordAssetID;
    value.folderID = folderID;
    value.fileName = QStringLiteral("IMG_0001.CR3");
    value.relativePath = QStringLiteral("2024/IMG_0001.CR3");
    value.macRootPath = QStringLiteral("vorlaine://0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    value.deviceID = QStringLiteral("device");
    // Larger than 4,294,967,296, so a size squeezed into 32 bits anywhere on the way would come
    // back changed.
    value.byteSize = 25'000'000'000;
    // The 123 milliseconds at the end show that dates are not shortened to whole seconds.
    value.fileModifiedAt = QDateTime::fromMSecsSinceEpoch(1714558830123, Qt::UTC);
    value.contentFingerprint = QStringLiteral("1-ab");
    value.pixelWidth = 6000;
    value.pixelHeight = 4000;
    // One day before the epoch, that is 31 December 1969 in UTC; a negative time must not be taken
    // for a missing one.
    value.captureDate = QDateTime::fromMSecsSinceEpoch(-86400000, Qt::UTC);
    // Negative ratings are kept as they are and not raised to 0.
    value.rating = -1;
    value.label = QStringLiteral("Red");
    value.thumb = file("/t/512.heic");
    value.thumb2048 = file("/t/2048.heic");
    value.hasProxy = true;
    value.xmpContent = QStringLiteral("<x:xmpmeta/>");
    value.xmpModifiedAt = value.fileModifiedAt;
    value.xmpWriterDevice = QStringLiteral("device");
    value.xmpSetAside = QStringLiteral("<x:xmpmeta>older</x:xmpmeta>");
    value.xmpBaseDigest = QStringLiteral("ab12");
    value.search = TWAssetSearchFields({ QStringLiteral("dog") }, { 0.5 }, QStringLiteral("STOP"), 1, 3, QStringLiteral("d"));
    const CloudRecord record = value.makeRecord(assetZone);
    EXPECT_EQ(record.recordID(), (CloudRecordID { QStringLiteral("asset-6F9619FF-8B86-D011-B42D-00C04FC964FF"), assetZone }));
    // The folder reference is built in the zone passed to makeRecord and with an upper-case name,
    // whatever zone or case an earlier record used.
    EXPECT_EQ(record.value(AssetField::folderRef)->toReference()->recordID,
        (CloudRecordID { QStringLiteral("folder-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"), assetZone }));
    // Booleans are stored as 64-bit integers, the form in which the reading side expects them.
    EXPECT_EQ(record.value(AssetField::hasProxy)->type(), CloudValue::Type::Int64);
    EXPECT_EQ(TWAssetRecord::fromRecord(record), value);
}

TEST(TWAssetRecord, WritingLeavesUnknownPixelSizesAndCaptureDateAlone)
{
    CloudRecord record = bareRecord();
    record.setValue(AssetField::pixelWidth, CloudValue::integer(6000));
    record.setValue(AssetField::pixelHeight, CloudValue::integer(4000));
    record.setValue(AssetField::captureDate, CloudValue::date(QDateTime::fromSecsSinceEpoch(1, Qt::UTC)));
    // Start from the stored record and then make the value differ from it, so that a field left
    // alone and a field written again can be told apart.
    TWAssetRecord value = *TWAssetRecord::fromRecord(record);
    value.pixelWidth = 1;
    value.captureDate.reset();
    // With this flag set, write touches neither the pixel sizes nor the capture date: the width of
    // 1 and the missing date in the value are both ignored.
    value.pixelSizeIsUnknown = true;
    value.write(record);
    EXPECT_EQ(record.value(AssetField::pixelWidth)->toInt64(), 6000);
    EXPECT_EQ(record.value(AssetField::pixelHeight)->toInt64(), 4000);
    EXPECT_TRUE(record.contains(AssetField::captureDate));

    // The same value written without the flag now replaces 6000 by 1 and removes the capture date,
    // so a missing date means removal once the sizes are known.
    value.pixelSizeIsUnknown = false;
    value.write(record);
    EXPECT_EQ(record.value(AssetField::pixelWidth)->toInt64(), 1);
    EXPECT_FALSE(record.contains(AssetField::captureDate));
}

// Files follow a different rule from text: a value without a local file normally leaves the stored
// file alone, so metadata can be written without having the images at hand.
TEST(TWAssetRecord, ThumbnailsAndSidecarFilesAreReplacedOnlyByLocalFiles)
{
    CloudRecord record = bareRecord();
    record.setValue(AssetField::thumb1024, CloudValue::asset(file("/old/1024")));
    record.setValue(AssetField::thumb, CloudValue::asset(file("/old/512")));
    record.setValue(AssetField::xmpAsset, CloudValue::asset(file("/old/xmp")));
    record.setValue(AssetField::xmpContent, CloudValue::string(QStringLiteral("old")));
    TWAssetRecord value = *TWAssetRecord::fromRecord(record);
    value.thumb1024.reset();
    // This differs from a reset optional: the value does hold a thumbnail but cannot say where its
    // file is. The difference matters once missing thumbnails are cleared.
    value.thumb = CloudAsset {}; // no file location
    value.xmpAsset.reset();
    value.xmpContent.clear();
    value.write(record);
    EXPECT_EQ(record.value(AssetField::thumb1024)->toAsset(), file("/old/1024"));
    EXPECT_EQ(record.value(AssetField::thumb)->toAsset(), file("/old/512"));
    EXPECT_EQ(record.value(AssetField::xmpAsset)->toAsset(), file("/old/xmp"));
    // Inline text has no such protection. The empty text replaces "old", while the sidecar file
    // beside it stays.
    EXPECT_EQ(record.value(AssetField::xmpContent)->toString(), QString());

    // Now a thumbnail that the value lacks is removed from the record. The 1024 one was reset and
    // goes; the 512 one is held without a location and stays.
    value.clearsMissingThumbs = true;
    value.thumb256 = file("/new/256");
    value.write(record);
    EXPECT_FALSE(record.contains(AssetField::thumb1024));
    EXPECT_EQ(record.value(AssetField::thumb)->toAsset(), file("/old/512")) << "held, without a location";
    EXPECT_EQ(record.value(AssetField::thumb256)->toAsset(), file("/new/256"));
    // The clearing flag covers thumbnails only, so the reset sidecar file is still kept.
    EXPECT_TRUE(record.contains(AssetField::xmpAsset)) << "never removed";
}

TEST(TWAssetRecord, ASetAsideTextGoesOnlyWithTheValueThatCarriesItAndOnlyWhenItFits)
{
    CloudRecord record = bareRecord();
    TWAssetRecord value = *TWAssetRecord::fromRecord(record);
    EXPECT_FALSE(value.xmpSetAside) << "a record of an older program has none";
    value.xmpSetAside = QStringLiteral("<x:xmpmeta>older</x:xmpmeta>");
    value.write(record);
    EXPECT_EQ(TWAssetRecord::fromRecord(record)->xmpSetAside, value.xmpSetAside);

    // Unlike a thumbnail, a set-aside text that is missing from the value is removed from the
    // record, so an old text cannot outlive the value it belonged to.
    value.xmpSetAside.reset();
    value.write(record);
    EXPECT_FALSE(record.contains(AssetField::xmpSetAside)) << "the next value drops the text it does not carry";

    // Each x is one byte in UTF-8, so this is exactly one byte over the limit. The text is then
    // left out altogether and not shortened.
    value.xmpSetAside = QString(TWAssetRecord::maxSetAsideBytes + 1, u'x');
    value.write(record);
    EXPECT_FALSE(record.contains(AssetField::xmpSetAside)) << "too large to travel beside an inline sidecar";
}

TEST(TWAssetRecord, ThumbnailTiers)
{
    TWAssetRecord value;
    EXPECT_FALSE(value.thumbTier(600));
    EXPECT_FALSE(value.largestThumb());
    // The 1024 tier stays empty on purpose, to give the lookups below a gap to skip.
    value.thumb256 = file("/256");
    value.thumb = file("/512");
    value.thumb2048 = file("/2048");
    const auto tiers = value.thumbTiers();
    // Only tiers that hold a file are listed, three here, with 512 in the middle.
    ASSERT_EQ(tiers.size(), 3);
    EXPECT_EQ(tiers[1], std::pair(512, file("/512")));
    // A lookup takes the smallest stored tier that is at least as large as the request. For 600
    // that would be 1024, which is absent, so 2048 is returned.
    EXPECT_EQ(value.thumbTier(600)->first, 2048);
    // Nothing reaches 4000, so the largest stored tier is returned instead of nothing.
    EXPECT_EQ(value.thumbTier(4000)->first, 2048);
    // An exact match counts as large enough.
    EXPECT_EQ(value.thumbTier(512)->first, 512);
    EXPECT_EQ(value.thumbTier(1)->first, 256);
    EXPECT_EQ(value.largestThumb()->second, file("/2048"));
}

TEST(TWAssetRecord, SidecarTextFitsInlineUpTo512000UTF8Bytes)
{
    TWAssetRecord value;
    // 511998 + 2 = 512000 bytes but only 511999 characters, which still fits, so the limit is
    // inclusive.
    value.xmpContent = QString(511998, u'a') + QStringLiteral("é"); // the last character is 2 bytes
    EXPECT_TRUE(value.xmpFitsInline());
    EXPECT_FALSE(value.xmpOverflowData());
    // One more letter gives 512001 bytes in exactly 512000 characters; a limit counted in
    // characters would wrongly accept it.
    value.xmpContent = QString(511999, u'a') + QStringLiteral("é");
    EXPECT_FALSE(value.xmpFitsInline());
    ASSERT_TRUE(value.xmpOverflowData());
    EXPECT_EQ(value.xmpOverflowData()->size(), 512001);
    // The overflow data is the whole text in UTF-8, with the two bytes of the last character
    // intact, and not just the part beyond the limit.
    EXPECT_TRUE(value.xmpOverflowData()->endsWith("\xc3\xa9"));
}

TEST(TWAssetRecord, SidecarTextComesInlineElseFromACappedFile)
{
    QTemporaryDir dir;
    // The file object is destroyed on return, which flushes and closes it, so the bytes are on
    // disk before sidecarText opens the path.
    const auto writeFile = [&](const char *name, const QByteArray &bytes) {
        QFile out(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return CloudAsset { out.fileName() };
    };
    TWAssetRecord value;
    value.xmpAsset = writeFile("sidecar.xmp", "<x:xmpmeta>caf\xc3\xa9</x:xmpmeta>");
    EXPECT_EQ(value.sidecarText(), QStringLiteral("<x:xmpmeta>café</x:xmpmeta>"));
    value.xmpContent = QStringLiteral("inline");
    EXPECT_EQ(value.sidecarText(), QStringLiteral("inline")) << "a non-empty inline text wins";

    // The inline text has to go first, since it would win over the files tested next.
    value.xmpContent.clear();
    // A lone 0xE9 is é in Latin-1 but an incomplete sequence in UTF-8. The file gives no text at
    // all, where a lenient decoder would have put in a replacement character.
    value.xmpAsset = writeFile("latin1.xmp", "caf\xe9");
    EXPECT_FALSE(value.sidecarText()) << "not UTF-8";
    value.xmpAsset = CloudAsset { dir.filePath(QStringLiteral("missing.xmp")) };
    EXPECT_FALSE(value.sidecarText());

    QFile huge(dir.filePath(QStringLiteral("huge.xmp")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Resizing reaches the size without writing the content. The file must exceed the limit by
    // just one byte to show where it lies.
    ASSERT_TRUE(huge.resize(TWAssetRecord::maxSidecarFileBytes + 1));
    huge.close();
    value.xmpAsset = CloudAsset { huge.fileName() };
    EXPECT_FALSE(value.sidecarText()) << "larger than 16 MiB";
    ASSERT_TRUE(huge.resize(TWAssetRecord::maxSidecarFileBytes));
    // At exactly the limit the file is read. It holds zero bytes, each of which decodes to one
    // character, so the length of the text equals the size of the file.
    EXPECT_EQ(value.sidecarText()->size(), TWAssetRecord::maxSidecarFileBytes);
}

TEST(TWAssetSearchFields, WritingKeeps64TagsAndReadingKeepsAll)
{
    QStringList tags;
    QList<double> scores;
    for (int i = 0; i < 70; ++i) {
        tags.append(QStringLiteral("t%1").arg(i));
        scores.append(i / 100.0);
    }
    CloudRecord record = bareRecord();
    // 65 pairs go in and 64 are stored; tags and scores are cut at the same place, because a score
    // belongs to the tag at the same index.
    TWAssetSearchFields(tags.first(65), scores.first(65), QString(), 0, 1, QString()).write(record);
    EXPECT_EQ(record.value(AssetField::searchTags)->toStringList()->size(), 64);
    EXPECT_EQ(record.value(AssetField::searchTagScores)->toDoubleList()->size(), 64);

    // The constructor shortens the longer list to the shorter one: 10 tags with 3 scores leave 3
    // of each.
    const TWAssetSearchFields shortScores(tags.first(10), scores.first(3), QString(), 0, 1, QString());
    EXPECT_EQ(shortScores.tags.size(), 3);
    EXPECT_EQ(shortScores.tagScores.size(), 3);

    TWAssetSearchFields unscored;
    // Setting the field directly goes past the constructor, which would have dropped all five tags
    // for want of scores.
    unscored.tags = tags.first(5);
    unscored.visionVersion = 1;
    unscored.write(record);
    EXPECT_EQ(record.value(AssetField::searchTags)->toStringList()->size(), 5);
    // An empty list is written over the 64 scores from the earlier write; left in place, they
    // would be paired with the wrong tags.
    EXPECT_EQ(record.value(AssetField::searchTagScores)->toDoubleList(), QList<double>());

    // Set on the record itself, so the cap on writing does not apply and the read must take all
    // 70.
    record.setValue(AssetField::searchTags, CloudValue::stringList(tags));
    record.setValue(AssetField::searchTagScores, CloudValue::realList(scores));
    record.setValue(AssetField::visionVersion, CloudValue::integer(2));
    const auto read = TWAssetSearchFields::fromRecord(record);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tags.size(), 70);
    EXPECT_EQ(read->tagScores.size(), 70);
    // The scores run from 0.00 to 0.69, so 0.68 and 0.69 pass. The threshold itself is included,
    // as 68 / 100.0 yields the same double as 0.68.
    EXPECT_EQ(read->scoredTags(0.68).size(), 2);

    // Integer scores read as reals. With 70 tags and two scores only the first two tags are
    // paired, and the default threshold lets a score of 0 through.
    record.setValue(AssetField::searchTagScores, CloudValue::integerList({ 1, 0 }));
    EXPECT_EQ(TWAssetSearchFields::fromRecord(record)->scoredTags(),
        (QList<std::pair<QString, double>> { { QStringLiteral("t0"), 1.0 }, { QStringLiteral("t1"), 0.0 } }));

    // A version of 0 counts like a missing one: the search fields read as nothing although tags
    // and scores are still in the record.
    record.setValue(AssetField::visionVersion, CloudValue::integer(0));
    EXPECT_FALSE(TWAssetSearchFields::fromRecord(record));
    record.removeValue(AssetField::visionVersion);
    EXPECT_FALSE(TWAssetSearchFields::fromRecord(record));
    // The asset still reads without its search fields; the arrow would be invalid if the whole
    // record had been rejected.
    EXPECT_FALSE(TWAssetRecord::fromRecord(record)->search);
}

TEST(TWAssetSearchFields, OCRTextIsClampedTo4096BytesAtAWordWhenThatKeepsMoreThanHalf)
{
    // The space sits at the index given, so exactly that many one-byte characters come before it.
    const auto withSpaceAfter = [](int before) {
        QString text(5000, u'x');
        text[before] = u' ';
        return text;
    };
    struct Case {
        const char *name;
        QString text;
        QString clamped;
    };
    // Two code points of four bytes each form the flag, and a cut between them would leave half a
    // flag that is still valid UTF-8.
    const QString flag = QStringLiteral("🇮🇹"); // one character of 8 UTF-8 bytes
    // Half of 4096 is 2048. A space after 2049 is used and dropped with the rest, while one after
    // 2048 is not enough and the cut stays at 4096. A flag starting at byte 4090 would end at
    // 4098, so it goes as a whole; starting at 4088 it ends at 4096 and stays. The no-break space
    // takes two bytes, which makes 4095 characters fill 4096 bytes.
    const Case cases[] = {
        { "fits", QString(4096, u'x'), QString(4096, u'x') },
        { "no space", QString(5000, u'x'), QString(4096, u'x') },
        { "space after 3000", withSpaceAfter(3000), QString(3000, u'x') },
        { "space after 1000 only", withSpaceAfter(1000), withSpaceAfter(1000).left(4096) },
        { "space after exactly 2048", withSpaceAfter(2048), withSpaceAfter(2048).left(4096) },
        { "space after 2049", withSpaceAfter(2049), QString(2049, u'x') },
        { "flag across byte 4096", QString(4090, u'x') + flag + QStringLiteral("tail"), QString(4090, u'x') },
        { "flag ending at byte 4096", QString(4088, u'x') + flag + QStringLiteral("tail"), QString(4088, u'x') + flag },
        { "line feed", QString(3000, u'x') + u'\n' + QString(2000, u'y'), QString(3000, u'x') },
        { "tab", QString(3000, u'x') + u'\t' + QString(2000, u'y'), QString(3000, u'x') },
        { "no-break space does not count", QString(3000, u'x') + QChar(0xa0) + QString(2000, u'y'),
            (QString(3000, u'x') + QChar(0xa0) + QString(2000, u'y')).left(4095) },
    };
    for (const Case &c : cases) {
        const QString clamped = TWAssetSearchFields::clampOCRText(c.text);
        EXPECT_EQ(clamped, c.clamped) << c.name;
        // Checked apart from the expected text, because the limit counts UTF-8 bytes while QString
        // counts UTF-16 units.
        EXPECT_LE(clamped.toUtf8().size(), 4096) << c.name;
    }
}

} // namespace
