/*
 * Checks that a history version's identity key joins the save moment in milliseconds, the origin
 * and the JSON text with bars, so the zone in which the moment is expressed does not matter.
 */
#include "librarykit/TWHistoryVersion.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace fq;

TEST(TWHistoryVersionTest, IdentityKey)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
    TWHistoryVersion version { at, std::nullopt, QStringLiteral(R"({"values":[]})") };
    // A missing origin leaves its place empty between the two bars.
    EXPECT_EQ(version.identityKey(), QStringLiteral(R"(1700000000123||{"values":[]})"));
    version.origin = QStringLiteral("editor");
    EXPECT_EQ(version.identityKey(), QStringLiteral(R"(1700000000123|editor|{"values":[]})"));
    // The same moment in another zone is the same version.
    TWHistoryVersion elsewhere = version;
    elsewhere.savedAt = at.toTimeZone(QTimeZone(3600));
    EXPECT_EQ(elsewhere.identityKey(), version.identityKey());
}
