// The index's pass state: which files the passes pick, what their writes keep and clear, the
// results received from another computer, label words rebuilt in pages and the export marks.
#include "search/SearchIndex.h"

#include "SearchTestDatabase.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Each test gets a temporary folder of its own and an open SearchIndex on a database file in it.
// The tests drive the index through its public calls, list files with reconcile, then write
// results or pick batches. Where a state would be tedious to reach that way, a RawDatabase on the
// same file sets the columns directly, and the next call on the index has to see the change.
class SearchIndexPassStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_index = std::make_unique<SearchIndex>(path());
    }
    QString path() const { return m_dir.filePath(QStringLiteral("search.sqlite")); }
    static QStringList paths(const QList<SearchFileStub> &stubs)
    {
        QStringList result;
        for (const SearchFileStub &stub : stubs)
            result.append(stub.path);
        return result;
    }
    // Only the labels and words vary between calls. The fixed face count and print let a test
    // check that those fields were stored too.
    static SearchVisionRecord vision(QList<SearchLabel> tags, QString words = {})
    {
        SearchVisionRecord record;
        record.tags = std::move(tags);
        record.searchText = std::move(words);
        record.ocrText = QStringLiteral("HELLO");
        record.faceCount = 2;
        record.featurePrint = QByteArray("print");
        return record;
    }

    // Declared before the index so that it is destroyed after it: the database is closed before
    // its folder is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<SearchIndex> m_index;
};

TEST_F(SearchIndexPassStateTest, PickersServeLiteralPrefixesFirstWithoutRepeats)
{
    // Folders whose names hold LIKE's wildcards and its escape character.
    m_index->reconcile({ { "/p/other/1.jpg", "/p", 1, 1 }, { "/p/100_PICS/a.jpg", "/p", 1, 1 },
                           { "/p/100XPICS/b.jpg", "/p", 1, 1 }, { "/p/50%/c.jpg", "/p", 1, 1 },
                           { "/p/50x/d.jpg", "/p", 1, 1 }, { "/p/back\\slash/e.jpg", "/p", 1, 1 },
                           { "/p/backxslash/f.jpg", "/p", 1, 1 } },
        {});
    // "/p/other/1.jpg" is listed first, so a picker that ignored the prefix and went by id would
    // return that file instead.
    const struct {
        QString prefix;
        QString only;
    } cases[] = {
        { "/p/100_PICS/", "/p/100_PICS/a.jpg" },
        { "/p/50%/", "/p/50%/c.jpg" },
        { "/p/back\\slash/", "/p/back\\slash/e.jpg" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix.toStdString());
        // With a limit of 1 the prefix's file has to come first. On an empty batch, value(0) gives
        // a default stub, so the check fails without crashing.
        EXPECT_EQ(m_index->nextMetadataBatch({ c.prefix }, 1, SearchStage::metadata).value(0).path, c.only);
        // The rest follow by id, the prefix's file not twice.
        const QStringList all = paths(m_index->nextMetadataBatch({ c.prefix }, 50, SearchStage::metadata));
        // The limit of 50 leaves room for all seven rows, so a file picked once by prefix and
        // again by id would show as an eighth entry.
        EXPECT_EQ(all.size(), 7);
        EXPECT_EQ(all.count(c.only), 1);
        EXPECT_EQ(all.first(), c.only);
    }

    // The analysis picker: metadata first, no error, older versions again, the retry cut-off.
    RawDatabase raw(path());
    // Stage 1 means that the metadata has been read. The updates below then give single files a
    // reason to be picked or passed over.
    raw.execute("UPDATE images SET stages = 1");
    raw.execute("UPDATE images SET stages = 7, vision_version = 1 WHERE path = '/p/other/1.jpg'");
    raw.execute("UPDATE images SET stages = 7, vision_version = 0 WHERE path = '/p/50x/d.jpg'");
    raw.execute("UPDATE images SET vision_error = 'vision failed' WHERE path = '/p/50%/c.jpg'");
    raw.execute("UPDATE images SET vision_at = 1000 WHERE path = '/p/backxslash/f.jpg'");
    raw.execute("UPDATE images SET stages = 0 WHERE path = '/p/100XPICS/b.jpg'");
    // The arguments are the prefixes, the limit, the current analysis version and the retry
    // cut-off. d.jpg comes first for its prefix and is due because its version 0 is older than 1.
    // The other two have only their metadata. Left out are 1.jpg (done at version 1), c.jpg
    // (error), b.jpg (no metadata yet) and f.jpg (tried at 1000, not before 999).
    EXPECT_EQ(paths(m_index->nextVisionBatch({ "/p/50x" }, 8, 1, 999)),
        (QStringList { "/p/50x/d.jpg", "/p/100_PICS/a.jpg", "/p/back\\slash/e.jpg" }));
    // With the cut-off at 1001 the attempt at 1000 is old enough, so f.jpg joins the three.
    EXPECT_EQ(m_index->nextVisionBatch({}, 8, 1, 1001).size(), 4);

    // Errors keep a file out of the metadata picker until a reset clears them.
    m_index->markError("/p/100XPICS/b.jpg", QString(300, u'x'));
    // b.jpg was the one file still lacking metadata, so its error leaves nothing to pick.
    EXPECT_TRUE(m_index->nextMetadataBatch({}, 50, SearchStage::metadata).isEmpty());
    // The message of 300 characters is stored cut to 200.
    EXPECT_EQ(m_index->indexedImage("/p/100XPICS/b.jpg")->error->size(), 200);
    m_index->resetStages("/p/100XPICS/b.jpg", /*full=*/false);
    EXPECT_EQ(m_index->nextMetadataBatch({}, 50, SearchStage::metadata).size(), 1);
    EXPECT_EQ(m_index->status(), (SearchIndex::Status { 7, 7, 6, 1 }));
}

TEST_F(SearchIndexPassStateTest, AnalysisResultsKeepTheExportMarksOfLabelsStillRecognised)
{
    m_index->reconcile({ { "/p/a.jpg", "/p", 1, 1 } }, {});
    // The tags are read by row id. The row survives each write and reset below, so this id holds
    // for the whole test.
    const qint64 id = m_index->indexedImage("/p/a.jpg")->id;
    m_index->writeRemoteVisionResults({ { "/p/a.jpg", { { "cat", 0.9 } }, "cat", "", 0, 1, "laptop" } });
    m_index->writeVisionResults({ { "/p/a.jpg", vision({ { "dog", 0.8 }, { "beach", 0.5 } }, "dog beach") } }, 1);
    // A fixed time in whole seconds comes back from the database exactly equal.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    m_index->markTagExported({ { "/p/a.jpg", { "dog" } } }, t);
    m_index->markTagExported({ { "/p/a.jpg", { "dog" } } }, t.addSecs(60)); // the first time stays
    m_index->writeVisionResults({ { "/p/a.jpg", vision({ { "dog", 0.7 }, { "tree", 0.6 } }, "dog tree") } }, 1);

    const QList<SearchIndex::VisionTag> tags = m_index->tags(id);
    ASSERT_EQ(tags.size(), 2) << "the cloud's and the lost label's rows are gone";
    // The confidence is the new 0.7, while the export time comes from the first mark: writing
    // results replaces the label's row but carries its mark over.
    EXPECT_EQ(tags[0], (SearchIndex::VisionTag { "dog", 0.7, "vision", t }));
    EXPECT_EQ(tags[1], (SearchIndex::VisionTag { "tree", 0.6, "vision", std::nullopt }));
    const auto row = m_index->indexedImage("/p/a.jpg");
    // A local analysis sets bits 2 and 4. Bit 1 belongs to the metadata pass and is masked out
    // here.
    EXPECT_EQ(row->stages & 6, 6);
    EXPECT_EQ(row->visionText, "dog tree");
    EXPECT_TRUE(row->hasFeaturePrint);
    EXPECT_EQ(row->faceCount, 2);
    EXPECT_EQ(m_index->featurePrint("/p/a.jpg"), QByteArray("print"));

    // Current local results are never overwritten by another computer's.
    EXPECT_EQ(m_index->writeRemoteVisionResults({ { "/p/a.jpg", { { "cat", 0.9 } }, "cat", "", 0, 1, "laptop" } }), 0);
    m_index->clearVisionResults();
    EXPECT_EQ(m_index->indexedImage("/p/a.jpg")->stages, 0) << "metadata was never read";
    // The same record that was refused above is accepted once the local results are cleared. The
    // return value counts the files written.
    EXPECT_EQ(m_index->writeRemoteVisionResults({ { "/p/a.jpg", { { "cat", 0.9 } }, "cat", "", 0, 1, "laptop" } }), 1);
    EXPECT_EQ(m_index->tags(id).value(0).source, "cloud");
    EXPECT_EQ(m_index->indexedImage("/p/a.jpg")->visionDevice, "laptop");
    // The received record brings no print, and the one from the local analysis must not be left
    // beside results it does not belong to.
    EXPECT_FALSE(m_index->indexedImage("/p/a.jpg")->hasFeaturePrint);

    // A full reset forgets everything of the file.
    m_index->resetStages("/p/a.jpg", /*full=*/true);
    EXPECT_TRUE(m_index->tags(id).isEmpty());
    EXPECT_EQ(m_index->indexedImage("/p/a.jpg")->visionVersion, 0);
}

TEST_F(SearchIndexPassStateTest, LabelWordsAreRebuiltInPagesOnlyWhereTheyChange)
{
    QList<SearchFileStub> files;
    for (int i = 0; i < 1001; ++i)
        files.append({ QStringLiteral("/p/%1.jpg").arg(i), "/p", 1, 1 });
    m_index->reconcile(files, {});
    RawDatabase raw(path());
    raw.execute("INSERT INTO tags (image_id, label, confidence) SELECT id, 'dog', 0.9 FROM images");
    // Rows with an even id carry two labels, the others one.
    raw.execute("INSERT INTO tags (image_id, label, confidence) SELECT id, 'hot dog', 0.5 FROM images WHERE id % 2 = 0");
    int calls = 0;
    // Counting the calls shows that each image is handed over once, with its labels together, even
    // across a page boundary.
    const auto maker = [&](const QStringList &labels) {
        ++calls;
        return labels.join(u'|');
    };
    EXPECT_EQ(m_index->rebuildVisionText(maker), 1001);
    EXPECT_EQ(calls, 1001);
    EXPECT_EQ(raw.text("SELECT vision_text FROM images WHERE id = 2"), "dog|hot dog");
    // The return value counts the rows whose text changed, not the rows visited.
    EXPECT_EQ(m_index->rebuildVisionText(maker), 0) << "nothing changed the second time";
}

TEST_F(SearchIndexPassStateTest, MetadataLandsInItsColumnsAndRenamesKeepTheRow)
{
    m_index->reconcile({ { "/p/a.jpg", "/p", 1, 1 } }, {});
    SearchMetaRecord r;
    // Year, month and hour are taken from local time, so 22:30 must give hour 22 and not the hour
    // in UTC.
    r.captureDate = QDateTime(QDate(2024, 7, 1), QTime(22, 30), Qt::LocalTime);
    r.cameraModel = QStringLiteral("X100");
    r.aperture = 2.8;
    r.width = 4000;
    r.height = 6000;
    r.orientation = 6;
    r.rating = 4;
    r.label = QStringLiteral("Red");
    r.keywords = { QStringLiteral("sea"), QStringLiteral("sun") };
    r.fileMTime = 1;
    r.fileSize = 99;
    m_index->writeMetadata({ { "/p/a.jpg", r } });
    // The new path changes disk, name and type at once. The facets must follow it, while id-bound
    // data such as the metadata and its stage stay.
    m_index->renamePath("/p/a.jpg", "/media/u/Disk/b.PNG");
    const auto row = m_index->indexedImage("/media/u/Disk/b.PNG");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stages, 1);
    EXPECT_EQ(row->year, 2024);
    EXPECT_EQ(row->month, 7);
    EXPECT_EQ(row->hour, 22);
    EXPECT_EQ(row->keywordsText, "sea · sun");
    EXPECT_EQ(row->cameraModel, "X100");
    // A field the record leaves unset stays unset in the row.
    EXPECT_FALSE(row->lens);
    EXPECT_EQ(row->rating, 4);
    // The size in the metadata record replaces the 1 given when the file was listed.
    EXPECT_EQ(row->fileSize, 99);
    EXPECT_EQ(row->kind, "png");
    EXPECT_EQ(row->name, "b.PNG");
    EXPECT_FALSE(m_index->indexedImage("/p/a.jpg"));
    EXPECT_EQ(m_index->distinctValues("camera_model"), QStringList { "X100" });
    // "path" is a real column, yet it gives nothing: only certain columns may be listed. Text that
    // is no column name gives nothing either, and the row count below shows the table untouched.
    EXPECT_TRUE(m_index->distinctValues("path").isEmpty());
    EXPECT_TRUE(m_index->distinctValues("camera_model FROM images; DROP TABLE images; --").isEmpty());
    EXPECT_EQ(m_index->rowCount(), 1);
}

} // namespace
} // namespace fq
