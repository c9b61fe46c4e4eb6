// The library sync's proxies as the program renders them: a large picture is shrunk to 4096
// pixels and written as HEIC, a small one keeps its size, and a file that is no picture says why.
#include "../cache/CacheTestSupport.h"

#include "app/SyncRenderSources.h"
#include "cache/ImageIODecoder.h"
#include "cache/LevelWriter.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace fq {
namespace {

TEST(SyncRenderSourcesTest, ProxiesAreNeutralHeicFilesOfAtMost4096Pixels)
{
    test::CacheFolder folder;
    auto scheduler = ThumbnailScheduler::create(ThumbnailLevelSource::idle());
    SyncRenderSources sources(*folder.cache, *scheduler);

    QImage wide(4200, 60, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    const QString large = folder.writeJpeg(QStringLiteral("wide.jpg"), wide);
    const QString proxy = large + QStringLiteral(".proxy.heic");
    const auto rendered = sources.renderProxy(large, proxy);
    ASSERT_TRUE(std::holds_alternative<AssetRenderSources::ProxyRender>(rendered));
    EXPECT_EQ(std::get<AssetRenderSources::ProxyRender>(rendered).longEdge, 4096);
    EXPECT_GT(QFileInfo(proxy).size(), 0);

    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::darkRed);
    const QString little = folder.writeJpeg(QStringLiteral("small.jpg"), small);
    const auto kept = sources.renderProxy(little, little + QStringLiteral(".proxy.heic"));
    ASSERT_TRUE(std::holds_alternative<AssetRenderSources::ProxyRender>(kept));
    EXPECT_EQ(std::get<AssetRenderSources::ProxyRender>(kept).longEdge, 300);

    const QString notes = folder.writeText(QStringLiteral("notes.jpg"), QStringLiteral("Not a photograph.\n"));
    const auto refused = sources.renderProxy(notes, notes + QStringLiteral(".proxy.heic"));
    EXPECT_EQ(std::get<QString>(refused), QStringLiteral("decodifica fallita"));
    EXPECT_FALSE(sources.isSchedulerBusy());
}

// An HEIC file is its own proxy only while it fits: a larger one is shrunk like any other photo.
TEST(SyncRenderSourcesTest, AnHeicPhotoIsCopiedOnlyWhenItFitsTheProxy)
{
    test::CacheFolder folder;
    auto scheduler = ThumbnailScheduler::create(ThumbnailLevelSource::idle());
    SyncRenderSources sources(*folder.cache, *scheduler);
    const auto readAll = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    struct Case {
        const char *name;
        QSize size;
        qint64 longEdge;
        bool copied;
    };
    for (const Case &sample : { Case { "large.heic", QSize(4300, 120), 4096, false }, Case { "small.heic", QSize(320, 200), 320, true } }) {
        SCOPED_TRACE(sample.name);
        QImage picture(sample.size, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        const QString source = folder.path(QString::fromLatin1(sample.name));
        ASSERT_TRUE(LevelWriter::encode8Bit(source, picture, true).isEmpty());
        const QString proxy = source + QStringLiteral(".proxy.heic");
        const auto rendered = sources.renderProxy(source, proxy);
        ASSERT_TRUE(std::holds_alternative<AssetRenderSources::ProxyRender>(rendered));
        EXPECT_EQ(std::get<AssetRenderSources::ProxyRender>(rendered).longEdge, sample.longEdge);
        EXPECT_EQ(readAll(proxy) == readAll(source), sample.copied);
        EXPECT_LE(ImageIODecoder::decodeThumbnail(proxy, 8192).width(), 4096);
    }
}

// Vector documents go up as their first page drawn at the proxy's size; an EPS, which nothing here
// draws, says so instead of reaching the photo decoders.
TEST(SyncRenderSourcesTest, AVectorDocumentIsDrawnAndAnEpsSaysWhyNot)
{
    test::CacheFolder folder;
    auto scheduler = ThumbnailScheduler::create(ThumbnailLevelSource::idle());
    SyncRenderSources sources(*folder.cache, *scheduler);

    const QString pdf = folder.path(QStringLiteral("page.pdf"));
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A5));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 2), Qt::blue);
    }
    const QString svg = folder.writeText(QStringLiteral("mark.svg"),
        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\" viewBox=\"0 0 40 20\">"
                       "<rect width=\"40\" height=\"20\" fill=\"#00ff00\"/></svg>"));
    const QString eps = folder.writeText(QStringLiteral("logo.eps"), QStringLiteral("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"));

    struct Case {
        QString document;
        QSize shape; // which way the drawing lies
    };
    for (const Case &sample : { Case { pdf, QSize(2887, 4096) }, Case { svg, QSize(4096, 2048) } }) {
        SCOPED_TRACE(sample.document.toStdString());
        const QString proxy = sample.document + QStringLiteral(".proxy.heic");
        const auto rendered = sources.renderProxy(sample.document, proxy);
        ASSERT_TRUE(std::holds_alternative<AssetRenderSources::ProxyRender>(rendered)) << std::get<QString>(rendered).toStdString();
        EXPECT_EQ(std::get<AssetRenderSources::ProxyRender>(rendered).longEdge, 4096);
        EXPECT_FALSE(std::get<AssetRenderSources::ProxyRender>(rendered).isHDR);
        const QImage written = ImageIODecoder::decodeThumbnail(proxy, 8192);
        EXPECT_NEAR(written.width(), sample.shape.width(), 4);
        EXPECT_NEAR(written.height(), sample.shape.height(), 4);
    }
    const auto refused = sources.renderProxy(eps, eps + QStringLiteral(".proxy.heic"));
    ASSERT_TRUE(std::holds_alternative<QString>(refused));
    EXPECT_EQ(std::get<QString>(refused), QStringLiteral("documento vettoriale non rasterizzabile"));
}

// A copied HEIC tells its extended range by what the file holds: ten bits a sample are HDR, eight
// are not (the decoder's picture is eight bits either way).
TEST(SyncRenderSourcesTest, ACopiedHeicIsHDRWhenItHoldsMoreThanEightBits)
{
    test::CacheFolder folder;
    auto scheduler = ThumbnailScheduler::create(ThumbnailLevelSource::idle());
    SyncRenderSources sources(*folder.cache, *scheduler);
    QImage picture(320, 200, QImage::Format_RGBA64);
    picture.fill(Qt::darkGreen);
    const QString deep = folder.path(QStringLiteral("deep.heic"));
    ASSERT_TRUE(LevelWriter::encode10Bit(deep, picture).isEmpty());
    const QString plain = folder.path(QStringLiteral("plain.heic"));
    ASSERT_TRUE(LevelWriter::encode8Bit(plain, picture.convertToFormat(QImage::Format_RGB32), true).isEmpty());
    for (const auto &[source, hdr] : { std::pair { deep, true }, std::pair { plain, false } }) {
        SCOPED_TRACE(source.toStdString());
        const auto rendered = sources.renderProxy(source, source + QStringLiteral(".proxy.heic"));
        ASSERT_TRUE(std::holds_alternative<AssetRenderSources::ProxyRender>(rendered));
        EXPECT_EQ(std::get<AssetRenderSources::ProxyRender>(rendered).isHDR, hdr);
    }
    EXPECT_FALSE(ImageIODecoder::heifHasHDRContent(folder.writeText(QStringLiteral("fake.heic"), QStringLiteral("no box here"))));
}

// A photo turned in its sidecar: the cache's levels show it turned, but thumbnails travel as the
// file's pixels stand, so that the other computer turns them once, as the sidecar says.
TEST(SyncRenderSourcesTest, ALevelOfAPhotoTurnedInItsSidecarTravelsUnturned)
{
    test::CacheFolder folder;
    auto scheduler = ThumbnailScheduler::create(ThumbnailLevelSource::idle());
    SyncRenderSources sources(*folder.cache, *scheduler);
    // Stored red along its left side; the sidecar turns it a quarter clockwise, red on top.
    QImage stored(120, 80, QImage::Format_RGB32);
    stored.fill(Qt::darkGray);
    for (int y = 0; y < stored.height(); ++y) {
        for (int x = 0; x < 30; ++x)
            stored.setPixel(x, y, qRgb(255, 0, 0));
    }
    const QString photo = folder.writeJpeg(QStringLiteral("turned.jpg"), stored);
    const QString plain = folder.writeJpeg(QStringLiteral("plain.jpg"), stored);
    folder.writeText(QStringLiteral("turned.xmp"),
        QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                       "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"6\"/>"
                       "</rdf:RDF></x:xmpmeta>"));
    EXPECT_TRUE(sources.levelCarriesATurn(photo));
    EXPECT_FALSE(sources.levelCarriesATurn(plain));

    const QImage upright = stored.transformed(QTransform().rotate(90));
    const QString level = folder.path(QStringLiteral("level.heic"));
    ASSERT_TRUE(LevelWriter::encode8Bit(level, upright, true).isEmpty());
    const QString staged = folder.path(QStringLiteral("thumb.heic"));
    ASSERT_TRUE(sources.writeLevelWithoutTurn(photo, level, staged));
    const QImage sent = ImageIODecoder::decodeThumbnail(staged, 4096);
    ASSERT_EQ(sent.size(), stored.size());
    EXPECT_GT(qRed(sent.pixel(5, sent.height() / 2)), 200) << "red on the left again";
    EXPECT_LT(qRed(sent.pixel(sent.width() - 5, sent.height() / 2)), 150);
}

// The upload's 512 level comes for every photo, also for a small unedited one that the grid shows
// from its own file (no level of its own unless asked).
TEST(SyncRenderSourcesTest, EveryPhotoGetsTheLevelItsRecordUploads)
{
    const struct {
        const char *name;
        bool smallFilesSkipTheCache;
    } cases[] = {
        { "shown-from-its-file.jpg", true },
        { "cached.jpg", false },
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        test::CacheFolder folder;
        if (each.smallFilesSkipTheCache)
            Defaults::shared().remove(QStringLiteral("TWCacheMinBytes"));
        auto scheduler = ThumbnailScheduler::create(ThumbnailLevelSource::idle());
        SyncRenderSources sources(*folder.cache, *scheduler);
        const QString photo = folder.writeJpeg(QString::fromLatin1(each.name), test::patternImage(480, 360));
        ASSERT_EQ(folder.cache->shouldBypassCache(photo), each.smallFilesSkipTheCache);

        std::mutex lock;
        std::condition_variable arrived;
        std::optional<std::optional<QString>> answer;
        sources.requestThumbnail(photo, [&](std::optional<QString> level) {
            std::lock_guard guard(lock);
            answer = std::move(level);
            arrived.notify_all();
        });
        std::unique_lock wait(lock);
        ASSERT_TRUE(arrived.wait_for(wait, std::chrono::seconds(60), [&] { return answer.has_value(); })) << "the cache answered";
        ASSERT_TRUE(answer->has_value()) << "a level file";
        const QImage level = ImageIODecoder::decodeThumbnail(**answer, 4096);
        EXPECT_FALSE(level.isNull());
        EXPECT_LE(qMax(level.width(), level.height()), 512);
        EXPECT_EQ(sources.validLevelURLs(photo).value(512), **answer) << "and it stays for the next upload";
    }
}

} // namespace
} // namespace fq
