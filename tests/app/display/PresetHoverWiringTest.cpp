// The preset hover preview as the application wires it: the image it previews is the selection's,
// listed or not.
#include "../../window/RasterGridStandIn.h"

#include "app/ViewerWiring.h"
#include "browser/SelectionManager.h"
#include "commands/PresetHoverPreview.h"
#include "support/MainQueuePump.h"
#include "window/NewContentView.h"

#include <gtest/gtest.h>

namespace fq::presethover {
namespace {

// Answers no size, so nothing is rendered; remembers the images it was asked about.
class AskedSurface : public PresetHoverPreviewSurface
{
public:
    std::optional<int> hoverPreviewPixelSize(const QString &imageURL) override
    {
        asked << imageURL;
        return std::nullopt;
    }
    void prepareHoverPreview(const QString &) override { }
    void showHoverPreview(const QImage &, const QString &) override { }
    void endHoverPreview() override { }

    QStringList asked;
};

// A photo selected before (or without) its folder's listing, as an open request or a search
// result selects it, is the one the preview is made of.
TEST(PresetHoverWiring, AnUnlistedSelectedImageIsPreviewed)
{
    NewContentView::Services services;
    services.gridFactory = [](QWidget *parent) { return std::make_unique<test::RasterGridStandIn>(parent); };
    auto content = std::make_unique<NewContentView>(std::move(services));
    installViewerWiring(*content);
    const QString image = QStringLiteral("/nowhere/listed/IMG_0001.CR2");
    SelectionManager::shared().selectImage(image);
    ASSERT_FALSE(SelectionManager::shared().selectedImage()) << "not in any listing";

    auto surface = std::make_shared<AskedSurface>();
    PresetHoverPreviewCenter &center = PresetHoverPreviewCenter::shared();
    center.setFullscreen(surface);
    center.highlight(QStringLiteral("/nowhere/presets/Warm.fqpreset"));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return !surface->asked.isEmpty(); }));
    EXPECT_EQ(surface->asked.value(0), image);
    center.endHover();
    center.unregister(surface.get());
    SelectionManager::shared().selectImage(std::nullopt);
    content.reset();
}

} // namespace
} // namespace fq::presethover
