// The progressive image view: levels from the smallest to the largest, 0.1 s apart at least,
// missing levels skipped, and a load for an earlier image stopped once a newer one starts.
#include "viewers/ZoomableProgressiveImageView.h"

#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <QtCore/QMutex>

namespace fq {
namespace {

// Answers each request at once (on the caller's thread) with the sizes it has for the image.
class ZoomScriptedSource : public FullscreenLevelSource
{
public:
    std::optional<QImage> preloaded(const QString &, int) override { return std::nullopt; }
    void setPriorityImage(const std::optional<QString> &) override { }
    bool shouldBypassCache(const QString &) override { return false; }
    bool isLevelValid(const QString &, int) override { return false; }
    void requestLevel(const QString &imageURL, int pixels, std::function<void(std::optional<QImage>)> completion) override
    {
        requests.append({ imageURL, pixels });
        if (!available.contains(pixels)) {
            completion(std::nullopt);
            return;
        }
        QImage image(pixels, pixels / 2, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        completion(image);
    }
    void generateLevels(const QString &, const QList<int> &, std::function<void()> completion) override { completion(); }
    void applyRotation(const QString &, int, std::function<void(std::optional<int>, QString)>) override { }

    QList<int> available;
    QList<std::pair<QString, int>> requests;
};

class ZoomableProgressiveImageViewTest : public ::testing::Test
{
protected:
    void pump() { test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(30)); }
    void advance(int ms)
    {
        clock.advance(std::chrono::milliseconds(ms));
        pump();
    }
    ManualClock clock;
    std::shared_ptr<ZoomScriptedSource> source = std::make_shared<ZoomScriptedSource>();
};

TEST_F(ZoomableProgressiveImageViewTest, ShowsTheLevelsThatExistSmallestFirstAtLeastATenthApart)
{
    source->available = { 1024, 2048 };
    ZoomableProgressiveImageView view(source, {});
    view.resize(400, 300);
    view.setImageURL(QStringLiteral("/a.jpg"));
    // 256 and 512 cannot be had: the medium level shows first, and the large one waits.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.shownLevelCount() == 1; }));
    EXPECT_EQ(view.shownLevelSize(), QSize(1024, 512));
    EXPECT_EQ(source->requests.size(), 3);
    advance(99);
    EXPECT_EQ(view.shownLevelSize(), QSize(1024, 512));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.shownLevelCount() == 2; }));
    EXPECT_EQ(view.shownLevelSize(), QSize(2048, 1024));
    EXPECT_EQ(view.shownLevelCount(), 2);
    // After the large level, nothing more is asked.
    advance(500);
    EXPECT_EQ(source->requests.size(), 4);
}

TEST_F(ZoomableProgressiveImageViewTest, NoLevelsMeansFourRequestsAndAnUntouchedView)
{
    ZoomableProgressiveImageView view(source, {});
    view.setImageURL(QStringLiteral("/a.jpg"));
    pump();
    advance(1000);
    ASSERT_EQ(source->requests.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(source->requests[i].second, ZoomableProgressiveImageView::Coordinator::levelOrder[i]);
    EXPECT_EQ(view.shownLevelCount(), 0);
    EXPECT_TRUE(view.shownLevelSize().isEmpty());
}

TEST_F(ZoomableProgressiveImageViewTest, AnEarlierImagesLoadStopsWhenANewerOneStarts)
{
    source->available = { 256, 512, 1024, 2048 };
    ZoomableProgressiveImageView view(source, {});
    view.setImageURL(QStringLiteral("/a.jpg"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.shownLevelCount() == 1; }));
    EXPECT_EQ(view.shownLevelSize(), QSize(256, 128));
    view.setImageURL(QStringLiteral("/b.jpg"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.shownLevelCount() == 2; }));
    for (int shown = 3; shown <= 5; ++shown) {
        clock.advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.shownLevelCount() == shown; }));
    }
    advance(100);
    // /a.jpg was asked for its first level only; /b.jpg ran to the end.
    int forA = 0;
    for (const auto &[url, pixels] : source->requests)
        forA += url == QLatin1String("/a.jpg");
    EXPECT_EQ(forA, 1);
    EXPECT_EQ(source->requests.size(), 5);
    EXPECT_EQ(view.shownLevelSize(), QSize(2048, 1024));
    EXPECT_EQ(view.coordinator().currentURL(), QStringLiteral("/b.jpg"));
}

TEST_F(ZoomableProgressiveImageViewTest, DoubleClickRunsTheHostsAction)
{
    int clicks = 0;
    ZoomableProgressiveImageView view(source, [&] { ++clicks; });
    view.coordinator().handleDoubleClick();
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace fq
