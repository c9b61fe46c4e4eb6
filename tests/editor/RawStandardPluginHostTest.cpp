// The program's plug-in host under the editor view, with the test effects bundle installed in a
// temporary root: choosing the gain effect begins its live instance in the OpenFX host, the bake
// renders through it, and another choice ends it.
#include "EditorTestSupport.h"
#include "PluginFixtures.h"

#include "ofx/FQOFXHost.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

float centreRed(const FQImage &image)
{
    const uint16_t *row = image->row(image->height() / 2);
    return FQHalfToFloat(row[(image->width() / 2) * 4]);
}

TEST(RawStandardPluginHostTest, TheGainEffectLivesAndBakesThroughTheOpenFXHost)
{
    test::PluginRoot root;
    root.addBuiltBundle(QString::fromLatin1(test::kTestEffects));
    FQOFXHost::setPluginSearchRoots(QStringList { root.path() });
    FQOFXHost::scanAndDescribe();
    const QString gain = QString::fromLatin1(test::kGain);

    test::ViewFixture f;
    f.makeDecoded(600, 400);
    f.view->setOFXParams({ { QStringLiteral("gain"), QVariantList { 2.0 } } });
    f.view->setOFXPluginIdentifier(gain, QStringLiteral("Test Gain"));
    f.q.drain();
    EXPECT_TRUE(FQOFXHost::hasLiveInstanceForPlugin(gain));
    ASSERT_TRUE(f.view->ofxImage());
    const float doubled = centreRed(f.view->ofxImage());

    f.view->setOFXParams({ { QStringLiteral("gain"), QVariantList { 1.0 } } });
    f.q.drain();
    ASSERT_TRUE(f.view->ofxImage());
    EXPECT_GT(doubled, centreRed(f.view->ofxImage()) * 1.2f);

    f.view->setOFXPluginIdentifier(std::nullopt, std::nullopt);
    EXPECT_FALSE(FQOFXHost::hasLiveInstanceForPlugin(gain));
    FQOFXHost::setPluginSearchRoots(std::nullopt);
}

} // namespace
} // namespace fq
