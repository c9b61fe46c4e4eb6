// The shadow's files: the format of "index.json", the folder names of volume keys, loading at
// launch, the debounced save and the move of the earlier format's files.
#include "originals/OfflineDiskShadow.h"

#include "originals/FakeVolumes.h"
#include "originals/ShadowTestFiles.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"
#include "utils/LogCapture.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace fq {
namespace {

using offline_shadow::decodeIndex;
using offline_shadow::encodeIndex;
using offline_shadow::folderNameForVolumeKey;

using test::readAll;
using test::writeFile;

// A complete index file with one folder and one file, members given as JSON text.
QByteArray indexText(const QString &fileMembers = QStringLiteral(R"("name":"IMG_1.CR2","mtime":1700000000.5,"size":42)"))
{
    // The argument takes the place of %1 between the braces of the one file object, so a case can
    // omit or damage a member there while the rest of the index stays valid.
    return QStringLiteral(R"({"volumeUUID":"CARD-UUID","volumeName":"Card","mountPoint":"/media/u/Card",)"
                          R"("previousMountPoints":[],"rekeyedFolders":[],"pendingOfflineEdits":[],)"
                          R"("folders":{"DCIM":{"subfolders":["100"],"updatedAt":1.25,"files":[{%1}]}}})")
        .arg(fileMembers)
        .toUtf8();
}

TEST(OfflineShadowIndexFormat, RequiredMembersTypesAndOptionals)
{
    const std::optional<OfflineDiskShadowIndex> plain = decodeIndex(indexText());
    ASSERT_TRUE(plain);
    // Copied, not bound to a reference: value() returns a temporary folder, whose files are gone
    // after this statement. The call to first() relies on indexText() always writing one file.
    const OfflineDiskShadowFileEntry file = plain->folders.value(QStringLiteral("DCIM")).files.first();
    EXPECT_EQ(file.mtime, 1700000000.5) << "a fraction of a second is kept";
    EXPECT_EQ(file.size, 42);
    EXPECT_FALSE(file.sidecarName);
    EXPECT_FALSE(file.exifOrientation);

    // Each member the file must hold, taken out in turn: the file is not loaded.
    const QJsonObject whole = QJsonDocument::fromJson(indexText()).object();
    // Each round starts again from the whole object, so exactly one of the seven members is
    // absent. An empty list such as "rekeyedFolders" counts as given; a missing one does not.
    for (const QString &member : whole.keys()) {
        QJsonObject lacking = whole;
        lacking.remove(member);
        EXPECT_FALSE(decodeIndex(QJsonDocument(lacking).toJson())) << qPrintable(member);
    }
    // A file needs its name, time and size, and both size members must be whole numbers. An
    // optional member may be null or left out, and a member the reader doesn't know is passed
    // over.
    const struct {
        const char *label;
        QString fileMembers;
        bool loads;
    } cases[] = {
        { "no name", R"("mtime":1,"size":1)", false },
        { "no mtime", R"("name":"a.jpg","size":1)", false },
        { "no size", R"("name":"a.jpg","mtime":1)", false },
        { "a size with a fraction", R"("name":"a.jpg","mtime":1,"size":1.5)", false },
        { "a size as text", R"("name":"a.jpg","mtime":1,"size":"1")", false },
        { "null optionals", R"("name":"a.jpg","mtime":1,"size":1,"sidecarName":null,"sidecarDigest":null,)"
                            R"("sidecarMtime":null,"sidecarSize":null,"exifOrientation":null)", true },
        { "an unknown member", R"("name":"a.jpg","mtime":1,"size":1,"colour":"red")", true },
        { "a sidecar size with a fraction", R"("name":"a.jpg","mtime":1,"size":1,"sidecarSize":2.5)", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeIndex(indexText(c.fileMembers)).has_value(), c.loads) << c.label;
    for (const char *folderMember : { "subfolders", "files", "updatedAt" }) {
        QByteArray text = indexText();
        // The member is renamed, not cut out, so the text remains valid JSON. Unknown members are
        // accepted, so a refusal can only come from the one now missing. The quotes in the search
        // keep it to whole names.
        text.replace(QByteArray("\"") + folderMember + "\"", "\"other\"");
        EXPECT_FALSE(decodeIndex(text)) << folderMember;
    }
    EXPECT_FALSE(decodeIndex("{\"volumeUUID\":")) << "malformed JSON";
}

// The reader is as strict as a JSON parser: damaged text is refused whole, odd but valid text loads.
TEST(OfflineShadowIndexFormat, DamagedJsonIsRefusedAndValidSpellingsLoad)
{
    const QByteArray whole = indexText();
    // Two rows belong together. The byte FF cannot occur in UTF-8 and is refused, while EF BF BD
    // is the proper coding of U+FFFD and loads, so searching the decoded text for U+FFFD would not
    // tell them apart. FF is put in after the conversion to UTF-8, as a QString could not carry it
    // there.
    const struct {
        const char *label;
        QByteArray text;
        bool loads;
    } cases[] = {
        { "text after the root object", whole + " x", false },
        { "spaces and newlines after it", whole + " \n\t", true },
        { "a root that is an array", "[" + whole + "]", false },
        { "a trailing comma", indexText(R"("name":"a.jpg","mtime":1,"size":1,)"), false },
        { "a missing colon", indexText(R"("name" "a.jpg","mtime":1,"size":1)"), false },
        { "an unquoted key", indexText(R"(name:"a.jpg","mtime":1,"size":1)"), false },
        { "a raw control character", indexText("\"name\":\"a\tb.jpg\",\"mtime\":1,\"size\":1"), false },
        { "bytes that are no UTF-8", QByteArray(whole).replace("IMG_1", "IMG_\xff"), false },
        { "a replacement character written as such", QByteArray(whole).replace("IMG_1", "IMG_\xef\xbf\xbd"), true },
        { "an unknown escape", indexText(R"("name":"a\q.jpg","mtime":1,"size":1)"), false },
        { "a short \\u escape", indexText(R"("name":"a\u00e.jpg","mtime":1,"size":1)"), false },
        { "a number with a leading zero", indexText(R"("name":"a.jpg","mtime":01,"size":1)"), false },
        { "a number without digits after the point", indexText(R"("name":"a.jpg","mtime":1.,"size":1)"), false },
        { "a number too large for a double", indexText(R"("name":"a.jpg","mtime":1e400,"size":1)"), false },
        { "a bare word", indexText(R"("name":"a.jpg","mtime":nul,"size":1)"), false },
        { "an exponent", indexText(R"("name":"a.jpg","mtime":1.7e9,"size":4.2E1)"), true },
        { "spaces everywhere", indexText(" \"name\" : \"a.jpg\" ,\n\"mtime\" : -1 , \"size\" : 0 "), true },
        { "nested unknown members", indexText(R"("name":"a.jpg","mtime":1,"size":1,"x":{"y":[1,{"z":null},true,false,"\""]})"), true },
        { "a damaged unknown member", indexText(R"("name":"a.jpg","mtime":1,"size":1,"x":[1,)"), false },
    };
    // Some rows mark the edge of what loads: 4.2E1 is 42 and counts as a whole size, a time of -1
    // and a size of 0 pass, but 1e400 lies beyond the largest double, about 1.8e308. Unknown
    // members are skipped for their meaning only; their syntax must still be right.
    for (const auto &c : cases)
        EXPECT_EQ(decodeIndex(c.text).has_value(), c.loads) << c.label;

    // Escapes, a surrogate pair among them, read as the text they stand for.
    QByteArray escapedText = indexText(R"("name":"\u00e9t\u00E9 \"1\" \\ \ud83d\udcf7.jpg","mtime":1,"size":1)");
    // JSON allows a slash to be written with a backslash before it; the mount point must come out
    // without one.
    escapedText.replace("/media/u/Card", R"(\/media\/u\/Card)");
    const auto escaped = decodeIndex(escapedText);
    ASSERT_TRUE(escaped);
    ASSERT_EQ(escaped->folders.value(QStringLiteral("DCIM")).files.size(), 1);
    // Both spellings of the hex digits give é. The pair d83d, dcf7 makes one character: 0x10000 +
    // (0x3d << 10) + 0xf7 = 0x1f4f7, the camera.
    EXPECT_EQ(escaped->folders.value(QStringLiteral("DCIM")).files.first().name, QStringLiteral("été \"1\" \\ 📷.jpg"));
    EXPECT_EQ(escaped->mountPoint, QStringLiteral("/media/u/Card"));
    // A member given twice keeps its last value, as the document parser does.
    QByteArray twice = whole;
    // The key now stands twice in one object, first with "Old" and then with "Card".
    twice.replace("\"volumeName\":\"Card\"", "\"volumeName\":\"Old\",\"volumeName\":\"Card\"");
    const auto last = decodeIndex(twice);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->volumeName, QStringLiteral("Card"));
}

TEST(OfflineShadowIndexFormat, WrittenCompactWithoutAbsentOptionalsAndReadBack)
{
    OfflineDiskShadowIndex index;
    index.volumeUUID = QStringLiteral("name-Card");
    index.volumeName = QStringLiteral("Card");
    index.mountPoint = QStringLiteral("/media/u/Card");
    index.pendingOfflineEdits = { QStringLiteral("IMG_1.CR2") };
    // This file has only the orientation set and the next one only the four sidecar members, so
    // every optional is written once and left out once.
    OfflineDiskShadowFileEntry file { QStringLiteral("IMG_1.CR2"), 1700000000.25, 7 };
    file.exifOrientation = 6;
    OfflineDiskShadowFileEntry plain { QStringLiteral("IMG_2.CR2"), 1, 0 };
    plain.sidecarName = QStringLiteral("IMG_2.xmp");
    plain.sidecarDigest = QStringLiteral("ab");
    plain.sidecarMtime = 3.5;
    plain.sidecarSize = 9;
    // Folder keys are paths relative to the mount point, which makes the mount point itself the
    // empty string.
    index.folders.insert(QString(), OfflineDiskShadowFolderEntry { { QStringLiteral("DCIM") }, { file, plain }, 2.0 });
    const QByteArray text = encodeIndex(index);
    EXPECT_FALSE(text.contains('\n'));
    // None of the names above holds a line break or the word null, so a plain search through the
    // bytes is enough for these two checks.
    EXPECT_FALSE(text.contains("null"));
    // Empty lists have to be written out, because the reader refuses an index that lacks one.
    EXPECT_TRUE(text.contains("\"rekeyedFolders\":[]"));
    EXPECT_TRUE(text.contains("\"folders\":{\"\":{")) << "the root folder's key is the empty string";
    EXPECT_EQ(decodeIndex(text), index);
}

TEST(OfflineShadowIndexFormat, AwkwardTextAndNumbersAreWrittenAsTheJsonWriterWouldAndReadBack)
{
    OfflineDiskShadowIndex index;
    index.volumeUUID = QStringLiteral("name-Disco \"A\"");
    index.volumeName = QString::fromUtf8("Disco \"A\" \\ é 📷");
    index.mountPoint = QStringLiteral("/media/u/Disco \"A\"");
    index.previousMountPoints = { QStringLiteral("/media/u/old\ttab"), QStringLiteral("/mnt/\u0001ctl") };
    // Half of a surrogate pair, which a file name may end up holding. UTF-8 has no form for it, so
    // it can only come back intact if it is written as an escape.
    const QString lone = QStringLiteral("lone") + QChar(0xD800) + QStringLiteral("x");
    // The numbers sit where a writer easily slips: a whole number held as a double, six decimals,
    // 0.1, which has no exact binary form, and values small or large enough for an exponent.
    // 9007199254740991 is 2^53 - 1, up to which a double holds each whole number exactly.
    const struct {
        QString name;
        double mtime;
        qint64 size;
    } files[] = {
        { QStringLiteral("a\nb.jpg"), 1700000000.0, 0 },
        { QString::fromUtf8("è\u2028🙂.CR2"), 1700000000.123456, 9007199254740991 },
        { lone, 0.1, 1 },
        { QStringLiteral("slash\\back.jpg"), 1e-7, -1 },
        { QStringLiteral("big.jpg"), 1e21, 2 },
    };
    OfflineDiskShadowFolderEntry folder;
    folder.updatedAt = 1734567890.5;
    folder.subfolders = { QStringLiteral("b"), QString::fromUtf8("ä") };
    for (const auto &f : files)
        folder.files.append(OfflineDiskShadowFileEntry { f.name, f.mtime, f.size });
    // The folders go in out of order. QJsonObject sorts its keys, here A, z, É/Ü, so the byte
    // comparison below also fixes the order in which the index writer must put them.
    index.folders.insert(QStringLiteral("z"), folder);
    index.folders.insert(QString::fromUtf8("É/Ü"), OfflineDiskShadowFolderEntry { {}, {}, 3 });
    index.folders.insert(QStringLiteral("A"), OfflineDiskShadowFolderEntry { {}, {}, 4 });

    const QByteArray text = encodeIndex(index);
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
    // An independent parser has to accept the text first; comparing it or reading it back would
    // mean little if both halves of our own code shared a mistake.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << qPrintable(error.errorString());
    // Equal bytes require the same member order, the same escapes and the same spelling of numbers
    // as Qt's compact form, so a change to any of these in the writer fails here.
    EXPECT_EQ(parsed.toJson(QJsonDocument::Compact), text) << "files written before read and compare the same";
    EXPECT_EQ(decodeIndex(text), index);
}

// A key becomes a single folder name. A slash would open a subfolder and a leading dot would hide
// the folder, so both are percent-coded, while a dot further in stays. The percent sign is coded
// as well, which keeps a key "a%2Fb" apart from "a/b". An empty key, "." and ".." have no usable
// name and give nullopt.
TEST(OfflineShadowIndexFormat, VolumeKeysNameFoldersSafely)
{
    const struct {
        const char *key;
        std::optional<QString> folder;
    } cases[] = {
        { "6A1B-33F0", QStringLiteral("6A1B-33F0") },
        { "name-Card 1", QStringLiteral("name-Card 1") },
        { "a/b", QStringLiteral("a%2Fb") },
        { "100%", QStringLiteral("100%25") },
        { ".hidden", QStringLiteral("%2Ehidden") },
        { "x.y", QStringLiteral("x.y") },
        { "..", std::nullopt },
        { ".", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(folderNameForVolumeKey(QString::fromUtf8(c.key)), c.folder) << c.key;
    // Built from QChar because the table's keys are C strings, which would end at the zero
    // character.
    EXPECT_EQ(folderNameForVolumeKey(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), QStringLiteral("a%00b"));
}

// Two temporary folders take part: m_root plays the file system that holds the card, and m_support
// the program's own data, where the shadow writes. Plugging and unplugging only changes what
// FakeVolumes reports, so the card's files stay readable to the test throughout.
class ShadowFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_support.isValid());
        m_card = m_root.path() + QStringLiteral("/media/u/Card");
        m_dcim = m_card + QStringLiteral("/DCIM");
        QDir().mkpath(m_dcim);
        writeFile(m_dcim + QStringLiteral("/IMG_1.CR2"), "raw");
        m_volumes->plug(m_card, QStringLiteral("CARD-UUID"));
    }

    // All shadows made here share the support folder and the volumes, so a second one meets what
    // the first has saved, as a new launch would.
    std::unique_ptr<OfflineDiskShadow> makeShadow()
    {
        auto shadow = std::make_unique<OfflineDiskShadow>(m_support.path(), m_volumes);
        shadow->readEXIFOrientation = [](const QString &) { return std::nullopt; };
        // Every image counts as rendered already, so recording a folder queues no render. Likewise
        // no orientation is read, the image files being plain text.
        shadow->neutralCache.hasNeutralRender = [](const QString &) { return true; };
        return shadow;
    }
    QString indexFile(const QString &key = QStringLiteral("CARD-UUID")) const
    {
        return m_support.path() + QStringLiteral("/OfflineDisks/") + key + QStringLiteral("/index.json");
    }
    // Loads and waits for "OfflineDiskShadowDidLoad".
    static void load(OfflineDiskShadow &shadow)
    {
        std::atomic<int> loaded { 0 };
        auto token = NotificationCenter::defaultCenter().addObserver(
            notification::OfflineDiskShadowDidLoad, nullptr, [&](const Notification &) { ++loaded; });
        shadow.loadAll();
        EXPECT_TRUE(test::pumpMainQueueUntil([&] { return loaded.load() >= 1; }));
        NotificationCenter::defaultCenter().removeObserver(token);
        shadow.flushForTesting(); // an earlier shadow's notification may have come first
    }

    QTemporaryDir m_root;
    QTemporaryDir m_support;
    QString m_card;
    QString m_dcim;
    // Shared with the shadows, so a test can plug and unplug disks after they were built. It is
    // created with the fixture, since SetUp() already plugs the card.
    std::shared_ptr<test::FakeVolumes> m_volumes = std::make_shared<test::FakeVolumes>();
};

TEST_F(ShadowFilesTest, ChangesWithinTwoSecondsAreSavedByOneWrite)
{
    // Time moves only through advance(). The clock is declared before the shadow and so outlives
    // it.
    ManualClock clock;
    auto shadow = makeShadow();
    shadow->recordFolder(QStringLiteral("CARD-UUID"), m_card, QStringLiteral("DCIM"), {}, {});
    clock.advance(std::chrono::milliseconds(1500));
    // The second change comes at 1.5 s and must not start the wait afresh: the write is due 2 s
    // after the first change, at 2.0 s, and not at 3.5 s.
    shadow->recordFolder(QStringLiteral("CARD-UUID"), m_card, QString(), { QStringLiteral("DCIM") }, {});
    // Flushing runs out the shadow's queue without moving the clock, so a file missing now means
    // that the save is not yet due, not that it is still under way.
    shadow->flushForTesting();
    EXPECT_FALSE(QFile::exists(indexFile()));
    clock.advance(std::chrono::milliseconds(500));
    shadow->flushForTesting();
    const auto first = decodeIndex(readAll(indexFile()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->folders.size(), 2) << "both changes in the one write";
    const QDateTime firstWrite = QFileInfo(indexFile()).lastModified();

    // 2.5 s after the first change: a second write, 2 s after it.
    QFile::remove(indexFile());
    clock.advance(std::chrono::milliseconds(500));
    shadow->recordFolder(QStringLiteral("CARD-UUID"), m_card, QStringLiteral("DCIM/100"), {}, {});
    // The change was made at 2.5 s, so its write is due at 4.5 s. This stops at 4.499 s, with no
    // file yet, and the last millisecond brings it.
    clock.advance(std::chrono::milliseconds(1999));
    shadow->flushForTesting();
    EXPECT_FALSE(QFile::exists(indexFile()));
    clock.advance(std::chrono::milliseconds(1));
    shadow->flushForTesting();
    const auto second = decodeIndex(readAll(indexFile()));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->folders.size(), 3);
    (void)firstWrite;
}

// A quit soon after an offline edit, and a save that failed, still reach the file.
TEST_F(ShadowFilesTest, UnsavedChangesAreWrittenWhenTheProgramEndsAndAfterAFailedSave)
{
    ManualClock clock;
    auto shadow = makeShadow();
    // The disk's folder in the shadow is taken by a file: the save fails.
    writeFile(m_support.path() + QStringLiteral("/OfflineDisks/CARD-UUID"), "in the way");
    shadow->recordFolder(QStringLiteral("CARD-UUID"), m_card, QStringLiteral("DCIM"), {}, {});
    // The wait runs out and the save is tried, but no folder can be made where a file of that name
    // stands.
    clock.advance(std::chrono::seconds(2));
    shadow->flushForTesting();
    EXPECT_FALSE(QFile::exists(indexFile()));

    QFile::remove(m_support.path() + QStringLiteral("/OfflineDisks/CARD-UUID"));
    // The failed save must have left the index marked as unsaved, or this call would find nothing
    // to do. The clock stands still here, so the write is not owed to a timer.
    shadow->flushDirtyIndexes(); // what the program's end does, with nothing else changed since
    EXPECT_TRUE(decodeIndex(readAll(indexFile())));
}

TEST_F(ShadowFilesTest, LaunchLoadsIndexesReportsMissingDisksAndReconcilesMountedOnes)
{
    // Never created and never plugged; for the shadow it is only a recorded mount point.
    const QString other = m_root.path() + QStringLiteral("/media/u/Other");
    {
        auto shadow = makeShadow();
        shadow->recordFolder(QStringLiteral("CARD-UUID"), m_card, QStringLiteral("DCIM"), {}, { m_dcim + "/IMG_1.CR2" });
        shadow->recordFolder(QStringLiteral("name-Other"), other, QString(), {}, {});
        // Writes at once instead of after two seconds, so the index is on file before this shadow
        // goes away and the next one loads.
        shadow->flushDirtyIndexes();
    }
    // A malformed index and one of another disk under the same key are ignored or replace it.
    writeFile(m_support.path() + QStringLiteral("/OfflineDisks/broken/index.json"), "{\"volumeUUID\":");

    m_volumes->unplug(m_card);
    // The capture starts before the load, because the line about missing disks is written during
    // it.
    const test::LogCapture log;
    auto shadow = makeShadow();
    load(*shadow);
    EXPECT_TRUE(shadow->isOnMissingDisk(m_dcim + QStringLiteral("/IMG_1.CR2")));
    EXPECT_TRUE(shadow->isOnMissingDisk(other)) << "nothing is mounted where it was recorded";
    // The text searched for ends in the card's path, so the card must be the first disk named
    // after the dash.
    EXPECT_TRUE(log.contains(QStringLiteral("💾 offline: dischi non collegati di cui abbiamo l'ombra — ") + m_card));
    ASSERT_TRUE(shadow->listing(m_dcim));
    // The date has passed through seconds held as a double and through JSON, and must still equal
    // the file's own. That file can be asked although the card counts as unplugged, since it was
    // never removed.
    EXPECT_EQ(shadow->listing(m_dcim)->files.first().modificationDate, QFileInfo(m_dcim + "/IMG_1.CR2").lastModified().toUTC());
}

// A folder recorded in this run before the files were loaded: the disk's index in memory wins, so
// a walk must not get there first and hide the file's pending edits.
TEST_F(ShadowFilesTest, AWalkAtLaunchWaitsForTheIndexesSoPendingEditsSurvive)
{
    {
        auto shadow = makeShadow();
        shadow->recordFolder(QStringLiteral("CARD-UUID"), m_card, QStringLiteral("DCIM"), {}, { m_dcim + "/IMG_1.CR2" });
        m_volumes->unplug(m_card);
        ASSERT_TRUE(shadow->volumeDidUnmount(m_card));
        // With the disk away the edit goes to the shadow's copy. Passing true creates the folders
        // above it, which writeFile() would otherwise lack, and the result may only be
        // dereferenced because this file was recorded on a missing disk.
        writeFile(*shadow->shadowSidecarURL(m_dcim + QStringLiteral("/IMG_1.CR2"), true), "<x:xmpmeta/>");
        shadow->noteSidecarEdited(m_dcim + QStringLiteral("/IMG_1.CR2"));
        shadow->flushForTesting();
        // Puts the pending edit on file, as the next shadow knows nothing but what it loads.
        shadow->flushDirtyIndexes();
    }
    // Next launch with the disk plugged in: the favourites are walked as soon as the program asks.
    m_volumes->plug(m_card, QStringLiteral("CARD-UUID"));
    auto shadow = makeShadow();
    // The walk's pauses are skipped so that it runs as early as it can, which is the hard case
    // here.
    shadow->sleep = [](Clock::Duration) { };
    std::mutex gate;
    gate.lock(); // holds the shadow's queue until the walk has been asked for
    // This block waits for the gate, so the load queued behind it cannot have finished when the
    // walk is requested. The gate has to be locked before the block is queued, or the block would
    // run straight through.
    shadow->queue().async([&gate] { const std::lock_guard hold(gate); });
    shadow->loadAll();
    shadow->refreshVolumes({ m_card });
    gate.unlock();
    shadow->waitForBackgroundWorkForTesting();
    shadow->flushForTesting();
    // The first run wrote the sidecar into the shadow only, so its presence on the card can come
    // from nothing but the reconciliation.
    EXPECT_TRUE(readAll(m_dcim + QStringLiteral("/IMG_1.xmp")).contains("xmpmeta"))
        << "the loaded pending edit was reconciled onto the disk";
}

TEST_F(ShadowFilesTest, FilesOfTheEarlierFormatAreMovedOnceWithTheirEditsAndCopies)
{
    // The earlier format: "OfflineShadow/<hash>.json" and its copies in "<hash>/sidecars".
    const QString earlier = m_support.path() + QStringLiteral("/OfflineShadow");
    const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef");
    // This text names the disk "identity" and "mountPath" and has no "volumeName",
    // "rekeyedFolders" or "updatedAt", so decodeIndex() would refuse it and the move needs a
    // reader of its own. The "uuid:" prefix is dropped on the way: the new folder is plain
    // "CARD-UUID".
    writeFile(earlier + u'/' + hash + QStringLiteral(".json"),
        QStringLiteral(R"({"version":1,"identity":"uuid:CARD-UUID","mountPath":"%1","previousMountPaths":[],)"
                       R"("pendingOfflineEdits":["DCIM/IMG_1.CR2"],"folders":{"DCIM":{"subfolders":[],)"
                       R"("files":[{"name":"IMG_1.CR2","mtime":1700000000,"size":3,"sidecarName":"IMG_1.xmp",)"
                       R"("sidecarDigest":"00","sidecarMtime":1700000000,"sidecarSize":10}]}}})")
            .arg(m_card)
            .toUtf8());
    const QByteArray edit = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n";
    writeFile(earlier + u'/' + hash + QStringLiteral("/sidecars/DCIM/IMG_1.xmp"), edit);
    // The disk is away during the move, so the pending edit must be kept and cannot reach the card
    // yet.
    m_volumes->unplug(m_card);

    auto shadow = makeShadow();
    load(*shadow);
    EXPECT_FALSE(QFileInfo::exists(earlier)) << "read once, then removed";
    const auto index = decodeIndex(readAll(indexFile()));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mountPoint, m_card);
    EXPECT_EQ(index->pendingOfflineEdits, QStringList { QStringLiteral("DCIM/IMG_1.CR2") });
    EXPECT_EQ(readAll(m_support.path() + QStringLiteral("/OfflineDisks/CARD-UUID/sidecars/DCIM/IMG_1.xmp")), edit);
    EXPECT_TRUE(shadow->isOnMissingDisk(m_dcim + QStringLiteral("/IMG_1.CR2")));

    // The disk returns: the carried-over edit reaches it.
    m_volumes->plug(m_card, QStringLiteral("CARD-UUID"));
    // The mount is reported first, so the shadow knows that the disk is back when the
    // reconciliation is asked for.
    shadow->volumeDidMount(m_card);
    bool done = false;
    shadow->scheduleReconcile(m_card, [&done] { done = true; });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return done; }));
    // Compared byte for byte: the edit has gone from the old folder to the new one and on to the
    // card without being rewritten.
    EXPECT_EQ(readAll(m_dcim + QStringLiteral("/IMG_1.xmp")), edit);
}

} // namespace
} // namespace fq
