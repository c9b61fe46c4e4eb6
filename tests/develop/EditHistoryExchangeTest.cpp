/*
 * Exercises the edit history through its exchange side: merging versions that arrive from
 * elsewhere, exporting them, reverting an image, and keeping develops that another person's edit
 * replaces or has set aside. The merge tests work on a bare asset ID, while the revert and keep
 * tests work on an image path below a temporary folder. The fixture makes that folder the home
 * path and collects log lines, whose exact wording several tests compare. Where a call hands work
 * to the history queue, the tests run an empty sync on that queue before they read the stored
 * versions back.
 */
#include "develop/EditHistoryExchange.h"
#include "develop/DevelopClipboard.h"
#include "develop/DevelopHooks.h"
#include "develop/DevelopLog.h"
#include "platform/paths/AppPaths.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPSidecarManager.h"

#include "support/MainQueuePump.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace fq;
using RawDevelopClipboard::Payload;
namespace History = fq::RawEditHistory;

namespace {

class EditHistoryExchangeTest : public ::testing::Test
{
protected:
    // The root moves before the history is reset, so the history folders used here lie under the
    // temporary folder. The lookup that finds no ID leaves the images in these tests without one
    // from the library.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        AppPaths::setRootForTesting(m_root.filePath(QStringLiteral("home")));
        History::resetForTesting();
        m_id = QUuid::createUuid();
        History::assetIDResolver.set(
            [](const QString &) -> std::optional<QUuid> { return std::nullopt; });
        // Lines may be logged from a queue's thread while the test thread reads them, hence the
        // mutex here and in lines().
        setDevelopLogSinkForTesting([this](const QString &line) {
            const std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
    }
    // The hooks and the sink outlive a single test, while their lambdas capture the fixture or a
    // test's locals, so they are taken out here.
    void TearDown() override
    {
        History::assetIDResolver.resetForTesting();
        History::historyDidChange.resetForTesting();
        History::resetForTesting();
        setDevelopLogSinkForTesting({});
        AppPaths::setRootForTesting(test::testHomePath());
    }

    QStringList lines()
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // Whole seconds are the precision the history stores, so these dates survive a round trip and
    // compare equal. at(0) is 2023-11-14T22:13:20Z.
    static QDateTime at(qint64 seconds)
    {
        return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, QTimeZone::utc());
    }

    // Goes through the payload's own JSON encoding, so only the exposure in values[0] sets one
    // version's settings apart from another's.
    static TWHistoryVersion version(
        qint64 seconds, double exposure, std::optional<QString> origin = std::nullopt)
    {
        Payload p = Payload::neutral();
        p.values[0] = exposure;
        return { at(seconds), std::move(origin), QString::fromUtf8(*p.encodedJSON()) };
    }

    QTemporaryDir m_root;
    QUuid m_id;
    std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace

TEST_F(EditHistoryExchangeTest, MergeIsAUnionWithoutDuplicates)
{
    // An empty delivery reports no change and must not even create the asset's folder.
    EXPECT_FALSE(History::mergeReceived({}, m_id));
    EXPECT_FALSE(QFileInfo::exists(History::assetFolder(m_id)));

    int changes = 0;
    History::historyDidChange.set([&](const QUuid &) { ++changes; });
    // Two versions arrive in one call, yet the change hook fires once: it announces the merge, not
    // each version.
    EXPECT_TRUE(
        History::mergeReceived({ version(1, 1), version(2, 2, QStringLiteral("mac")) }, m_id));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(lines().last().endsWith(QStringLiteral("(2 in tutto)")));

    // The same versions again (exported from here, so same second, origin and settings).
    const auto exported = History::exportVersions(m_id);
    ASSERT_EQ(exported.size(), 2u);
    // Exports run newest first: the version from second 2 comes before the one from second 1.
    EXPECT_EQ(exported[0].origin, QStringLiteral("mac"));
    EXPECT_FALSE(History::mergeReceived(exported, m_id));
    EXPECT_EQ(changes, 1);

    // Differing only in origin is another version; a bad payload is skipped silently.
    const qsizetype before = lines().size();
    // Valid JSON, but "values" holds a string where a list is expected, so the payload cannot be
    // decoded.
    TWHistoryVersion bad { at(5), std::nullopt, QStringLiteral("{\"values\":\"x\"}") };
    // Second 1 with exposure 1 is already stored without an origin, so "pc" makes it a third
    // version. Only one log line follows, the one for the merge; the bad entry adds none.
    EXPECT_TRUE(History::mergeReceived({ version(1, 1, QStringLiteral("pc")), bad }, m_id));
    EXPECT_EQ(History::storedVersions(m_id).size(), 3u);
    EXPECT_EQ(lines().size() - before, 1);
    EXPECT_FALSE(History::mergeReceived({ bad }, m_id));
    // The settings are fine here and only the date is invalid, which is enough for the version to
    // be refused.
    TWHistoryVersion undated = version(6, 3);
    undated.savedAt = QDateTime();
    EXPECT_FALSE(History::mergeReceived({ undated }, m_id));
    EXPECT_EQ(History::versionFiles(History::assetFolder(m_id)).size(), 3);
}

TEST_F(EditHistoryExchangeTest, ReceivingTheSameVersionAgainWritesNothing)
{
    // A sender's text need not be the form this history stores (milliseconds in the date, other
    // layout, a crop that reads back as the full frame); the second delivery of it is still the
    // version already held, or every sync would add a copy until pruning drops real versions.
    const TWHistoryVersion sent { QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc()),
        QStringLiteral("mac"),
        QStringLiteral("{ \"values\": [1, -0.0],\n \"crop\": {\"left\": 0, \"top\": 0, "
                       "\"right\": 1.5, \"bottom\": 1} }") };
    ASSERT_TRUE(History::mergeReceived({ sent }, m_id));
    EXPECT_FALSE(History::mergeReceived({ sent }, m_id));
    // The stored form is recognised as well, not just the sender's text, so a version sent back
    // from its own export adds nothing.
    EXPECT_FALSE(History::mergeReceived(History::exportVersions(m_id), m_id));
    EXPECT_EQ(History::storedVersions(m_id).size(), 1u);
}

TEST_F(EditHistoryExchangeTest, MergingThirtyIntoFiveKeepsTwenty)
{
    std::vector<TWHistoryVersion> local, received;
    for (int i = 0; i < 5; ++i)
        local.push_back(version(i, i));
    ASSERT_TRUE(History::mergeReceived(local, m_id));
    for (int i = 0; i < 30; ++i)
        received.push_back(version(100 + i, 0.5 + i));
    // 5 + 30 makes 35 versions, of which pruning leaves 20. The exposures end in .5 and the
    // seconds start at 100, so none of the 30 matches a local version.
    ASSERT_TRUE(History::mergeReceived(received, m_id));
    const QString last = lines().last();
    // The first number counts what was merged, before pruning, and the second what is left after
    // it.
    EXPECT_EQ(last,
        QStringLiteral("🕘 history: 30 versioni fuse in %1 (20 in tutto)")
            .arg(m_id.toString(QUuid::WithoutBraces).toUpper().left(8)));
    const auto stored = History::storedVersions(m_id);
    ASSERT_EQ(stored.size(), 20u);
    // Received versions cover seconds 100 to 129. The twenty newest are 129 down to 110, so the
    // five local ones and the ten oldest received ones are gone.
    EXPECT_EQ(stored.front().savedAt, at(129));
    EXPECT_EQ(stored.back().savedAt, at(110));
}

TEST_F(EditHistoryExchangeTest, RevertKeepsTheCurrentStateUnlessAlreadyStored)
{
    const QString image = m_root.filePath(QStringLiteral("p/img.jpg"));
    QDir().mkpath(QFileInfo(image).path());
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // Current sidecar settings: temperature 5; a stored version holds 5.2 and a tiny exposure.
    int refreshes = 0; // main thread
    // Counts refreshes of this image alone. Each sidecar write below should add one, which lets
    // the test wait for writes that finish on another queue.
    DevelopCacheHooks::invalidateCache.set([&](const QString &url, const QString &) {
        if (url == image)
            ++refreshes;
    });
    Payload current = Payload::neutral();
    current.values[1] = 5;
    RawDevelopClipboard::writePayload(
        { image }, current, QStringLiteral("APPLY_DEVELOP"), QString());
    // Differs from the current state by 0.2 in values[1] and 0.00004 in values[0]. Both are too
    // small to count as another develop, so this version already stands for the current state.
    Payload nearly = Payload::neutral();
    nearly.values[1] = 5.2;
    nearly.values[0] = 0.00004;
    History::recordVersion(image, at(1), nearly);
    Payload target = Payload::neutral();
    target.values[0] = 1.5;
    History::recordVersion(image, at(2), target);

    // Drops what is remembered of the sidecar, so that the revert reads the settings just written.
    XMPSidecarManager::invalidateMemo(image);
    History::performRevert({ at(2), target, std::nullopt }, image, std::nullopt);
    History::queue().sync([] {});
    // Still the two recorded versions: the current state matched one of them and was not stored
    // again.
    EXPECT_EQ(History::versions(image).size(), 2u);
    EXPECT_TRUE(lines().filter(QStringLiteral("kept as a version before revert")).isEmpty());
    // The apply runs on its own queue and refreshes the image on the main queue when written.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return refreshes == 2; }));
    XMPSidecarManager::invalidateMemo(image);
    EXPECT_EQ(History::currentPayload(image).values[0], 1.5);
    EXPECT_EQ(
        lines().filter(QStringLiteral("🕘 history: img.jpg reverted to the version of ")).size(), 1);

    // Now the current state (exposure 1.5) equals a stored one too; a different current is kept.
    Payload other = Payload::neutral();
    // No stored version has this value, so the next revert has to save the current state before
    // overwriting it.
    other.values[2] = -30;
    RawDevelopClipboard::writePayload({ image }, other, QStringLiteral("APPLY_DEVELOP"), QString());
    XMPSidecarManager::invalidateMemo(image);
    History::performRevert({ at(1), nearly, std::nullopt }, image, std::nullopt);
    History::queue().sync([] {});
    EXPECT_EQ(History::versions(image).size(), 3u);
    EXPECT_EQ(lines()
                  .filter(QStringLiteral(
                      "🕘 history: current state of img.jpg kept as a version before revert"))
                  .size(),
        1);
    // The state kept before the revert is dated at the time of the revert, far later than at(1)
    // and at(2), so it is listed first.
    EXPECT_EQ(History::versions(image).front().payload.values[2], -30.0);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return refreshes == 4; }));
    XMPSidecarManager::invalidateMemo(image);
    // The version held 5.2 but the sidecar gives back 5.0. That rounding is why 5 and 5.2 count as
    // the same develop above.
    EXPECT_EQ(History::currentPayload(image).values[1], 5.0);
    // The lambda refers to locals of this test, and TearDown does not reset this hook.
    DevelopCacheHooks::invalidateCache.resetForTesting();
}

namespace {

// A sidecar text with an exposure and a rating.
QString developPacket(double exposure, int rating)
{
    // %1 takes the rating and %2 the exposure with two decimals: developPacket(1.0, 2) gives a
    // Rating of "2" and an Exposure2012 of "1.00".
    return QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                          "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmp:Rating=\"%1\" crs:Exposure2012=\"%2\"/>"
                          "</rdf:RDF></x:xmpmeta>")
        .arg(rating)
        .arg(exposure, 0, 'f', 2);
}

} // namespace

// A participant's edit replacing the owner's develop keeps that develop, with the photo's picture,
// once; an edit that leaves the develop alone (a rating) keeps nothing.
TEST_F(EditHistoryExchangeTest, TheDevelopAParticipantsEditReplacesIsKeptOnce)
{
    // Only the folder is made. The photo itself does not exist, since the sidecar texts and the
    // picture are passed in directly.
    const QString image = m_root.filePath(QStringLiteral("p/shared.jpg"));
    QDir().mkpath(QFileInfo(image).path());
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);

    // The second argument is the develop before the edit and the third the one after it. It is the
    // earlier one, exposure 1.0, that is kept, without an origin because it is the owner's own.
    EXPECT_TRUE(History::keepReplacedDevelop(image, developPacket(1.0, 2), developPacket(2.0, 2), picture));
    History::queue().sync([] {});
    auto kept = History::versions(image);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_DOUBLE_EQ(kept.front().payload.values[0], 1.0);
    EXPECT_FALSE(kept.front().origin);
    ASSERT_TRUE(kept.front().thumbnailURL);
    EXPECT_TRUE(QFileInfo::exists(*kept.front().thumbnailURL));

    // Rating 4 instead of 2 does not make the replaced develop a new one; exposure 1.0 is already
    // in the history.
    EXPECT_FALSE(History::keepReplacedDevelop(image, developPacket(1.0, 4), developPacket(3.0, 4), std::nullopt))
        << "a version of the owner's already holds it";
    EXPECT_FALSE(History::keepReplacedDevelop(image, developPacket(5.0, 1), developPacket(5.0, 5), std::nullopt))
        << "a rating leaves the develop as it was";
    // Without a local sidecar the develop replaced is the defaults.
    EXPECT_TRUE(History::keepReplacedDevelop(image, std::nullopt, developPacket(2.0, 1), std::nullopt));
    History::queue().sync([] {});
    kept = History::versions(image);
    ASSERT_EQ(kept.size(), 2u);
    // Both may carry the same second: found by content, not by order.
    EXPECT_TRUE(std::any_of(kept.cbegin(), kept.cend(),
        [](const History::Version &version) { return History::sameDevelop(version.payload, History::developPayload(std::nullopt)); }));
}

// A participant's edit that was set aside is kept under their name, once for each of them.
TEST_F(EditHistoryExchangeTest, AnEditSetAsideIsKeptUnderItsAuthorOnce)
{
    const QString image = m_root.filePath(QStringLiteral("p/aside.jpg"));
    QDir().mkpath(QFileInfo(image).path());
    EXPECT_TRUE(History::keepSetAsideEdit(image, developPacket(3.0, 1), QStringLiteral("Bob")));
    History::queue().sync([] {});
    // The same author and exposure as before with another rating is a repeat, whereas the same
    // settings from Carol count as a version of their own.
    EXPECT_FALSE(History::keepSetAsideEdit(image, developPacket(3.0, 5), QStringLiteral("Bob")));
    EXPECT_TRUE(History::keepSetAsideEdit(image, developPacket(3.0, 1), QStringLiteral("Carol")));
    History::queue().sync([] {});
    const auto kept = History::versions(image);
    ASSERT_EQ(kept.size(), 2u);
    QStringList authors;
    for (const History::Version &version : kept) {
        EXPECT_DOUBLE_EQ(version.payload.values[0], 3.0);
        EXPECT_FALSE(version.thumbnailURL);
        authors.append(version.origin.value_or(QString()));
    }
    // Both versions may carry the same second, so the names are sorted instead of relying on the
    // listing order.
    authors.sort();
    EXPECT_EQ(authors, (QStringList { QStringLiteral("Bob"), QStringLiteral("Carol") }));
}
