// The search index inspector's values: row states and staleness, the pump's state, the words a
// photo answers to, the debug report and the reload throttle.
#include "search/SearchIndexInspection.h"

#include "platform/volumes/Volumes.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace inspection;

// A row whose modification time and size equal the values onDisk() sets, with the metadata stage
// done. Tests that change one of these values therefore see the effect of that change alone.
SearchIndex::IndexedImage indexedRow()
{
    SearchIndex::IndexedImage row;
    row.id = 7;
    row.path = QStringLiteral("/p/IMG_1.JPG");
    row.name = QStringLiteral("IMG_1.JPG");
    row.stem = QStringLiteral("IMG_1");
    row.ext = QStringLiteral("jpg");
    row.kind = QStringLiteral("jpeg");
    row.stages = SearchStage::metadata;
    row.fileMTime = 1000;
    row.fileSize = 5000;
    return row;
}

// Pairs the row with a file that exists and agrees with indexedRow(), leaving sidecar and volume
// at their defaults. Passing no row gives a file on disk that the index does not know.
Snapshot onDisk(std::optional<SearchIndex::IndexedImage> row)
{
    Snapshot s;
    s.row = std::move(row);
    s.fileExists = true;
    s.diskMTime = 1000;
    s.diskSize = 5000;
    return s;
}

TEST(SearchIndexInspectionTest, RowStatesAndStaleness)
{
    // Several cases break two things at once to pin down which state wins: an error goes before a
    // missing disk, and a row with no stages is queued even though its time of 1000 against 5 on
    // disk would also make it stale. A sidecar time counts in both directions, set on disk only or
    // in the row only.
    const struct {
        const char *name;
        std::function<void(Snapshot &)> change;
        RowState state;
    } cases[] = {
        { "indexed", [](Snapshot &) {}, RowState::indexed },
        { "no row", [](Snapshot &s) { s.row.reset(); }, RowState::notIndexed },
        { "no row, disk gone", [](Snapshot &s) { s.row.reset(); s.volumeMissing = true; s.fileExists = false; }, RowState::unavailable },
        { "error beats a missing disk", [](Snapshot &s) { s.row->error = "bad"; s.volumeMissing = true; }, RowState::error },
        { "empty error", [](Snapshot &s) { s.row->error = ""; }, RowState::indexed },
        { "switched off", [](Snapshot &s) { s.row->available = false; }, RowState::unavailable },
        { "file gone", [](Snapshot &s) { s.fileExists = false; }, RowState::fileMissing },
        { "not read yet", [](Snapshot &s) { s.row->stages = 0; s.diskMTime = 5; }, RowState::queued },
        { "1.0 s is no change", [](Snapshot &s) { s.diskMTime = 1001.0; }, RowState::indexed },
        { "1.5 s is", [](Snapshot &s) { s.diskMTime = 1001.5; }, RowState::stale },
        { "size", [](Snapshot &s) { s.diskSize = 5001; }, RowState::stale },
        { "unreadable disk values", [](Snapshot &s) { s.diskMTime.reset(); s.diskSize.reset(); }, RowState::indexed },
        { "sidecar appeared", [](Snapshot &s) { s.sidecarMTime = 2000; }, RowState::stale },
        { "sidecar deleted", [](Snapshot &s) { s.row->sidecarMTime = 2000; }, RowState::stale },
    };
    for (const auto &c : cases) {
        // Built anew for each case, so a change made by one does not carry over into the next.
        Snapshot s = onDisk(indexedRow());
        c.change(s);
        EXPECT_EQ(rowState(s), c.state) << c.name;
    }
    EXPECT_EQ(label(RowState::loading), QStringLiteral("Reading the index…"));
    EXPECT_EQ(symbol(RowState::stale), QStringLiteral("arrow.triangle.2.circlepath"));
}

TEST(SearchIndexInspectionTest, PumpReasonTakesTheFirstThatHolds)
{
    bool thermal = false, busy = false, idle = false;
    // The callbacks hold references to the three flags, so this one object serves all cases: the
    // loop sets the flags and pumpReason() reads them when it asks.
    const PumpConditions conditions { [&] { return thermal; }, [&] { return busy; }, [&] { return idle; } };
    // Later reasons are left true where an earlier one must win. Switched off wins over
    // everything, zero pending gives "up to date" despite heat and a busy grid, and heat wins over
    // the grid. While running, the vision flag picks between the two texts.
    const struct {
        bool enabled, running;
        qint64 pending;
        bool vision, thermal, busy, idle;
        const char *text;
    } cases[] = {
        { false, true, 5, true, true, true, true, "indexing off" },
        { true, true, 5, true, false, false, false, "analyzing…" },
        { true, true, 0, false, false, false, false, "indexing…" },
        { true, false, 0, false, true, true, false, "up to date" },
        { true, false, 3, false, true, true, true, "paused: thermal" },
        { true, false, 3, false, false, true, true, "paused: the grid is still loading" },
        { true, false, 3, false, false, false, true, "idle" },
        { true, false, 3, false, false, false, false, "paused: you are using the app" },
    };
    for (const auto &c : cases) {
        thermal = c.thermal;
        busy = c.busy;
        idle = c.idle;
        EXPECT_EQ(pumpReason(c.enabled, c.running, c.pending, c.vision, conditions), QString::fromUtf8(c.text)) << c.text;
    }
}

// Reduces a group to its chip labels in their order, so one comparison checks content, order and
// repeats.
QStringList labels(const WordGroup &group)
{
    QStringList out;
    for (const WordChip &chip : group.chips)
        out.append(chip.label);
    return out;
}

TEST(SearchIndexInspectionTest, WordGroupsOfAPhotoNotLoadedYet)
{
    const ImageFile image = ImageFile::make(QStringLiteral("/p/IMG_2041 (copy).JPG"), {}, {}, std::nullopt);
    const QList<WordGroup> groups = wordGroups(std::nullopt, image, {});
    // The checks below address groups by position, so a wrong count has to stop the test before an
    // index runs past the end.
    ASSERT_EQ(groups.size(), 11);
    // The whole name comes first, then the name without its extension, then the pieces: the
    // underscore, the space and the brackets split IMG_2041 (copy) into IMG, 2041 and copy.
    EXPECT_EQ(labels(groups[0]), QStringList({ "IMG_2041 (copy).JPG", "IMG_2041 (copy)", "IMG", "2041", "copy" }));
    EXPECT_EQ(labels(groups[6]), QStringList({ "jpeg", "jpg" }));
    EXPECT_TRUE(groups[10].notYet);
    for (int i : { 1, 2, 3, 4, 5, 7, 8, 9 })
        EXPECT_TRUE(groups[i].chips.isEmpty()) << groups[i].id.toStdString();
    // Each separator appears once, and pairs such as )[ and ]# stand side by side to show that no
    // empty word comes out between them.
    EXPECT_EQ(fileNameWords(QStringLiteral("a_b-c.d e(f)[g]#h+i&j,k")), QStringList({ "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k" }));
}

TEST(SearchIndexInspectionTest, WordGroupsOfAnIndexedRow)
{
    // The hours sit on the edges: 4 is still night and 5 is morning, 21 is still evening and 22 is
    // night. 24 is no hour of the day, and its empty text stands for no chip.
    const struct {
        int hour;
        const char *part;
    } hours[] = { { 4, "night" }, { 5, "morning" }, { 17, "afternoon" }, { 21, "evening" }, { 22, "night" }, { 24, "" } };
    for (const auto &h : hours) {
        Snapshot s = onDisk(indexedRow());
        s.row->hour = h.hour;
        const QList<WordGroup> groups = wordGroups(s, std::nullopt, {});
        EXPECT_EQ(labels(groups[3]), *h.part ? QStringList { QString::fromLatin1(h.part) } : QStringList()) << h.hour;
    }

    Snapshot s = onDisk(indexedRow());
    // A reference into the snapshot's row: the edits through r, including the later one to
    // ocrText, are what wordGroups(s) reads. Resetting s.row would leave it dangling.
    SearchIndex::IndexedImage &r = *s.row;
    r.keywordsText = QStringLiteral("mare · sole · mare");
    r.cameraMake = QStringLiteral("MakerCo");
    r.cameraModel = QStringLiteral("Model X");
    r.year = 2019;
    r.month = 13;
    r.rating = 7;
    r.label = QStringLiteral("Red");
    r.width = 6000;
    r.height = 4000;
    r.iso = 400;
    r.aperture = 8.0;
    r.focalMM = 50.0;
    r.visionText = QStringLiteral("dog  beach dog");
    r.ocrText = QStringLiteral("Tel. 555-0134 ok");
    s.tags = { { "tree", 0.9, "other", {} } };
    const QList<WordGroup> groups = wordGroups(s, std::nullopt, {});
    // Keywords are split at the dot and keep their repeat, whereas the vision words of group 8
    // drop the second dog and the gap left by the double space.
    EXPECT_EQ(labels(groups[1]), QStringList({ "mare", "sole", "mare" }));
    EXPECT_EQ(groups[2].chips[0].term, QStringLiteral("makerco"));
    EXPECT_EQ(labels(groups[3]), QStringList({ "2019" })) << "month 13 gives no chip";
    // A rating of 7 is held to five stars. The color label keeps its capital on the chip, while
    // its search term is lower case.
    EXPECT_EQ(labels(groups[4]), QStringList({ "★★★★★", "Red" }));
    EXPECT_EQ(groups[4].chips[1].term, QStringLiteral("red"));
    EXPECT_EQ(labels(groups[5]), QStringList({ "landscape" }));
    // 6000 × 4000 is 24,000,000 pixels, shown as 24.0 MP, and the 5000 bytes come from
    // indexedRow(). The size chip is for display and has no search term.
    EXPECT_EQ(labels(groups[7]), QStringList({ "6000 × 4000 · 24.0 MP", "5 KB", "iso 400", "f/8", "50mm" }));
    EXPECT_FALSE(groups[7].chips[0].term);
    EXPECT_EQ(labels(groups[8]), QStringList({ "dog", "beach" })) << "tags of another source fall back to the words";
    // Text read from the photo is lowered and split at punctuation, so 555-0134 gives two words;
    // the two-letter ok gives no chip.
    EXPECT_EQ(labels(groups[9]), QStringList({ "tel", "555", "0134" }));

    QStringList words;
    // The words run from w000x to w099x, all different, so the drop from 100 to 40 comes from the
    // cap on chips and not from merging repeats.
    for (int i = 0; i < 100; ++i)
        words.append(QStringLiteral("w%1x").arg(i, 3, 10, QChar(u'0')));
    r.ocrText = words.join(u' ');
    EXPECT_EQ(ocrChips(r).size(), 40);

    // The same label from two sources makes one chip. The translation is added to what is shown,
    // but the term stays the untranslated word.
    s.tags = { { "dog", 0.8, "vision", {} }, { "dog", 0.5, "cloud", {} } };
    const QList<WordGroup> translated = wordGroups(s, std::nullopt, [](const QString &) { return QStringList { "cane" }; });
    EXPECT_EQ(labels(translated[8]), QStringList({ "dog · cane" }));
    EXPECT_EQ(translated[8].chips[0].term, QStringLiteral("dog"));
}

TEST(SearchIndexInspectionTest, DebugReportLines)
{
    const ImageFile image = ImageFile::make(QStringLiteral("/p/IMG_1.JPG"), {}, {}, std::nullopt);
    SearchIndexer::Progress progress;
    progress.done = 3;
    progress.available = 9;
    // Without a snapshot the pump's reason prints as a question mark and the row's details give
    // way to a single line. The name's piece 1 is not among the terms.
    const QString before = debugReport(image, std::nullopt, progress, wordGroups(std::nullopt, image, {}));
    EXPECT_EQ(before,
        QStringLiteral("Fenquill — search index debug\nselected: /p/IMG_1.JPG\nindex: 3/9 · ?\nrow: NOT IN THE INDEX\n"
                       "terms: IMG_1.JPG · IMG_1 · IMG · jpeg · jpg"));

    Snapshot s = onDisk(indexedRow());
    s.row->stages = 7;
    s.row->aperture = 2.8;
    // A time that could not be read prints as a dash and is not held against the row, so the state
    // line still says Indexed.
    s.diskMTime.reset();
    s.pumpReason = QStringLiteral("idle");
    s.tags = { { "beach", 0.5, "vision", {} } };
    // Lines are checked by number, so a line added to or removed from the report moves the indexes
    // below.
    const QStringList lines = debugReport(image, s, progress, wordGroups(s, image, {})).split(u'\n');
    EXPECT_EQ(lines[2], QStringLiteral("index: 3/9 · idle"));
    EXPECT_EQ(lines[3], QStringLiteral("state: Indexed"));
    EXPECT_EQ(lines[4], QStringLiteral("disk: mtime=— size=5000 sidecar=0.0"));
    EXPECT_EQ(lines[5], QStringLiteral("id=7 available=1 stages=0x7"));
    EXPECT_EQ(lines[11], QStringLiteral("file_mtime=1000.0 file_size=5000 sidecar_mtime=0.0"));
    EXPECT_EQ(lines[14], QStringLiteral("iso=— aperture=2.8 shutter=— focal=—"));
    EXPECT_EQ(lines[20], QStringLiteral("vision_device=(this computer)"));
    EXPECT_EQ(lines[21], QStringLiteral("face_count=0 feature_print=no"));
    EXPECT_EQ(lines[23], QStringLiteral("tags=beach:0.50"));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("terms: IMG_1.JPG")));
}

TEST(SearchIndexInspectionTest, DiskAgainstIndexAndByteCounts)
{
    // Equal values print once; a difference prints both sides, with a dash for the one that has no
    // value.
    EXPECT_EQ(diskVersusIndex(QStringLiteral("a"), QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(diskVersusIndex(QStringLiteral("a"), std::nullopt), QStringLiteral("a  (disk) ≠ —  (index)"));
    EXPECT_EQ(byteCount(0), QStringLiteral("Zero KB"));
    EXPECT_EQ(byteCount(5000), QStringLiteral("5 KB"));
    // Units count in thousands, not 1024s: 24,300,000 / 1,000,000 = 24.3.
    EXPECT_EQ(byteCount(24'300'000), QStringLiteral("24.3 MB"));
}

TEST(SearchIndexInspectionTest, ReloadsAtMostOnceASecondWithOneCatchUp)
{
    using namespace std::chrono_literals;
    ReloadThrottle throttle;
    // Times are passed in rather than read from a clock, so the test steps through seconds without
    // waiting.
    const ReloadThrottle::TimePoint t0 {};
    EXPECT_TRUE(throttle.request(true, t0).loadNow);
    // 300 ms after the load at t0 the request is put off by what remains of the second: 1000 - 300
    // = 700 ms.
    const auto early = throttle.request(false, t0 + 300ms);
    EXPECT_FALSE(early.loadNow);
    EXPECT_EQ(early.catchUpIn, std::chrono::nanoseconds(700ms));
    EXPECT_FALSE(throttle.request(false, t0 + 500ms).catchUpIn) << "one catch-up at a time";
    // Reports the promised catch-up as done, which ends the wait for it.
    throttle.catchUpRan();
    EXPECT_TRUE(throttle.request(true, t0 + 1000ms).loadNow);
    // Exactly one second after the load at 1000 ms is enough, even with the selection unchanged.
    EXPECT_TRUE(throttle.request(false, t0 + 2000ms).loadNow);
    EXPECT_TRUE(throttle.request(true, t0 + 2200ms).loadNow) << "a selection change loads at once";
}

TEST(SearchIndexInspectionTest, SnapshotOfAFileOnDisk)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("a.jpg"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    // Closing writes out the buffered bytes; the size of 5 checked below depends on it.
    file.close();
    SearchIndex index(dir.filePath(QStringLiteral("search.sqlite")));
    const auto noSidecar = [](const QString &) { return std::optional<QString>(); };
    Snapshot s = loadSnapshot(index, image, noSidecar);
    EXPECT_FALSE(s.row);
    EXPECT_TRUE(s.fileExists);
    EXPECT_EQ(s.diskSize, 5);
    EXPECT_EQ(s.sidecarMTime, 0);
    EXPECT_EQ(rowState(s), RowState::notIndexed);

    // The row's time of 1 is far from the file's own, yet the expected state is queued and not
    // stale, because no stage has been done.
    index.upsertFiles({ { image, dir.path(), 1, 5 } });
    // The photo is passed as its own sidecar, which is enough to get a time above zero.
    s = loadSnapshot(index, image, [&](const QString &) { return std::optional(image); });
    ASSERT_TRUE(s.row);
    EXPECT_GT(s.sidecarMTime, 0);
    EXPECT_EQ(rowState(s), RowState::queued);

    s = loadSnapshot(index, dir.filePath(QStringLiteral("gone.jpg")), noSidecar);
    EXPECT_FALSE(s.fileExists);
    EXPECT_FALSE(s.volumeMissing) << "a path off any external disk is never on a missing one";
    EXPECT_FALSE(s.diskSize);
}

// A photo of an external disk that is not mounted is unavailable, row or not, and the disk is not
// looked at: the empty mount folder left behind must not read as "file missing".
TEST(SearchIndexInspectionTest, SnapshotOfAPhotoOnADiskThatIsNotMounted)
{
    QTemporaryDir dir;
    // The temporary folder acts as the file system root, so the media folder below it can play a
    // mount point. Both this setting and the mount table outlive the test body and are reset at
    // its end.
    volumes::setFileSystemRootForTesting(dir.path());
    const QString disk = dir.path() + QStringLiteral("/media/u/Disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    const QString image = disk + QStringLiteral("/a.jpg");
    QFile file(image);
    // The file does exist in the unmounted folder, so finding fileExists false below shows that
    // the folder was not consulted.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    // A mount table in the format of Linux mountinfo with the root as its one entry: the media
    // folder exists but nothing is mounted on it.
    const QByteArray systemDisk = "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
    volumes::setMountInfoForTesting(systemDisk);
    SearchIndex index(dir.filePath(QStringLiteral("search.sqlite")));
    const auto noSidecar = [](const QString &) { return std::optional<QString>(); };

    Snapshot s = loadSnapshot(index, image, noSidecar);
    EXPECT_TRUE(s.volumeMissing);
    EXPECT_FALSE(s.row);
    EXPECT_FALSE(s.fileExists) << "the disk is not read";
    EXPECT_FALSE(s.diskSize);
    EXPECT_EQ(rowState(s), RowState::unavailable) << "not indexed is not said of a disk away";

    index.upsertFiles({ { image, disk, 1, 5 } });
    s = loadSnapshot(index, image, noSidecar);
    ASSERT_TRUE(s.row) << "the row is still read and shown";
    EXPECT_TRUE(s.volumeMissing);
    EXPECT_EQ(rowState(s), RowState::unavailable);

    // The second entry mounts a disk on the same folder. Nothing else changes, so the file's size
    // and the queued state come from the mount table alone.
    volumes::setMountInfoForTesting(systemDisk + "90 28 8:17 / " + QFile::encodeName(disk) + " rw - exfat /dev/sdq1 rw\n");
    s = loadSnapshot(index, image, noSidecar);
    EXPECT_FALSE(s.volumeMissing);
    EXPECT_TRUE(s.fileExists);
    EXPECT_EQ(s.diskSize, 5);
    EXPECT_EQ(rowState(s), RowState::queued);

    volumes::setMountInfoForTesting(std::nullopt);
    volumes::setFileSystemRootForTesting(std::nullopt);
}

} // namespace
} // namespace fq
