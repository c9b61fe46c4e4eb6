// Byte counts, relative times and the sync status table.
#include "sidebar/ChromeText.h"
#include "sidebar/SyncStatusPresentation.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Units step by 1000, with no decimals for KB, up to one shown for MB and two for GB; trailing
// zeros are dropped. Rounding can move a value up a unit: 999499 stays 999 KB, but 999999 would
// round to 1000 KB and becomes 1 MB. Negative counts read like zero.
TEST(ChromeTextTest, ByteCountsInTheFileStyle)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "Zero KB"},
        {-5, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {12345, "12 KB"},
        {999499, "999 KB"},
        {999999, "1 MB"},
        {1500000, "1.5 MB"},
        {2500000, "2.5 MB"},
        {2000000, "2 MB"},
        {2460000000, "2.46 GB"},
        {3000000000000, "3 TB"},
    };
    // The streamed byte count tells which row failed, since all rows share this one line.
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(byteCountText(bytes), QString::fromUtf8(text)) << bytes;
}

// The largest unit that fits is used alone: 8 days read as 1 week and 65 days as 2 months. Only
// the day is spelled out and takes a plural.
TEST(ChromeTextTest, RelativeTimesInShortUnits)
{
    // A fixed reference time keeps the expected texts independent of the clock.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const std::pair<qint64, const char *> cases[] = {
        {0, "now"},
        {12, "12 sec. ago"},
        {300, "5 min. ago"},
        {3 * 3600, "3 hr. ago"},
        {86400, "1 day ago"},
        {2 * 86400, "2 days ago"},
        {8 * 86400, "1 wk. ago"},
        {65 * 86400, "2 mo. ago"},
        {800 * 86400, "2 yr. ago"},
        {-300, "in 5 min."},
    };
    // The table counts seconds into the past, hence the minus sign. The row with -300 therefore
    // lies five minutes ahead and takes the "in" form.
    for (const auto &[secondsAgo, text] : cases)
        EXPECT_EQ(relativeTimeText(now.addSecs(-secondsAgo), now), QString::fromUtf8(text))
            << secondsAgo;
}

TEST(ChromeTextTest, CountsHaveNoGrouping)
{
    EXPECT_EQ(countText(1234567), QStringLiteral("1234567"));
}

// Only scanning and uploading count as busy. Disabled and unreachable share a symbol, so the tint
// and title tell them apart. An error's title is fixed, and its message appears only in the
// detail.
TEST(SyncStatusPresentationTest, SixStatesMapToTheirSymbolsTintsAndTexts)
{
    struct Case {
        SyncStatus status;
        const char *symbol;
        ChromeTint tint;
        const char *title;
        bool busy;
    };
    const Case cases[] = {
        {SyncStatus::scanning(QStringLiteral("Trip")), "icloud", ChromeTint::Secondary,
            "Scanning Trip", true},
        {SyncStatus::uploading(199), "icloud.and.arrow.up", ChromeTint::Accent, "199 left", true},
        {SyncStatus::error(QStringLiteral("<b>quota</b>")), "exclamationmark.icloud",
            ChromeTint::Orange, "Sync error", false},
        {SyncStatus::disabled(), "icloud.slash", ChromeTint::Secondary, "Sync off", false},
        {SyncStatus::idle(), "checkmark.icloud", ChromeTint::Green, "Synced", false},
        {SyncStatus::paused(), "pause.circle", ChromeTint::Secondary, "Paused", false},
        {SyncStatus::unreachable(QStringLiteral("gone")), "icloud.slash", ChromeTint::Orange, "Can't reach library", false},
    };
    for (const Case &c : cases) {
        const auto p = SyncStatusPresentation::forStatus(c.status);
        EXPECT_EQ(p.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(p.tint, c.tint) << c.symbol;
        EXPECT_EQ(p.title, QString::fromUtf8(c.title));
        EXPECT_EQ(p.isBusy, c.busy) << c.symbol;
    }
    EXPECT_EQ(SyncStatusPresentation::forStatus(SyncStatus::scanning(QStringLiteral("Trip"))).detail,
        QStringLiteral("Comparing \u201CTrip\u201D with the local library database."));
    EXPECT_EQ(SyncStatusPresentation::forStatus(SyncStatus::uploading(199)).detail,
        QStringLiteral("199 photos to upload."));
    // The hint about large batches starts at 200; 199 above gives the bare sentence. Only the
    // beginning is compared, so the rest of the hint can be reworded without touching this test.
    EXPECT_TRUE(SyncStatusPresentation::forStatus(SyncStatus::uploading(200))
                    .detail.startsWith(QStringLiteral("200 photos to upload. Large batches")));
    // The server's message is shown as it stands.
    EXPECT_EQ(SyncStatusPresentation::forStatus(SyncStatus::error(QStringLiteral("<b>quota</b>")))
                  .detail,
        QStringLiteral("<b>quota</b>"));
}

// The caller keeps the peak and passes it back with each status. Uploading raises it to 50,
// scanning leaves it alone, and a shorter queue of 30 does not lower it. Sent is peak minus
// remaining: 50 - 30 = 20, and 20 / 50 = 0.4.
TEST(SyncStatusPresentationTest, QueuePeakFollowsUploadsAndResetsOnRest)
{
    qint64 peak = 0;
    peak = nextQueuePeak(peak, SyncStatus::uploading(50));
    peak = nextQueuePeak(peak, SyncStatus::scanning(QStringLiteral("A")));
    peak = nextQueuePeak(peak, SyncStatus::uploading(30));
    EXPECT_EQ(peak, 50);
    UploadProgress progress = uploadProgress(peak, 30);
    EXPECT_DOUBLE_EQ(progress.value / progress.total, 0.4);
    EXPECT_EQ(progress.caption, QStringLiteral("20 of 50 sent since the queue last emptied"));

    // Idle ends the batch. Without the reset, the next queue of 10 would be measured against the
    // old peak and read as 40 of 50 sent.
    peak = nextQueuePeak(peak, SyncStatus::idle());
    peak = nextQueuePeak(peak, SyncStatus::uploading(10));
    EXPECT_EQ(uploadProgress(peak, 10).caption,
        QStringLiteral("0 of 10 sent since the queue last emptied"));

    // With nothing queued the total is 1 instead of 0, so dividing value by total stays defined.
    progress = uploadProgress(0, 0);
    EXPECT_DOUBLE_EQ(progress.total, 1.0);
    EXPECT_DOUBLE_EQ(progress.value, 0.0);
}

TEST(SyncStatusPresentationTest, AccountAndLastSyncTexts)
{
    // No status yet is different from a status that could not be determined, and each has its own
    // text.
    EXPECT_EQ(accountStatusText(std::nullopt), QStringLiteral("Checking…"));
    EXPECT_EQ(accountStatusText(CloudAccountStatus::Available), QStringLiteral("Signed in"));
    EXPECT_EQ(accountStatusText(CloudAccountStatus::CouldNotDetermine),
        QStringLiteral("Could not be determined"));
    // Read once and used for both the sync time and the reference, so the difference is exactly
    // 120 seconds however long the test takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Without a sync time the flag decides between a bare dash and the session text.
    EXPECT_EQ(lastSyncText(std::nullopt, false, now), QStringLiteral("\u2014"));
    EXPECT_EQ(lastSyncText(std::nullopt, true, now), QStringLiteral("Not yet in this session"));
    EXPECT_EQ(lastSyncText(now.addSecs(-120), true, now), QStringLiteral("2 min. ago"));
}

} // namespace
} // namespace fq
