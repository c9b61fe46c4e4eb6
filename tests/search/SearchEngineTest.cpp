// Typed text to images through a temporary index, and find-similar over stored feature prints.
#include "search/SearchEngine.h"
#include "search/FeaturePrint.h"
#include "search/SearchIndex.h"
#include "search/ModelSessionBox.h"

#include "ScriptedLanguageModel.h"
#include "SearchTestDatabase.h"

#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace fq {
namespace {

// A test works on its own database file in a temporary folder: SetUp opens it with full text on,
// add() fills it, and found() or a direct call on the engine searches it. A test that needs plain
// matching calls open(false) before add(), because opening throws away the rows added so far.
class SearchEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        open(true);
    }
    void open(bool fullText)
    {
        // The engine was built on the index, so it goes first, and both are gone before the
        // database file is removed and made anew.
        m_engine.reset();
        m_index.reset();
        QFile::remove(databasePath());
        m_index = std::make_unique<SearchIndex>(databasePath(), fullText);
        m_engine = std::make_unique<SearchEngine>(*m_index, nullptr);
    }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("search.sqlite")); }
    // Files under /p with columns set behind the index's back.
    void add(const QList<std::pair<QString, QString>> &photos)
    {
        // The rows have to exist before the UPDATE can find them by name. The two-value arg()
        // fills both places in one pass, so a percent sign in a name such as 100%.jpg is not taken
        // for a placeholder. A name with an apostrophe would end the SQL string early, so none is
        // used here.
        QList<SearchFileStub> files;
        for (const auto &[name, columns] : photos)
            files.append({ "/p/" + name, "/p", 1000, 1 });
        m_index->upsertFiles(files);
        RawDatabase raw(databasePath());
        for (const auto &[name, columns] : photos) {
            if (!columns.isEmpty())
                raw.execute(QStringLiteral("UPDATE images SET %1 WHERE name = '%2'").arg(columns, name));
        }
    }
    QStringList found(const QString &text)
    {
        // Names come back sorted, so comparisons with this list say nothing about result order. A
        // text that runs no search and a search that matches nothing both give an empty list; a
        // test that must tell them apart calls run() itself.
        const auto result = m_engine->run(text);
        QStringList names;
        if (result) {
            for (const ImageFile &image : result->images)
                names.append(image.name());
        }
        names.sort();
        return names;
    }

    // Members are destroyed from the last to the first: the engine, then the index it uses, then
    // the folder that holds the database.
    QTemporaryDir m_dir;
    std::unique_ptr<SearchIndex> m_index;
    std::unique_ptr<SearchEngine> m_engine;
};

TEST_F(SearchEngineTest, TextFindsItsPhotos)
{
    add({
        { "a.jpg", "keywords_text = 'spiaggia · tramonto', rating = 3, label = 'Red'" },
        { "b.jpg", "keywords_text = 'beach · sunset'" },
        { "IMG_1000.jpg", "" },
        { "100%.jpg", "" },
        { "c.nef", "rating = 5" },
        { "d.jpg", "camera_make = 'Makerco', camera_model = 'Zeta 100', lens = 'Prime 35mm F2'" },
    });
    const struct {
        const char *text;
        QStringList names;
    } cases[] = {
        { "spiagge", { "a.jpg" } }, // the stem's prefix finds the singular
        { "beach & sunset", { "b.jpg" } }, // a sign alone is no word
        { "beach sunset", { "b.jpg" } },
        { "3 stars red", { "a.jpg" } },
        { "5 stelle nef", { "c.nef" } },
        { "img_1000", { "IMG_1000.jpg" } },
        // Camera and lens words come from the names the index holds.
        { "zeta", { "d.jpg" } },
        { "makerco", { "d.jpg" } },
        { "prime", { "d.jpg" } },
        { "zet", { "d.jpg" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.text)), c.names) << c.text;

    // A text with no search runs none.
    EXPECT_FALSE(m_engine->run(QStringLiteral(",;()")));
    // A word that matches no photo still runs a search, so there is a result and its total is 0,
    // unlike the text of signs above, which gives no result at all.
    const auto nothing = m_engine->run(QStringLiteral("zebra"));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->total, 0);
}

TEST_F(SearchEngineTest, AStemFindsTheTypedWordsFormsNotEveryWordItBegins)
{
    // Margherita, mare, marzo and Marco all begin with "mar", as Mario does, so a match on a stem
    // that short would return them too. In the same way beacon shares "bea" with beaches but not
    // "beach". The forms are spread over keywords, OCR text and vision text, so the stem has to
    // work in all three columns.
    add({
        { "mario.jpg", "keywords_text = 'Mario'" },
        { "pizza.jpg", "keywords_text = 'Margherita'" },
        { "sea.jpg", "keywords_text = 'mare'" },
        { "march.jpg", "keywords_text = 'marzo'" },
        { "marco.jpg", "keywords_text = 'Marco'" },
        { "shore.jpg", "ocr_text = 'SPIAGGE LIBERE'" },
        { "shore2.jpg", "vision_text = 'spiaggia'" },
        { "beaches.jpg", "keywords_text = 'beaches'" },
        { "beacon.jpg", "keywords_text = 'beacon'" },
        { "dogs.jpg", "keywords_text = 'Dogs'" },
        { "friends.jpg", "keywords_text = 'amiche'" },
    });
    const struct {
        const char *text;
        QStringList names;
    } cases[] = {
        { "mario", { "mario.jpg" } },
        { "spiaggia", { "shore.jpg", "shore2.jpg" } },
        { "spiagge", { "shore.jpg", "shore2.jpg" } },
        { "beach", { "beaches.jpg" } },
        { "dog", { "dogs.jpg" } },
        { "amica", { "friends.jpg" } },
        // Too short to stem: what was typed is a prefix as it stands.
        { "bea", { "beaches.jpg", "beacon.jpg" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.text)), c.names) << c.text;
    const auto beach = m_engine->run(QStringLiteral("beach"));
    ASSERT_TRUE(beach);
    EXPECT_EQ(beach->query.explanation, QStringList({ "text: beach" })) << "the tooltip shows what was typed";
}

TEST_F(SearchEngineTest, PercentAndUnderscoreAreLiteralInPlainMatching)
{
    // The index is reopened without full text before any row is added. If the signs acted as LIKE
    // wildcards, "100%" would also match IMG_1000.jpg, and "img_1" would also match IMGX1.jpg,
    // which is there for that reason.
    open(false);
    add({ { "IMG_1000.jpg", "" }, { "100%.jpg", "" }, { "IMGX1.jpg", "" } });
    EXPECT_EQ(found(QStringLiteral("100%")), QStringList({ "100%.jpg" }));
    EXPECT_EQ(found(QStringLiteral("img_1")), QStringList({ "IMG_1000.jpg" }));
}

TEST_F(SearchEngineTest, AtMostFiveThousandImagesOfOneNewFolder)
{
    // The third value is the modification time in seconds, here 1000 to 6999, so no two files tie
    // and the newest is 5999.jpg at 6999. With 6000 matches for "jpg", the limit of 5000 has
    // something to cut.
    QList<SearchFileStub> files;
    for (int i = 0; i < 6000; ++i)
        files.append({ QStringLiteral("/p/%1.jpg").arg(i), "/p", 1000 + double(i), 1 });
    m_index->upsertFiles(files);
    const auto first = m_engine->run(QStringLiteral("jpg"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->images.size(), 5000);
    // The total is the capped number too, not the 6000 rows that match.
    EXPECT_EQ(first->total, 5000);
    EXPECT_FALSE(first->preservesOrder);
    // All images of one run share a folder ID, so the set holds one entry; the second run below
    // must get a different one.
    QSet<QUuid> folders;
    for (const ImageFile &image : first->images)
        folders.insert(image.folderID);
    EXPECT_EQ(folders.size(), 1);
    EXPECT_EQ(first->images.first().id, first->images.first().url);
    EXPECT_EQ(first->images.first().modificationDate.toSecsSinceEpoch(), 6999) << "newest first, stored time";
    const auto second = m_engine->run(QStringLiteral("jpg"));
    EXPECT_NE(second->images.first().folderID, first->images.first().folderID);
}

TEST_F(SearchEngineTest, TheModelNamesOnlyCamerasTheIndexKnows)
{
    // One camera is known, and e.jpg has none, so a result of one image shows that the camera
    // condition took part in the search.
    add({ { "d.jpg", "camera_model = 'Zeta 100'" }, { "e.jpg", "" } });
    const QString text = QStringLiteral("photos taken with zeta");
    const auto grammar = m_engine->run(text);
    ASSERT_TRUE(grammar);
    ModelSearchQuery answer;
    answer.cameraOrLens = QStringLiteral("Zeta");
    // A new model and session box are made for each call, so the second answer cannot be served by
    // a session that still holds the first.
    const auto reading = [](const ModelSearchQuery &answer) {
        return ModelReading { std::make_shared<ModelSessionBox>(std::make_shared<test::ScriptedLanguageModel>(answer)), {},
            {}, std::chrono::seconds(2) };
    };
    const auto model = m_engine->runWithModel(text, grammar->query, reading(answer));
    ASSERT_TRUE(model);
    // The answer says "Zeta" and the query holds "zeta": the name is lower-cased on its way from
    // the answer to the query.
    EXPECT_EQ(model->query.cameraOrLens, QStringLiteral("zeta"));
    ASSERT_EQ(model->images.size(), 1);
    EXPECT_EQ(model->images[0].name(), QStringLiteral("d.jpg"));

    answer.cameraOrLens = QStringLiteral("Omega");
    EXPECT_FALSE(m_engine->runWithModel(text, grammar->query, reading(answer)))
        << "a camera the index does not hold is dropped, and nothing else was understood";
}

// The print is a unit vector turned by the angle, in radians, within the first two dimensions,
// with zeros elsewhere. How far apart two prints lie therefore depends on their angles alone: 0
// and 0.01 lie about 0.01 apart, 0 and 1.5 about 1.36.
QByteArray printAt(double angle)
{
    QList<float> descriptor(qsizetype(featureprint::kDimension), 0.f);
    descriptor[0] = float(std::cos(angle));
    descriptor[1] = float(std::sin(angle));
    return featureprint::encode(descriptor);
}

TEST_F(SearchEngineTest, FindSimilarPutsTheImageFirstThenItsNearest)
{
    // One path is not in the index, the other is there without a feature print; both answer
    // NotAnalyzed.
    add({ { "plain.jpg", "" } });
    EXPECT_TRUE(std::holds_alternative<SearchEngine::NotAnalyzed>(m_engine->findSimilar(QStringLiteral("/p/none.jpg"))));
    EXPECT_TRUE(std::holds_alternative<SearchEngine::NotAnalyzed>(m_engine->findSimilar(QStringLiteral("/p/plain.jpg"))));

    QList<SearchFileStub> files;
    QList<std::pair<QString, SearchVisionRecord>> prints;
    // Names run from 000 to 500 and angles from 0 to 0.5 in steps of 0.001, so the distance
    // between two images grows with the difference of their numbers.
    for (int i = 0; i <= 500; ++i) {
        const QString path = QStringLiteral("/p/%1.jpg").arg(i, 3, 10, QChar(u'0'));
        files.append({ path, "/p", 1, 1 });
        SearchVisionRecord record;
        record.featurePrint = printAt(i * 0.001);
        prints.append({ path, record });
    }
    // With a single print stored, the image is analyzed but has nothing to be compared with, so
    // the outcome is NothingFound and not NotAnalyzed.
    m_index->upsertFiles({ files.first() });
    m_index->writeVisionResults({ prints.first() }, kSearchVisionVersion);
    EXPECT_TRUE(std::holds_alternative<SearchEngine::NothingFound>(m_engine->findSimilar(QStringLiteral("/p/000.jpg"))));

    m_index->upsertFiles(files);
    m_index->writeVisionResults(prints, kSearchVisionVersion);
    // The extra "./" must be resolved before the lookup, since the stored path is /p/250.jpg.
    const auto outcome = m_engine->findSimilar(QStringLiteral("/p/./250.jpg"));
    ASSERT_TRUE(std::holds_alternative<SearchResultSet>(outcome));
    const SearchResultSet &set = std::get<SearchResultSet>(outcome);
    // The image itself plus its 200 nearest. Around 250 these are 150 to 249 and 251 to 350, a
    // hundred on either side, which the loop below checks by name.
    ASSERT_EQ(set.images.size(), 201);
    EXPECT_EQ(set.total, 201);
    EXPECT_TRUE(set.preservesOrder);
    EXPECT_EQ(set.images[0].url, QStringLiteral("/p/250.jpg"));
    EXPECT_EQ(set.query.rawText, QStringLiteral("similar to 250.jpg"));
    // The raw text is just a title here; the query carries no search conditions.
    EXPECT_TRUE(set.query.isEmpty());
    QSet<QString> nearest;
    for (qsizetype i = 1; i < set.images.size(); ++i)
        nearest.insert(set.images[i].name());
    for (int i = 150; i <= 350; ++i) {
        if (i != 250) {
            EXPECT_TRUE(nearest.contains(QStringLiteral("%1.jpg").arg(i))) << i;
        }
    }
    // Both neighbours are 0.001 away from 250, so either may come first.
    EXPECT_TRUE(set.images[1].name() == "249.jpg" || set.images[1].name() == "251.jpg");
}

TEST_F(SearchEngineTest, FindSimilarLeavesOutPicturesThatDoNotLookAlike)
{
    // Twenty near-duplicates of the reference, then pictures that merely exist.
    QList<SearchFileStub> files;
    // The reference is at angle 0, its near-duplicates at 0.01 to 0.20, the others at 1.5 to 2.395
    // and the lone picture at 4.0, at least 1.6 from all the rest. The wide gaps keep the test
    // clear of the exact cut-off.
    QList<std::pair<QString, SearchVisionRecord>> prints;
    const auto addPrint = [&](const QString &name, double angle) {
        files.append({ "/p/" + name, "/p", 1, 1 });
        SearchVisionRecord record;
        record.featurePrint = printAt(angle);
        prints.append({ "/p/" + name, record });
    };
    addPrint(QStringLiteral("ref.jpg"), 0);
    for (int i = 1; i <= 20; ++i)
        addPrint(QStringLiteral("near%1.jpg").arg(i), i * 0.01);
    for (int i = 0; i < 180; ++i)
        addPrint(QStringLiteral("other%1.jpg").arg(i), 1.5 + i * 0.005);
    addPrint(QStringLiteral("alone.jpg"), 4.0);
    m_index->upsertFiles(files);
    m_index->writeVisionResults(prints, kSearchVisionVersion);

    const auto outcome = m_engine->findSimilar(QStringLiteral("/p/ref.jpg"));
    ASSERT_TRUE(std::holds_alternative<SearchResultSet>(outcome));
    const SearchResultSet &set = std::get<SearchResultSet>(outcome);
    // There are 201 pictures besides the reference, so a limit of 200 alone would fill up with the
    // others. Just 21 come back because distance cuts them off.
    ASSERT_EQ(set.images.size(), 21);
    EXPECT_EQ(set.total, 21);
    // The angles grow with the number, so near1 to near20 must come in exactly that order.
    for (qsizetype i = 1; i < set.images.size(); ++i)
        EXPECT_EQ(set.images[i].name(), QStringLiteral("near%1.jpg").arg(i));
    EXPECT_TRUE(std::holds_alternative<SearchEngine::NothingFound>(m_engine->findSimilar(QStringLiteral("/p/alone.jpg"))))
        << "a picture like no other has no similar ones";
}

} // namespace
} // namespace fq
