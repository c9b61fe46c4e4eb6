// The indexer's pump on real files: the metadata pass over generated JPEGs and sidecars, the
// analysis rounds over a fake analyser, and the observers that reset rows.
#include "search/SearchIndexer.h"

#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "search/SearchImageAnalyzer.h"
#include "search/SearchIndex.h"

#include "SearchTestDatabase.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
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
            items.append(BrowserItem::image(ImageFile::make(path, QUuid(), QFileInfo(path).lastModified(), qint64(1))));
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
