// The full-screen viewer's loading over the application's level source: a file that is no picture
// ends on the level cache's placeholder tile instead of "Loading...".
#include "../cache/CacheTestSupport.h"

#include "app/CachedLevelSource.h"
#include "support/MainQueuePump.h"
#include "thumbnails/TexturePreloader.h"
#include "viewers/FullscreenLoader.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(CachedLevelSourceTest, AFileThatIsNoPictureShowsThePlaceholder)
{
    test::CacheFolder folder;
    // Small files are read from themselves, as the program does by default.
    Defaults::shared().remove(QStringLiteral("TWCacheMinBytes"));
    const QString notes = folder.writeText(QStringLiteral("notes.jpg"), QStringLiteral("Not a photograph.\n"));
    TexturePreloader preloader(ThumbnailLevelSource::idle());
    auto source = std::make_shared<CachedLevelSource>(*folder.cache, preloader);

    QStringList labels;
    QList<QSize> sizes;
    FullscreenLoader loader(
        source,
        [&](const QImage &image, const QString &label) {
            labels << label;
            sizes << image.size();
        },
        [&](const QString &status) { labels << status; });
    loader.loadImage(notes);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return labels.size() == 2; }));
    EXPECT_EQ(labels, (QStringList { QStringLiteral("Loading..."), FullscreenLoader::unreadableLabel }));
    EXPECT_EQ(sizes, QList<QSize> { QSize(512, 512) });
    EXPECT_TRUE(folder.cache->isKnownUndecodable(notes));
}

} // namespace
} // namespace fq
