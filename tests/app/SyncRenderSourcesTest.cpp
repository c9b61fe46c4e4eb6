// The library sync's proxies as the program renders them: a large picture is shrunk to 4096
// pixels and written as HEIC, a small one keeps its size, and a file that is no picture says why.
#include "../cache/CacheTestSupport.h"

#include "app/SyncRenderSources.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <QtCore/QFileInfo>
#include <QtGui/QImage>

#include <gtest/gtest.h>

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

} // namespace
} // namespace fq
