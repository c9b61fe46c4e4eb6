// The cloud environment a build talks to, and the mark its share links carry.
#include "platform/cloud/CloudEnvironment.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(CloudEnvironmentTest, ABuildIsProductionUnlessConfiguredForDevelopment)
{
    // The expectations describe whatever environment the test binary itself runs in, so a run
    // configured for development fails here. The source text is compared exactly, so rewording it
    // breaks this test too.
    const CloudEnvironment &built = CloudEnvironment::current();
    EXPECT_TRUE(built.production);
    EXPECT_EQ(built.name(), QStringLiteral("Production"));
    EXPECT_EQ(built.source, QStringLiteral("SecTask non disponibile"));
}

TEST(CloudEnvironmentTest, OnlyADevelopmentShareLinkIsMarkedAndOnlyOnce)
{
    const CloudEnvironment development { false, QStringLiteral("test") };
    const CloudEnvironment production { true, QStringLiteral("test") };
    const struct {
        const char *link;
        const char *marked;
    } cases[] = {
        { "fenquill-share://com.fenquill.library/abc", "fenquill-share://com.fenquill.library/abc#~development" },
        { "https://example.org/share/abc#top", "https://example.org/share/abc#top~development" },
        { "fenquill-share://com.fenquill.library/abc#~development", "fenquill-share://com.fenquill.library/abc#~development" },
        { "", "" },
    };
    // A link without a fragment gains "#~development", while one ending in "#top" gets
    // "~development" appended, with no second "#". An already marked link and an empty one come
    // back unchanged.
    for (const auto &sample : cases) {
        SCOPED_TRACE(sample.link);
        EXPECT_EQ(development.markedShareURL(QString::fromUtf8(sample.link)), QString::fromUtf8(sample.marked));
        // Production returns its input as is, even for the third row: it doesn't strip a mark that
        // is already there.
        EXPECT_EQ(production.markedShareURL(QString::fromUtf8(sample.link)), QString::fromUtf8(sample.link));
    }
    EXPECT_EQ(development.name(), QStringLiteral("Development"));
}

} // namespace
} // namespace fq
