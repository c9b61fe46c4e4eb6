// The indexer's pump on real files: the metadata pass over generated JPEGs and sidecars, the
// analysis rounds over a fake analyser, and the observers that reset rows.
#include "search/SearchIndexer.h"

#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "search/SearchImageAnalyzer.h"
#include "search/SearchIndex.h"
#include "search/SearchWords.h"

#include "SearchTestDatabase.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <mutex>

namespace fq {
namespace {

class FakeAnalyzer : public SearchImageAnalyzer
{
public:
    std::optional<SearchVisionRecord> analyze(const QImage &thumbnail) override
    {
        ++calls;
        if (thumbnail.width() == 13)
            return std::nullopt; // fails
        SearchVisionRecord record;
        record.tags = { { QStringLiteral("sandy beach"), 0.9 }, { QStringLiteral("sea"), 0.4 } };
        record.ocrText = QStringLiteral("HELLO");
        record.faceCount = 1;
        record.featurePrint = QByteArray("print");
        return record;
    }
    bool classifiesImages() const override { return true; }
    std::optional<float> printDistance(const QByteArray &, const QByteArray &) const override { return 0.f; }
    std::atomic<int> calls = 0;
};

class SearchIndexerPumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_index = std::make_unique<SearchIndex>(m_dir.filePath(QStringLiteral("search.sqlite")));
        m_indexer = std::make_unique<SearchIndexer>(m_index.get());
        m_photos = m_dir.filePath(QStringLiteral("Photos"));
        QDir().mkpath(m_photos);
    }
    void TearDown() override
    {
        m_indexer.reset();
        m_index.reset();
    }
    SearchIndexer::Environment environment()
    {
        SearchIndexer::Environment e;
        e.sleep = [this](double seconds) {
            const std::lock_guard guard(m_lock);
            m_sleeps.append(seconds);
        };
        e.analyzer = m_analyzer;
        return e;
    }
    QString jpeg(const QString &name, QSize size, int orientation = 1)
    {
        const QString path = m_photos + u'/' + name;
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path, "JPEG"));
        if (orientation != 1) {
            auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
            file->readMetadata();
            file->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
            file->exifData()["Exif.Image.Model"] = "Test Camera";
            file->writeMetadata();
        }
        return path;
    }
    void ingest(const QStringList &paths)
    {
        QList<BrowserItem> items;
        for (const QString &path : paths)
            items.append(BrowserItem::image(ImageFile::make(path, QUuid(), QFileInfo(path).lastModified(), QFileInfo(path).size())));
        m_indexer->ingestFolder(m_photos, items);
        m_indexer->flushForTesting();
        m_indexer->waitForPumpForTesting();
    }
    QList<double> sleeps()
    {
        const std::lock_guard guard(m_lock);
        return m_sleeps;
    }

    QTemporaryDir m_dir;
    QString m_photos;
    std::shared_ptr<FakeAnalyzer> m_analyzer = std::make_shared<FakeAnalyzer>();
    std::unique_ptr<SearchIndex> m_index;
    std::unique_ptr<SearchIndexer> m_indexer;
    std::mutex m_lock;
    QList<double> m_sleeps;
};

TEST_F(SearchIndexerPumpTest, TheMetadataPassReadsFilesAndSidecars)
{
    m_indexer->setEnvironment(environment());
    const QString turned = jpeg(QStringLiteral("turned.jpg"), QSize(40, 20), 6);
    const QString plain = jpeg(QStringLiteral("plain.jpg"), QSize(30, 10));
    const QString broken = m_photos + QStringLiteral("/broken.jpg");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        QFile sidecar(m_photos + QStringLiteral("/plain.xmp"));
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
        sidecar.write(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmp:Rating="3" xmp:Label="Green">
<dc:subject><rdf:Bag><rdf:li>Sea</rdf:li><rdf:li> sea </rdf:li><rdf:li></rdf:li><rdf:li>Sun</rdf:li></rdf:Bag></dc:subject>
</rdf:Description></rdf:RDF></x:xmpmeta>)");
    }
    ingest({ turned, plain, broken });

    const auto t = m_index->indexedImage(turned);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->stages & SearchStage::metadata, SearchStage::metadata);
    EXPECT_EQ(t->orientation, 6);
    EXPECT_EQ(t->width, 20) << "a quarter turn swaps the size";
    EXPECT_EQ(t->height, 40);
    EXPECT_EQ(t->cameraModel, "Test Camera");
    EXPECT_EQ(t->sidecarMTime, 0);
    EXPECT_EQ(t->fileMTime, QFileInfo(turned).lastModified().toMSecsSinceEpoch() / 1000.0)
        << "the listing's time, so the next listing resets nothing";
    const auto p = m_index->indexedImage(plain);
    EXPECT_EQ(p->keywordsText, "Sea · Sun");
    EXPECT_EQ(p->rating, 3);
    EXPECT_EQ(p->label, "Green");
    EXPECT_GT(p->sidecarMTime, 0);
    EXPECT_EQ(p->width, 30);
    EXPECT_EQ(m_index->indexedImage(broken)->error, "metadata unreadable");
    // Three files at 50 a second take at least 0.06 s; then an empty analysis round (no thumbnails
    // here), which puts the two readable files aside.
    EXPECT_NEAR(sleeps().value(0), 0.06, 0.06);
    EXPECT_EQ(m_index->nextVisionBatch({}, 8, 1, QDateTime::currentSecsSinceEpoch() - 600.0).size(), 0);
    EXPECT_EQ(m_analyzer->calls, 0);
    EXPECT_FALSE(m_indexer->isPumpRunning());

    // A listing with the same times resets nothing.
    ingest({ turned, plain });
    EXPECT_EQ(m_index->indexedImage(turned)->stages & SearchStage::metadata, SearchStage::metadata);
}

// The grammar keeps the cameras and lenses it knows for a minute; every change of the rows they
// come from makes it read them again at its next query.
TEST_F(SearchIndexerPumpTest, NewCamerasReachTheGrammarAfterEveryChangeOfTheRows)
{
    int reads = 0;
    EquipmentNames names([&](const QString &column) {
        ++reads;
        return m_index->distinctValues(column);
    });
    m_indexer = std::make_unique<SearchIndexer>(m_index.get(), &names);
    m_indexer->setEnvironment(environment());
    m_indexer->setCatalogRebuilder([] { });
    const QString camera = jpeg(QStringLiteral("camera.jpg"), QSize(20, 20), 6);
    ingest({ camera });
    ASSERT_EQ(names.names(), QStringList { QStringLiteral("test camera") });
    const auto readAgain = [&] {
        const int before = reads;
        names.names();
        return reads > before;
    };
    EXPECT_FALSE(readAgain()) << "kept while nothing changed";

    m_indexer->reconcileCatalog({ ImageFile::make(camera, QUuid(), QFileInfo(camera).lastModified(), qint64(1)) }, { m_photos });
    m_indexer->flushForTesting();
    EXPECT_TRUE(readAgain()) << "after a reconciliation";
    EXPECT_FALSE(readAgain());

    m_indexer->rebuildIndex();
    m_indexer->flushForTesting();
    EXPECT_TRUE(readAgain()) << "after Rebuild Index";

    // Every 500 files of the metadata pass (unreadable ones count too).
    ingest({ camera });
    // The rebuild's reset and the pass after it take their turns on the indexer's queues.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return names.names() == QStringList { QStringLiteral("test camera") }; }));
    ASSERT_FALSE(readAgain());
    QStringList many { camera };
    for (int i = 0; i < SearchIndexer::kFilesBeforePause; ++i) {
        many.append(m_photos + QStringLiteral("/junk%1.jpg").arg(i));
        QFile file(many.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    ingest(many);
    EXPECT_TRUE(readAgain()) << "after 500 files of the metadata pass";
    m_indexer.reset(); // before the names it tells
}

TEST_F(SearchIndexerPumpTest, AnalysisRoundsStoreResultsAndEmptyRoundsEndThePump)
{
    SearchIndexer::Environment e = environment();
    const auto noted = std::make_shared<QStringList>();
    e.visionThumbnail = [](const QString &path) {
        if (path.contains(u"none"))
            return QImage();
        return QImage(path.contains(u"fails") ? 13 : 64, 64, QImage::Format_RGB32);
    };
    e.searchFieldsChanged = [noted](const QStringList &paths) { *noted += paths; };
    m_indexer->setEnvironment(e);
    m_index->upsertFiles({ { "/p/a.jpg", "/p", 1, 1 }, { "/p/fails.jpg", "/p", 1, 1 }, { "/p/none.jpg", "/p", 1, 1 } });
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 1");
    }
    m_indexer->kickPump();
    m_indexer->waitForPumpForTesting();
    const auto a = m_index->indexedImage("/p/a.jpg");
    EXPECT_EQ(a->stages, 7);
    EXPECT_EQ(a->visionText, "sandy beach sandy beach sea") ;
    EXPECT_EQ(a->ocrText, "HELLO");
    EXPECT_EQ(m_index->indexedImage("/p/fails.jpg")->visionError, "vision failed");
    EXPECT_TRUE(m_index->indexedImage("/p/none.jpg")->visionAt) << "tried, put aside";
    EXPECT_FALSE(m_index->indexedImage("/p/none.jpg")->visionError);
    EXPECT_EQ(m_analyzer->calls, 2);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return *noted == QStringList { "/p/a.jpg" }; })) << "library sync hears";
    // One analysed image paces the round to 0.25 s, the analysis's own time included (on a
    // loaded machine that may be all of it, and then no pause is made).
    if (!sleeps().isEmpty()) {
        EXPECT_GT(sleeps().value(0), 0.0);
        EXPECT_LE(sleeps().value(0), 0.25);
    }

    // Library sync: this computer's results go out; another's come in, unless local ones exist.
    const auto fields = m_indexer->makeAssetSearchFields("/p/a.jpg", "desk");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->tags, (QStringList { "sandy beach", "sea" }));
    EXPECT_EQ(fields->visionDevice, "desk");
    EXPECT_EQ(m_indexer->applyRemoteVisionFields(
                  { { "/p/a.jpg", *fields }, { "/p/none.jpg", TWAssetSearchFields({ "x", "y" }, { 0.5 }, "", 0, 1, "") } }),
        1);
    EXPECT_EQ(m_index->indexedImage("/p/none.jpg")->visionDevice, "another device");
    EXPECT_FALSE(m_indexer->makeAssetSearchFields("/p/none.jpg", "desk")) << "not sent on";

    // A file of a disk that is not mounted makes its disk's rows unavailable.
    m_index->upsertFiles({ { "/media/nobody/Gone/x.jpg", "/media/nobody/Gone", 1, 1 } });
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 1 WHERE path LIKE '/media/%'");
    }
    m_indexer->kickPump();
    m_indexer->waitForPumpForTesting();
    EXPECT_FALSE(m_index->indexedImage("/media/nobody/Gone/x.jpg")->available);

    // Rounds cut short before every image (the user is busy each time the round asks) analyse
    // nothing: twenty of them, each resting 2 s, end the pump.
    m_index->upsertFiles({ { "/p/new.jpg", "/p", 1, 1 } });
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 1 WHERE path = '/p/new.jpg'");
    }
    std::atomic<int> asked = 0;
    e.backoff = [&asked] { return std::pair { 0.75, ++asked % 2 == 1 }; };
    m_indexer->setEnvironment(e);
    const qsizetype before = sleeps().size();
    m_indexer->kickPump();
    m_indexer->waitForPumpForTesting();
    const QList<double> rests = sleeps().mid(before);
    EXPECT_EQ(rests.count(2.0), 20);
    EXPECT_EQ(m_index->indexedImage("/p/new.jpg")->stages, 1) << "still waiting";
}

// A sidecar another program saves while the pump ends its last round is read: the pump, kicked
// while it runs, goes round again rather than end with the change unread.
TEST_F(SearchIndexerPumpTest, AChangeNotedAsThePumpEndsIsRead)
{
    SearchIndexer::Environment e = environment();
    const QString photo = jpeg(QStringLiteral("photo.jpg"), QSize(30, 10));
    m_index->upsertFiles({ { photo, m_photos, 1, 1 } });
    const QString sidecar = photo + QStringLiteral(".xmp");
    {
        QFile file(sidecar);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:subject><rdf:Bag><rdf:li>Torcello</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>)");
    }
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 1"); // its metadata read before the sidecar came
    }
    // Each analysis round is cut short (the user is busy whenever it asks); the sidecar's change
    // is noted during the rest that ends the last of them.
    std::atomic<int> asked = 0;
    e.backoff = [&asked] { return std::pair { 0.75, ++asked % 2 == 1 }; };
    int rests = 0;
    e.sleep = [&](double seconds) {
        if (seconds == SearchIndexer::kEmptyRoundSleep && ++rests == SearchIndexer::kMaximumEmptyRounds) {
            m_index->resetStages(photo, /*full=*/false);
            m_indexer->kickPump();
        }
    };
    m_indexer->setEnvironment(e);
    m_indexer->kickPump();
    m_indexer->waitForPumpForTesting();
    EXPECT_GE(rests, SearchIndexer::kMaximumEmptyRounds);
    EXPECT_EQ(m_index->indexedImage(photo)->keywordsText, QStringLiteral("Torcello"));
}

// Another program saves a sidecar while an analysis round is under way (each analysis takes
// seconds on a busy computer): the round stops at its next image, and the keyword is read before
// the rest of the round is analysed.
TEST_F(SearchIndexerPumpTest, ASidecarSavedDuringAnAnalysisRoundIsReadBeforeTheRoundGoesOn)
{
    SearchIndexer::Environment e = environment();
    QStringList photos;
    for (int i = 0; i < 3; ++i)
        photos.append(jpeg(QStringLiteral("photo%1.jpg").arg(i), QSize(30, 10)));
    const QString saved = photos.at(2);
    for (const QString &photo : std::as_const(photos))
        m_index->upsertFiles({ { photo, m_photos, 1, 1 } });
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 1"); // metadata read, nothing analysed
    }
    QStringList keywordsWhenAnalysed;
    e.visionThumbnail = [&](const QString &) {
        if (keywordsWhenAnalysed.isEmpty()) {
            QFile sidecar(saved + QStringLiteral(".xmp"));
            EXPECT_TRUE(sidecar.open(QIODevice::WriteOnly));
            sidecar.write(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:subject><rdf:Bag><rdf:li>Torcello</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>)");
            sidecar.close();
            m_indexer->fileChanged(sidecar.fileName());
            m_indexer->flushForTesting();
        }
        keywordsWhenAnalysed.append(m_index->indexedImage(saved)->keywordsText);
        return QImage(64, 64, QImage::Format_RGB32);
    };
    m_indexer->setEnvironment(e);
    m_indexer->kickPump();
    m_indexer->waitForPumpForTesting();
    ASSERT_EQ(keywordsWhenAnalysed.size(), 3);
    EXPECT_EQ(keywordsWhenAnalysed.value(1), QStringLiteral("Torcello")) << "read before the second analysis";
    EXPECT_EQ(m_analyzer->calls, 3) << "the round went on after it";
    EXPECT_EQ(m_index->indexedImage(saved)->stages, 7);
}

// Another program writes, changes or removes a sidecar while the program is not watching it (or
// not running): the next listing of the folder reads the metadata again, the analysis stays.
TEST_F(SearchIndexerPumpTest, AListingRereadsASidecarAnotherProgramWrote)
{
    m_indexer->setEnvironment(environment());
    const QString photo = jpeg(QStringLiteral("photo.jpg"), QSize(30, 10));
    ingest({ photo });
    ASSERT_EQ(m_index->indexedImage(photo)->keywordsText, QString());
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 7, ocr_text = 'OPEN'");
    }
    const QString sidecar = photo + QStringLiteral(".xmp");
    const auto writeSidecar = [](const QString &path, const char *keyword, int secondsAhead = 0) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:subject><rdf:Bag><rdf:li>)")
            + keyword + "</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>");
        // Its time as another program leaves it, apart from the last one whatever the clock's grain.
        file.setFileTime(QDateTime::currentDateTime().addSecs(secondsAhead), QFileDevice::FileModificationTime);
    };
    writeSidecar(sidecar, "Venezia");
    ingest({ photo });
    auto row = m_index->indexedImage(photo);
    EXPECT_EQ(row->keywordsText, QStringLiteral("Venezia"));
    EXPECT_EQ(row->ocrText, QStringLiteral("OPEN")) << "the analysis stays";
    EXPECT_EQ(row->stages & SearchStage::ocr, SearchStage::ocr);

    writeSidecar(sidecar, "Murano", 5);
    ingest({ photo });
    EXPECT_EQ(m_index->indexedImage(photo)->keywordsText, QStringLiteral("Murano"));
    QFile::remove(sidecar);
    ingest({ photo });
    EXPECT_EQ(m_index->indexedImage(photo)->keywordsText, QString());

    // An unreadable file with a sidecar is not read again at every listing.
    const QString broken = m_photos + QStringLiteral("/broken.jpg");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    writeSidecar(broken + QStringLiteral(".xmp"), "x");
    ingest({ photo, broken });
    const auto failed = m_index->indexedImage(broken);
    ASSERT_EQ(failed->error, QStringLiteral("metadata unreadable"));
    const auto failedAt = failed->indexedAt;
    ingest({ photo, broken });
    EXPECT_EQ(m_index->indexedImage(broken)->indexedAt, failedAt);
}

// A photo renamed outside the program keeps what was read in it; one whose thumbnail comes only
// after its analysis was put aside is analysed as soon as the thumbnail is made.
TEST_F(SearchIndexerPumpTest, ARenamedPhotoKeepsItsAnalysisAndANewThumbnailWakesThePump)
{
    SearchIndexer::Environment e = environment();
    const auto thumbnails = std::make_shared<std::atomic<bool>>(false);
    e.visionThumbnail = [thumbnails](const QString &) {
        return *thumbnails ? QImage(64, 64, QImage::Format_RGB32) : QImage();
    };
    m_indexer->setEnvironment(e);
    m_indexer->start();
    const QString before = jpeg(QStringLiteral("sign.jpg"), QSize(30, 10));
    const QString other = jpeg(QStringLiteral("other.jpg"), QSize(31, 10));
    ingest({ before, other });
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 7, ocr_text = 'CHIUSO', face_count = 2, vision_version = 1");
    }
    const QString after = m_photos + QStringLiteral("/renamed.jpg");
    ASSERT_TRUE(QFile::rename(before, after));
    const int analysed = m_analyzer->calls;
    ingest({ after, other });
    EXPECT_FALSE(m_index->indexedImage(before));
    const auto moved = m_index->indexedImage(after);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->ocrText, QStringLiteral("CHIUSO"));
    EXPECT_EQ(moved->faceCount, 2);
    EXPECT_EQ(moved->stages, 7);
    EXPECT_EQ(m_analyzer->calls, analysed) << "nothing analysed again";

    // A different photo under a new name starts afresh; without a thumbnail it is put aside, and
    // the pump ends after its empty rounds.
    const QString fresh = jpeg(QStringLiteral("fresh.jpg"), QSize(50, 10));
    ingest({ after, other, fresh });
    ASSERT_EQ(m_index->indexedImage(fresh)->stages, SearchStage::metadata);
    EXPECT_TRUE(m_index->indexedImage(fresh)->visionAt) << "put aside";
    EXPECT_FALSE(m_indexer->isPumpRunning());
    *thumbnails = true;
    NotificationCenter::defaultCenter().post(
        QString(notification::ThumbnailReady), nullptr, { { QString(userInfoKey::imageURL), fresh } });
    m_indexer->flushForTesting();
    m_indexer->waitForPumpForTesting();
    EXPECT_EQ(m_index->indexedImage(fresh)->stages, 7) << "analysed once its thumbnail exists";
    EXPECT_EQ(m_index->indexedImage(fresh)->ocrText, QStringLiteral("HELLO"));
}

// Two photos with the same time and size that both changed names cannot be told apart: neither
// takes the other's results.
TEST_F(SearchIndexerPumpTest, RenamesThatCannotBeToldApartStartAfresh)
{
    // Rows hold the size their metadata was read with; a listing gives its own.
    const auto listed = [](const char *path, double mtime, qint64 size) {
        SearchFileStub stub { QString::fromUtf8(path), QStringLiteral("/p"), mtime, 0 };
        stub.listedSize = size;
        return stub;
    };
    m_index->upsertFiles({ { "/p/a.jpg", "/p", 100, 5000 }, { "/p/b.jpg", "/p", 100, 5000 }, { "/p/c.jpg", "/p", 200, 6000 } });
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 7, ocr_text = name");
    }
    EXPECT_EQ(m_index->removeVanished(QStringLiteral("/p"),
                  { listed("/p/x.jpg", 100, 5000), listed("/p/y.jpg", 100, 5000), listed("/p/z.jpg", 200, 6001) }),
        3);
    for (const char *path : { "/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/x.jpg", "/p/y.jpg", "/p/z.jpg" })
        EXPECT_FALSE(m_index->indexedImage(QString::fromUtf8(path))) << path;

    // The catalog follows a photo moved to another folder.
    m_index->reconcile({ { "/p/d.jpg", "/p", 300, 7000 } }, {});
    {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 7, ocr_text = 'EXIT'");
    }
    m_index->reconcile({ listed("/q/Sub/d2.jpg", 300, 7000) }, {});
    EXPECT_FALSE(m_index->indexedImage(QStringLiteral("/p/d.jpg")));
    ASSERT_TRUE(m_index->indexedImage(QStringLiteral("/q/Sub/d2.jpg")));
    EXPECT_EQ(m_index->indexedImage(QStringLiteral("/q/Sub/d2.jpg"))->ocrText, QStringLiteral("EXIT"));
    EXPECT_EQ(m_index->indexedImage(QStringLiteral("/q/Sub/d2.jpg"))->name, QStringLiteral("d2.jpg"));
}

TEST_F(SearchIndexerPumpTest, ChangedFilesRenamesAndEditsResetTheirRows)
{
    m_indexer->setEnvironment(environment());
    Defaults::shared().setValue(QStringLiteral("TWSearchIndexingEnabled"), false); // no pump here
    const auto touch = [&](const char *name) {
        QFile file(m_photos + u'/' + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    for (const char *name : { "a.jpg", "b.jpg", "c.jpg", "d.jpg", "d.nef", "e.jpg" })
        touch(name);
    QList<SearchFileStub> stubs;
    for (const char *name : { "a.jpg", "b.jpg", "c.jpg", "d.jpg", "d.nef", "e.jpg", "gone.jpg" })
        stubs.append({ m_photos + u'/' + QString::fromUtf8(name), m_photos, 1, 1 });
    m_index->upsertFiles(stubs);
    const auto reset = [&] {
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        raw.execute("UPDATE images SET stages = 7, vision_text = 'dog'");
        raw.execute("INSERT OR IGNORE INTO tags (image_id, label) SELECT id, 'dog' FROM images");
    };
    const auto stages = [&](const char *name) {
        m_indexer->flushForTesting();
        return m_index->indexedImage(m_photos + u'/' + QString::fromUtf8(name))->stages;
    };
    reset();
    // Each sidecar reaches the images that read it, whatever other applications named it.
    const struct {
        const char *sidecar;
        QList<const char *> images;
    } sidecars[] = {
        { "a.jpg.xmp", { "a.jpg" } },
        { "b.xmp", { "b.jpg" } },
        { "c.XMP", { "c.jpg" } },
        // Beside a raw of its name a JPEG reads the sidecar named with its whole name.
        { "d.xmp", { "d.nef" } },
        { "d.jpg.xmp", { "d.jpg" } },
        { "none.xmp", {} },
    };
    for (const auto &c : sidecars) {
        touch(c.sidecar);
        m_indexer->fileChanged(m_photos + u'/' + QString::fromUtf8(c.sidecar));
        for (const char *name : { "a.jpg", "b.jpg", "c.jpg", "d.jpg", "d.nef", "e.jpg" })
            EXPECT_EQ(stages(name), c.images.contains(name) ? 6 : 7) << c.sidecar << " " << name;
        reset();
    }
    m_indexer->fileChanged(m_photos + QStringLiteral("/b.jpg"));
    EXPECT_EQ(stages("b.jpg"), 0);
    EXPECT_TRUE(m_index->tags(m_index->indexedImage(m_photos + QStringLiteral("/b.jpg"))->id).isEmpty());
    // A file deleted behind the program's back leaves the results.
    m_indexer->fileChanged(m_photos + QStringLiteral("/gone.jpg"));
    EXPECT_FALSE(m_index->indexedImage(m_photos + QStringLiteral("/gone.jpg")));

    m_index->upsertFiles({ { "/p/a.jpg", "/p", 1, 1 }, { "/p/b.jpg", "/p", 1, 1 } });
    m_indexer->start();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    reset();
    center.post(QString(notification::XMPRatingChanged), nullptr, { { QString(userInfoKey::imageURL), "/p/b.jpg" } });
    m_indexer->flushForTesting();
    EXPECT_EQ(m_index->indexedImage("/p/b.jpg")->stages, 6);
    center.post(QString(notification::ImageFileRenamed), nullptr, { { QString(userInfoKey::oldURL), "/p/a.jpg" } });
    EXPECT_TRUE(m_index->indexedImage("/p/a.jpg")) << "half a rename changes nothing";
    center.post(QString(notification::ImageFileRenamed), nullptr,
        { { QString(userInfoKey::oldURL), "/p/a.jpg" }, { QString(userInfoKey::newURL), "/p/c.jpg" } });
    const auto moved = m_index->indexedImage("/p/c.jpg");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->stages, 7);
    EXPECT_EQ(m_index->tags(moved->id).size(), 1);
}

} // namespace
} // namespace fq
