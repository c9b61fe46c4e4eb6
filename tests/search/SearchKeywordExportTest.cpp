// Recognised labels written into sidecars as keywords: what the plan offers under a threshold,
// what the write loop adds and marks, and the report's texts.
#include "search/SearchKeywordExport.h"

#include "platform/defaults/Defaults.h"
#include "xmp/XMPWriteGuard.h"

#include "SearchTestDatabase.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

using Tag = SearchIndex::VisionTag;

// Checks the export of recognised labels as keywords, from the plan to the written sidecars. The
// tags read from the index go into plan(), which picks the photos and labels; writeKeywords() then
// changes the .xmp files beside the photos and marks the exported tags in the index, so a second
// plan offers only what is left. Photos, sidecars, defaults and database share one temporary
// directory per test. The read-only roots belong to the whole process, so they are cleared after
// each test.
class SearchKeywordExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_index = std::make_unique<SearchIndex>(m_dir.filePath(QStringLiteral("search.sqlite")));
    }
    void TearDown() override { XMPWriteGuard::setReadOnlyRoots({}); }
    // Creates an empty .jpg, and a sidecar only when its content is given. Without one, the export
    // has to create the file itself.
    QString photo(const QString &name, const QByteArray &sidecar = {})
    {
        const QString path = m_dir.filePath(name + QStringLiteral(".jpg"));
        QFile(path).open(QIODevice::WriteOnly);
        if (!sidecar.isEmpty()) {
            QFile file(m_dir.filePath(name + QStringLiteral(".xmp")));
            file.open(QIODevice::WriteOnly);
            file.write(sidecar);
        }
        return path;
    }
    // Gives empty bytes when there is no sidecar, so a search for a keyword in it simply fails.
    QByteArray sidecarOf(const QString &name) const
    {
        QFile file(m_dir.filePath(name + QStringLiteral(".xmp")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SearchIndex> m_index;
};

TEST_F(SearchKeywordExportTest, ThePlanOffersUnexportedTagsAtOrAboveTheThreshold)
{
    XMPWriteGuard::setReadOnlyRoots({ QStringLiteral("/shared") });
    const QDateTime once = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // With a threshold of 0.3, a.jpg offers dog at 0.5 and grass at exactly 0.3, while sky at 0.29
    // falls short. The tag of b.jpg carries an export date and c.jpg lies under the read-only
    // root.
    const QHash<QString, QList<Tag>> tags {
        { "/p/a.jpg", { { "dog", 0.5, "vision", {} }, { "grass", 0.3, "vision", {} }, { "sky", 0.29, "vision", {} } } },
        { "/p/b.jpg", { { "dog", 0.9, "vision", once } } },
        { "/shared/c.jpg", { { "cat", 0.9, "vision", {} } } },
    };
    const SearchKeywordExport::Plan plan
        = SearchKeywordExport::plan({ "/p/a.jpg", "/p/b.jpg", "/shared/c.jpg", "/p/none.jpg" }, tags, 0.3);
    ASSERT_EQ(plan.candidates.size(), 1);
    EXPECT_EQ(plan.candidates[0].second, (QStringList { "dog", "grass" })) << "equal to the threshold is written";
    EXPECT_EQ(plan.newKeywords, 2);
    // This is none.jpg, which has no entry in the tags at all. The already exported b.jpg adds to
    // none of the counts.
    EXPECT_EQ(plan.notAnalyzed, 1);
    EXPECT_EQ(plan.readOnly, 1);
    EXPECT_EQ(SearchKeywordExport::summaryLine(plan), "1 photos · 2 new keywords · 1 not analyzed yet · 1 read-only");

    // The threshold kept: a listed value, else the first one.
    EXPECT_DOUBLE_EQ(SearchKeywordExport::currentThreshold(), double(0.1f));
    // 0.2 is a sensible number but not one of the listed values, so it falls back to the first
    // just as -1 and 0 do.
    for (const double stored : { 0.2, -1.0, 0.0 }) {
        SearchKeywordExport::storeThreshold(stored);
        EXPECT_DOUBLE_EQ(SearchKeywordExport::currentThreshold(), double(0.1f)) << stored;
    }
    SearchKeywordExport::storeThreshold(0.5);
    EXPECT_DOUBLE_EQ(SearchKeywordExport::currentThreshold(), 0.5);
    EXPECT_EQ(SearchKeywordExport::thresholdTitle(double(0.1f)), "Every recognized tag (0.10 and above)");
    EXPECT_EQ(SearchKeywordExport::thresholdTitle(0.8), "Only tags above 0.80");
}

TEST_F(SearchKeywordExportTest, WritingAddsOnlyNewKeywordsMarksThemAndNamesFailures)
{
    const QString fresh = photo(QStringLiteral("fresh"));
    const QString known = photo(QStringLiteral("known"),
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
 <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <dc:subject><rdf:Bag><rdf:li>Dog</rdf:li></rdf:Bag></dc:subject>
 </rdf:Description></rdf:RDF></x:xmpmeta>)");
    // Here the subject is an attribute instead of a bag of items. The writer does not change such
    // a sidecar and reports the photo as failed.
    const QString odd = photo(QStringLiteral("odd"),
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
 <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" dc:subject="Dog"/>
 </rdf:RDF></x:xmpmeta>)");
    m_index->upsertFiles({ { fresh, m_dir.path(), 1, 1 }, { known, m_dir.path(), 1, 1 }, { odd, m_dir.path(), 1, 1 } });
    {
        // A second connection to the same database, in its own block so that it is closed before
        // the index is read again.
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        // 7 sets the three lowest bits, so a cleared one can be seen later: the written photo ends
        // at 6, having lost the bit worth 1.
        raw.execute("UPDATE images SET stages = 7");
        raw.execute("INSERT INTO tags (image_id, label, confidence) SELECT id, 'dog', 0.9 FROM images");
    }
    const QStringList paths { fresh, known, odd };
    const auto tags = m_index->visionTagsByPath(paths);
    const SearchKeywordExport::Plan plan = SearchKeywordExport::plan(paths, tags, 0.5);
    // The plan goes by the tags alone, so known and odd are candidates too. What their sidecars
    // hold only matters when writing.
    ASSERT_EQ(plan.candidates.size(), 3);
    QList<std::pair<int, int>> progress;
    const SearchKeywordExport::Result result
        = SearchKeywordExport::writeKeywords(plan, *m_index, [&](int done, int total) { progress.append({ done, total }); });
    EXPECT_EQ(result.written, 1);
    EXPECT_EQ(result.files, 1) << "the sidecar that had the keyword in another case is not counted";
    EXPECT_EQ(result.failures, QStringList { "odd.jpg" });
    // One report for three candidates, given at the end, not one per photo.
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { 3, 3 } }));
    EXPECT_TRUE(sidecarOf("fresh").contains("<rdf:li>dog</rdf:li>"));
    // Keywords are compared without regard to case: "Dog" is already there, so no "dog" is added
    // beside it.
    EXPECT_FALSE(sidecarOf("known").contains("<rdf:li>dog</rdf:li>"));
    // Marked where the keyword now is; the failed one is offered again; the written photo's
    // metadata is read again.
    const auto after = m_index->visionTagsByPath(paths);
    EXPECT_TRUE(after.value(fresh).value(0).exportedAt);
    EXPECT_TRUE(after.value(known).value(0).exportedAt);
    EXPECT_FALSE(after.value(odd).value(0).exportedAt);
    EXPECT_EQ(m_index->indexedImage(fresh)->stages, 6);
    // Its sidecar was not changed, so there is no metadata to read again and all three bits stay,
    // although its tag is marked as exported.
    EXPECT_EQ(m_index->indexedImage(known)->stages, 7);
    // Only odd is left: its tag was not marked, so it stays on offer for another attempt.
    EXPECT_EQ(SearchKeywordExport::plan(paths, after, 0.5).candidates.size(), 1);

    const auto [message, details] = SearchKeywordExport::summary(result, 0, 2);
    EXPECT_EQ(message, "1 keywords added to 1 photos");
    EXPECT_TRUE(details.contains("2 photos have not been analyzed yet"));
    SearchKeywordExport::Result many;
    // Seven failures show the limit of the list: the count names all seven, the names stop after
    // the fifth.
    many.failures = { "1", "2", "3", "4", "5", "6", "7" };
    EXPECT_TRUE(SearchKeywordExport::summary(many, 0, 0).second.endsWith(
        "7 sidecars could not be changed and were left exactly as they were: 1, 2, 3, 4, 5"));
    EXPECT_EQ(SearchKeywordExport::summary(many, 0, 0).first, "0 new keywords");
}

} // namespace
} // namespace fq
