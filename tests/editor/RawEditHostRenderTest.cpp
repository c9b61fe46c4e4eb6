// The plug-in render a host answers: called on a worker with the view, which lives until the host
// has rendered, and answered "Camera Raw host went away" once the view or the host is gone.
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace fq::hostrender {
namespace {

struct RenderingHost : FQCameraRawHost {
    bool answersRenderOFX() const override { return true; }
    std::optional<QString> editViewRenderOFX(FQRawEditView &view, const QString &, std::vector<float> &frame, int32_t,
        int32_t, const QVariantMap &) override
    {
        entered.set_value();
        release.wait();
        seenURL = view.url(); // the view the block was made for, still whole
        frame.assign(frame.size(), 0.5f);
        ended = true;
        return std::nullopt;
    }

    std::promise<void> entered;
    std::shared_future<void> release;
    QString seenURL;
    std::atomic<bool> ended { false };
};

TEST(RawEditHostRenderTest, ClosingTheViewWaitsForTheHostsRender)
{
    test::ViewFixture f;
    f.makeDecoded();
    auto host = std::make_shared<RenderingHost>();
    f.view->setHost(host);
    const FQOFXRenderBlock block = f.view->fqHostOFXRenderBlock();
    std::promise<void> release;
    host->release = release.get_future().share();
    std::future<void> entered = host->entered.get_future();

    std::vector<float> frame(4, 0.f);
    std::optional<QString> answer = QStringLiteral("not called");
    std::thread worker([&] { answer = block(QStringLiteral("com.example.blur"), frame, 1, 1, {}); });
    entered.wait();
    // The render is let go a moment after the view starts to close.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
    });
    f.view.reset();
    EXPECT_TRUE(host->ended) << "the view ended before the render that was handed it";
    worker.join();
    releaser.join();
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(host->seenURL, QStringLiteral("/photos/a.dng"));
    EXPECT_EQ(frame, std::vector<float>(4, 0.5f));

    EXPECT_EQ(block(QStringLiteral("com.example.blur"), frame, 1, 1, {}), QStringLiteral("Camera Raw host went away"));
}

} // namespace
} // namespace fq::hostrender
