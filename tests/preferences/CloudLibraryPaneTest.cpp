// The cloud-library pane and its confirmation: the switch that only the sheet turns on, the
// storage figures, when they are measured again, the sheet's bullets and the enrolment after it.
#include "PreferencesTestSupport.h"

#include "platform/dispatch/Clock.h"
#include "preferences/CloudSyncTexts.h"
#include "preferences/CloudLibraryPaneModel.h"
#include "preferences/CloudLibraryPreferencesSection.h"
#include "preferences/GalleryGatewaySection.h"
#include "publishing/PublishTypes.h"
#include "preferences/SyncEnableConfirmation.h"
#include "sync/SyncStore.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace fq {
namespace {

using namespace std::chrono_literals;
using Kind = SyncStatus::Kind;

// Exercises the cloud-library settings from their wording up to real checkboxes and the
// confirmation sheet. The plain tests feed fixed figures to the text functions; the fixture tests
// drive the pane, its model and the sheet, and compare what they show with what is stored.
// Defaults and the sync manager are shared by the whole process, so the fixture puts the manager
// into a known state, and tests that depend on the stored switch set or remove it themselves.
// Results that arrive later are awaited by pumping the main queue, with a manual clock where the
// delay itself is tested.
const QString enabledKey = QStringLiteral("TWLibrarySyncEnabled");

class CloudLibraryPaneTest : public test::PreferencesFixture
{
protected:
    // The manager is one shared instance and outlives a test, so it is made available and reset
    // before each one. Enrolments are recorded from here on, which is what lets the tests read
    // them back with takeEnrollmentsForTesting().
    void SetUp() override
    {
        test::PreferencesFixture::SetUp();
        LibrarySyncManager::setAvailableForTesting(true);
        sync().resetForTesting();
        sync().recordEnrollmentsForTesting(true);
    }
    // One test makes library sync unavailable. That setting belongs to the process and not to the
    // fixture, so it is put back here for whatever runs next.
    void TearDown() override
    {
        LibrarySyncManager::setAvailableForTesting(true);
        test::PreferencesFixture::TearDown();
    }
    // The content is no real database. The tests need the file to exist and to have a known size:
    // its 2048 bytes come back as localStoreBytes in the estimate.
    void makeDatabase()
    {
        test::writeFile(SyncStore::libraryDatabasePath(), QByteArray(2048, 'x'));
    }
    // Selects the pane as well as returning it. The cast gives null if another kind of section is
    // shown, and callers use the result without a check.
    CloudLibraryPreferencesSection *pane()
    {
        view().selectPane(PreferencesPane::icloud);
        return qobject_cast<CloudLibraryPreferencesSection *>(view().currentPaneContent());
    }
    LibrarySyncManager &sync() { return LibrarySyncManager::shared(); }
};

// The path and the sidecar flag are what the bullets are made from; the remaining arguments are
// filler that does not show in the expected texts.
ImageFile image(const QString &path, bool sidecar)
{
    return ImageFile::make(path, QUuid(), QDateTime::currentDateTimeUtc(), qint64(10), sidecar);
}

TEST(CloudSyncTextsTest, StorageLines)
{
    using cloudsynctext::storageLines;
    // Without an estimate a single line stands in for the four figures. A missing database is said
    // first; with a database, the last flag decides between a measurement under way and none made.
    EXPECT_EQ(storageLines(std::nullopt, /*databaseExists=*/false, false),
        QStringList { "No library database yet — nothing from this computer has been synced." });
    EXPECT_EQ(storageLines(std::nullopt, true, /*refreshing=*/true), QStringList { "Measuring…" });
    EXPECT_EQ(storageLines(std::nullopt, true, false), QStringList { "Not measured" });

    SyncStorageEstimate estimate;
    estimate.folders = 3;
    estimate.assets = 120;
    // Sizes are written in steps of 1000: these 2,500,000,000 bytes read as 2.5 GB, where steps of
    // 1024 would give about 2.3, and 1,500,000 bytes read as 1.5 MB.
    estimate.originalsBytes = 2'500'000'000;
    estimate.localStoreBytes = 1'500'000;
    const QStringList metadataOnly = storageLines(estimate, true, false);
    ASSERT_EQ(metadataOnly.size(), 4);
    EXPECT_EQ(metadataOnly[0], QStringLiteral("3 folders, 120 photos enrolled"));
    // Folders and photos take their singular separately from the plural line above, so a count of
    // one is tried for both.
    SyncStorageEstimate single;
    single.folders = 1;
    single.assets = 1;
    EXPECT_EQ(storageLines(single, true, false).value(0), QStringLiteral("1 folder, 1 photo enrolled"));
    EXPECT_EQ(metadataOnly[1], QStringLiteral("Originals on disk: 2.5 GB (never uploaded)"));
    EXPECT_TRUE(
        metadataOnly[2].startsWith(QStringLiteral("In the cloud library: metadata records only")));
    EXPECT_EQ(metadataOnly[3], QStringLiteral("Local database: 1.5 MB"));

    // Previews without thumbnails: an average of 0.0 thumbnail sizes per photo, and previews
    // counted, never weighed.
    estimate.uploadedProxies = 7;
    // No thumbnails are uploaded yet, so the average has a divisor of zero; the line must still
    // print 0.0.
    EXPECT_EQ(cloudsynctext::cloudUsageLine(estimate),
        QStringLiteral("In the cloud library: Zero KB of thumbnails — 0 photos, 0 "
                       "thumbnail sizes (0.0 of 4 per photo); 7 previews, whose size is not measured. Metadata records "
                       "are not counted."));
    // The average is 10 sizes over 4 photos, hence 2.5 of 4. The 3 unmeasured sizes are part of
    // those 10 but add nothing to the 15.4 MB, which is why the line has to name them.
    estimate.uploadedThumbs = 4;
    estimate.uploadedTiers = 10;
    estimate.unmeasuredTiers = 3;
    estimate.estimatedCloudBytes = 15'400'000;
    // The predicted figure is the total once the queue is done, not an addition to the 15.4 MB,
    // while the pending previews are worded as an addition: 2 more.
    estimate.predictedCloudBytes = 16'000'000;
    estimate.pendingProxies = 2;
    const QString line = cloudsynctext::cloudUsageLine(estimate);
    EXPECT_TRUE(line.contains(QStringLiteral("15.4 MB of thumbnails"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("(2.5 of 4 per photo), 3 of them of unknown size and not counted")));
    EXPECT_TRUE(line.endsWith(QStringLiteral("When the queue is done: 16 MB of thumbnails and 2 more previews.")))
        << line.toStdString();
}

TEST(CloudSyncTextsTest, ConfirmationBullets)
{
    using cloudsynctext::folderBullet;
    const QList<ImageFile> images { image("/p/Trip/a.jpg", true), image("/p/Trip/b.nef", true),
        image("/p/Trip/c.jpg", false) };
    // An empty folder means none is open, and empty bytes mean the sidecars are not measured yet.
    // The row with the trailing slash must still yield the name Trip, and its 12000 bytes read as
    // 12 KB. In the last row the measurement is there but no image has a sidecar, so that part of
    // the sentence is dropped.
    const struct {
        const char *name;
        std::optional<QString> folder;
        bool excluded;
        QList<ImageFile> images;
        std::optional<qint64> bytes;
        const char *expected;
    } cases[] = {
        { "no folder", std::nullopt, false, {}, std::nullopt,
            "Every folder you browse from now on joins your cloud library, starting with the next "
            "one you open." },
        { "excluded", QStringLiteral("/p/Trip"), true, images, std::nullopt,
            "Every folder you browse from now on joins your cloud library. \u201CTrip\u201D is on "
            "the "
            "excluded list, so it starts with the next folder you open." },
        { "no photos", QStringLiteral("/p/Trip"), false, {}, std::nullopt,
            "Every folder you browse from now on joins your cloud library, starting right away "
            "with "
            "\u201CTrip\u201D: 0 photos." },
        { "counts before the measurement", QStringLiteral("/p/Trip"), false, images, std::nullopt,
            "Every folder you browse from now on joins your cloud library, starting right away "
            "with "
            "\u201CTrip\u201D: 3 photos, 2 with an XMP sidecar." },
        { "counts and bytes", QStringLiteral("/p/Trip/"), false, images, qint64(12000),
            "Every folder you browse from now on joins your cloud library, starting right away "
            "with "
            "\u201CTrip\u201D: 3 photos, 2 with an XMP sidecar (12 KB of sidecar text)." },
        { "no sidecars", QStringLiteral("/p/Trip"), false, { image("/p/Trip/c.jpg", false) },
            qint64(0),
            "Every folder you browse from now on joins your cloud library, starting right away "
            "with "
            "\u201CTrip\u201D: 1 photos." },
    };
    for (const auto &each : cases)
        EXPECT_EQ(folderBullet(each.folder, each.excluded, each.images, each.bytes),
            QString::fromUtf8(each.expected))
            << each.name;

    // Account nil: the missing state in lower case, with its own ellipsis, and the warning.
    QStringList bullets
        = cloudsynctext::confirmationBullets(QStringLiteral("first"), std::nullopt, std::nullopt);
    // Five bullets is the count without an earlier database; the checks by index below rely on it.
    ASSERT_EQ(bullets.size(), 5);
    EXPECT_TRUE(bullets[2].contains(QStringLiteral("Sidecars over 512 KB are skipped")));
    EXPECT_TRUE(bullets[3].endsWith(QStringLiteral("on this computer: checking….")));
    EXPECT_TRUE(cloudsynctext::accountWarning(std::nullopt));
    EXPECT_FALSE(cloudsynctext::accountWarning(CloudAccountStatus::Available));

    // An earlier database shows only when it holds something.
    SyncStorageEstimate previous;
    // An estimate of nothing but zeros counts as no earlier database and leaves five bullets. One
    // photo is enough for a sixth, which sits at index 4, ahead of the closing bullet.
    EXPECT_EQ(
        cloudsynctext::confirmationBullets({}, CloudAccountStatus::Available, previous).size(), 5);
    previous.assets = 1;
    bullets = cloudsynctext::confirmationBullets({}, CloudAccountStatus::Available, previous);
    ASSERT_EQ(bullets.size(), 6);
    EXPECT_TRUE(bullets[4].contains(QStringLiteral("(0 folders, 1 photos)")));
}

// Only ".xmp" sidecars are summed; an image with only an ".acr" counts as having a sidecar but
// adds no bytes.
TEST_F(CloudLibraryPaneTest, SidecarBytesCountXmpOnly)
{
    test::writeFile(path("Trip/a.jpg"), "jpg");
    test::writeFile(path("Trip/a.xmp"), QByteArray(700, 'x'));
    test::writeFile(path("Trip/b.nef"), "nef");
    test::writeFile(path("Trip/b.acr"), QByteArray(5000, 'x'));
    test::writeFile(path("Trip/c.jpg"), "jpg");
    // The 700 bytes of a.xmp are the whole sum: the 5000 bytes beside b.nef are an .acr, c.jpg has
    // no sidecar, and gone.jpg does not exist, which adds nothing and does not spoil the rest.
    EXPECT_EQ(cloudsynctext::sidecarTextBytes({ path("Trip/a.jpg"), path("Trip/b.nef"),
                  path("Trip/c.jpg"), path("Trip/gone.jpg") }),
        700);
}

// The mended rule: with the key missing, sync is off for the pane and the manager alike, also
// with an account; only the sheet's confirmation turns it on.
TEST_F(CloudLibraryPaneTest, AMissingSwitchIsOffEverywhere)
{
    // An available account is given on purpose, so that the missing key is the one thing left that
    // keeps sync off.
    sync().setStateForTesting(
        SyncStatus::disabled(), CloudAccountStatus::Available, std::nullopt, std::nullopt);
    // The call passes no value, and with the key missing it must not turn sync on by itself.
    sync().setEnabled();
    EXPECT_FALSE(LibrarySyncManager::isSyncEnabled());
    EXPECT_EQ(sync().status(), SyncStatus::disabled());
    // Recording is on, so an empty list means the manager dropped this request while sync was off.
    sync().enrollFolder(path("Trip"), {});
    EXPECT_TRUE(sync().takeEnrollmentsForTesting().empty());
    CloudLibraryPreferencesSection *section = pane();
    EXPECT_FALSE(section->findChild<QCheckBox *>(QStringLiteral("syncEnabled"))->isChecked());
    EXPECT_TRUE(section->findChild<QLabel *>(QStringLiteral("syncMode"))
                    ->text()
                    .startsWith(QStringLiteral("Off:")));
    EXPECT_EQ(section->findChild<QLabel *>(QStringLiteral("statusTitle"))->text(),
        QStringLiteral("Sync off"));
}

// Until library sync exists the switch is off and disabled with the reason beside it, whatever
// the defaults hold; it opens no sheet, and no status claims a sync.
TEST_F(CloudLibraryPaneTest, WithoutLibrarySyncTheSwitchIsOffDisabledAndSaysWhy)
{
    // The worst case is set up before the pane is built: the key says on while sync is
    // unavailable. The reset comes after both, so the manager starts over under these conditions.
    LibrarySyncManager::setAvailableForTesting(false);
    Defaults::shared().setValue(enabledKey, true);
    sync().resetForTesting();
    view().show();
    CloudLibraryPreferencesSection *section = pane();
    auto *toggle = section->findChild<QCheckBox *>(QStringLiteral("syncEnabled"));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(section->findChild<QCheckBox *>(QStringLiteral("pauseUploads"))->isEnabled());
    // The label is compared with the manager's own reason, not with a copy of the text, so the
    // wording can change in one place.
    EXPECT_EQ(section->findChild<QLabel *>(QStringLiteral("syncMode"))->text(), *LibrarySyncManager::unavailableReason());
    EXPECT_EQ(section->findChild<QLabel *>(QStringLiteral("statusTitle"))->text(), QStringLiteral("Sync off"));

    // The checkbox is disabled, so the model is called directly. Both ways to switch on are tried,
    // asking for the sheet and confirming without it, and neither may have an effect.
    section->model().setSyncSwitch(true);
    EXPECT_EQ(section->enableSheet(), nullptr);
    section->model().confirmEnable();
    EXPECT_TRUE(Defaults::shared().boolValue(enabledKey)) << "the stored key is left as it was";
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(sync().status(), SyncStatus::disabled());
}

TEST_F(CloudLibraryPaneTest, TheSwitchTurnsOnOnlyThroughTheSheet)
{
    view().show();
    CloudLibraryPreferencesSection *section = pane();
    auto *toggle = section->findChild<QCheckBox *>(QStringLiteral("syncEnabled"));
    auto *pause = section->findChild<QCheckBox *>(QStringLiteral("pauseUploads"));
    EXPECT_FALSE(pause->isEnabled());

    // A click asks for the sheet and does not change the setting: the box must be back to
    // unchecked at once, with no key written, while the sheet is up.
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(Defaults::shared().contains(enabledKey));
    ASSERT_NE(section->enableSheet(), nullptr);
    QTest::keyClick(section->enableSheet(), Qt::Key_Escape);
    // The closed sheet may go away only after the event loop has run, so its end is awaited before
    // the next click asks for a new one.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return section->enableSheet() == nullptr; }));
    EXPECT_FALSE(Defaults::shared().contains(enabledKey)) << "Cancel writes nothing";
    EXPECT_FALSE(toggle->isChecked());

    toggle->click();
    ASSERT_NE(section->enableSheet(), nullptr);
    // Nothing is pumped between this click and the checks, so the key, both checkboxes and the
    // manager must have changed by the time it returns.
    section->enableSheet()->findChild<QPushButton *>(QStringLiteral("turnOn"))->click();
    EXPECT_TRUE(Defaults::shared().boolValue(enabledKey));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_NE(sync().status(), SyncStatus::disabled()) << "the sync engine runs";

    // Pausing goes through the manager; turning off writes false at once and keeps the pause shown.
    pause->click();
    EXPECT_EQ(sync().status(), SyncStatus::paused());
    // Switching off needs no confirmation, so the same click that opened a sheet before now acts
    // directly.
    toggle->click();
    EXPECT_FALSE(Defaults::shared().boolValue(enabledKey));
    // Tells a stored false from a removed key; switching off must leave the first.
    EXPECT_TRUE(Defaults::shared().contains(enabledKey));
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_TRUE(pause->isChecked());
    EXPECT_EQ(sync().status(), SyncStatus::disabled());
}

// The open folder joins 0.5 s after "Turn On", with the images listed when it was pressed; an
// excluded folder or none joins nothing.
TEST_F(CloudLibraryPaneTest, ConfirmingEnrolsTheOpenFolderHalfASecondLater)
{
    test::writeFile(path("Trip/a.jpg"), "jpg");
    test::writeFile(path("Trip/b.jpg"), "jpg");
    test::writeFile(path("Private/c.jpg"), "jpg");
    // The enrolled column counts requests to the manager, not images: the open folder is one
    // request that carries both of its photos.
    const struct {
        const char *name;
        const char *folder; // none: no folder open
        bool excluded;
        int enrolled;
    } cases[] = { { "open folder", "Trip", false, 1 }, { "excluded folder", "Private", true, 0 },
        { "no folder", nullptr, false, 0 } };
    for (const auto &each : cases) {
        // Each row starts with no key and a reset manager, so a confirmation or enrolment from the
        // row before cannot pass for its own.
        Defaults::shared().remove(enabledKey);
        sync().resetForTesting();
        LibrarySyncManager::setExcludedFolderPaths(
            each.excluded ? QStringList { path(each.folder) } : QStringList());
        // A fresh folder manager has no folder open, which is how the last row gets rid of the one
        // opened before it.
        if (each.folder)
            openFolder(path(QString::fromUtf8(each.folder)));
        else
            m_folders
                = std::make_unique<FolderManager>(Defaults::shared(), *m_selection, *m_sortStore);
        // Built inside the loop, after the folder manager may have been replaced; a model made
        // earlier could still refer to the one destroyed.
        CloudLibraryPaneModel model(sync(), *m_folders);
        // Has to exist before confirmEnable(), so that the half second is counted on this clock
        // and not in real time.
        ManualClock clock;
        model.confirmEnable();
        EXPECT_TRUE(Defaults::shared().boolValue(enabledKey)) << each.name;
        // One millisecond short of the delay. The short real wait after it gives an enrolment that
        // came too early the time to show up.
        clock.advance(499ms);
        test::pumpMainQueueUntil([] { return false; }, 10ms);
        EXPECT_TRUE(sync().takeEnrollmentsForTesting().empty()) << each.name;
        // Brings the clock to exactly 500 ms, where the enrolment is due; the wait that follows
        // lets the main queue deliver it.
        clock.advance(1ms);
        test::pumpMainQueueUntil([&] { return false; }, 20ms);
        const auto pending = sync().takeEnrollmentsForTesting();
        // An assertion and not an expectation, because the first entry is read right below.
        ASSERT_EQ(int(pending.size()), each.enrolled) << each.name;
        if (each.enrolled) {
            EXPECT_EQ(pending[0].folderURL, path("Trip"));
            EXPECT_EQ(pending[0].imageURLs.size(), 2);
        }
    }
}

TEST_F(CloudLibraryPaneTest, SyncSwitchedOffBeforeTheDelayEnrolsNothing)
{
    test::writeFile(path("Trip/a.jpg"), "jpg");
    openFolder(path("Trip"));
    CloudLibraryPaneModel model(sync(), *m_folders);
    ManualClock clock;
    model.confirmEnable();
    // The key changes inside the half second, after the confirmation was given. That confirmation
    // must no longer enrol anything, although the clock then runs past the 500 ms.
    Defaults::shared().setValue(enabledKey, false);
    clock.advance(600ms);
    test::pumpMainQueueUntil([] { return false; }, 20ms);
    EXPECT_TRUE(sync().takeEnrollmentsForTesting().empty());
}

// The figures are measured when the pane appears and again each time the manager comes to rest:
// a change to idle from any other status, never idle to idle or to another status.
TEST_F(CloudLibraryPaneTest, TheEstimateIsRefreshedOnlyOnAChangeToIdle)
{
    CloudLibraryPaneModel model(sync(), *m_folders);
    model.appear();
    EXPECT_FALSE(model.isEstimateRefreshing()) << "no database, no measurement";
    EXPECT_FALSE(model.estimate());

    // The file is made after appear(), which found nothing to measure. The first measurement
    // therefore comes from the first row's change to idle.
    makeDatabase();
    const auto settle
        = [&] { return test::pumpMainQueueUntil([&] { return !model.isEstimateRefreshing(); }); };
    // The first three rows come to idle from a different status each; the others stay idle, leave
    // it, or do not touch it.
    const struct {
        SyncStatus from;
        SyncStatus to;
        bool measures;
    } cases[] = {
        { SyncStatus::uploading(3), SyncStatus::idle(), true },
        { SyncStatus::scanning(QStringLiteral("Trip")), SyncStatus::idle(), true },
        { SyncStatus::error(QStringLiteral("x")), SyncStatus::idle(), true },
        { SyncStatus::idle(), SyncStatus::idle(), false },
        { SyncStatus::idle(), SyncStatus::paused(), false },
        { SyncStatus::uploading(3), SyncStatus::scanning(QStringLiteral("Trip")), false },
    };
    for (const auto &each : cases) {
        // Entering the starting status could itself be a change to idle and begin a measurement.
        // With the rows in this order it is not, but settling here keeps the step under test apart
        // from its preparation.
        sync().setStateForTesting(
            each.from, CloudAccountStatus::NoAccount, std::nullopt, std::nullopt);
        ASSERT_TRUE(settle());
        sync().setStateForTesting(
            each.to, CloudAccountStatus::NoAccount, std::nullopt, std::nullopt);
        // Checked without pumping: a measurement has to be marked as running as soon as the status
        // changes, or a quick one could be over before anybody looked.
        EXPECT_EQ(model.isEstimateRefreshing(), each.measures)
            << int(each.from.kind) << " → " << int(each.to.kind);
        ASSERT_TRUE(settle());
    }
    // The last rows measured nothing, so this also shows that an estimate stays in place until a
    // new one replaces it.
    ASSERT_TRUE(model.estimate());
    EXPECT_EQ(model.estimate()->localStoreBytes, 2048);

    // Refresh is refused while one runs: one measurement per pane.
    model.refreshEstimate();
    EXPECT_TRUE(model.isEstimateRefreshing());
    model.refreshEstimate();
    ASSERT_TRUE(settle());
}

TEST_F(CloudLibraryPaneTest, AccountKeepsTheLastDeterminedAnswer)
{
    CloudLibraryPaneModel model(sync(), *m_folders);
    model.appear();
    // After the reset, with no answer given yet, the pane reads as having no account.
    EXPECT_EQ(model.account(), CloudAccountStatus::NoAccount);
    sync().setStateForTesting(
        SyncStatus::disabled(), CloudAccountStatus::Available, std::nullopt, std::nullopt);
    EXPECT_EQ(model.account(), CloudAccountStatus::Available);
    // Failing to find out is not an answer, so the pane goes on showing Available.
    sync().setStateForTesting(
        SyncStatus::disabled(), CloudAccountStatus::CouldNotDetermine, std::nullopt, std::nullopt);
    EXPECT_EQ(model.account(), CloudAccountStatus::Available);
}

TEST_F(CloudLibraryPaneTest, ExcludedFolders)
{
    test::writeFile(path("Trip/a.jpg"), "jpg");
    openFolder(path("Trip"));
    // Qt reports a widget as invisible while its window is not shown, so the view must be up
    // before the visibility checks below mean anything.
    view().show();
    CloudLibraryPreferencesSection *section = pane();
    CloudLibraryPaneModel &model = section->model();
    EXPECT_TRUE(section->findChild<QLabel *>(QStringLiteral("noExcluded"))->isVisible());
    auto *excludeOpen = section->findChild<QPushButton *>(QStringLiteral("excludeOpenFolder"));
    ASSERT_TRUE(excludeOpen->isVisible());
    EXPECT_EQ(excludeOpen->text(), QStringLiteral("Exclude \u201CTrip\u201D"));

    excludeOpen->click();
    EXPECT_EQ(model.excluded(), QStringList { path("Trip") });
    EXPECT_FALSE(excludeOpen->isVisible()) << "the open folder is excluded now";
    // Trip is on the list already and must not appear twice. A and A/sub are both kept: a folder
    // does not absorb an entry that lies inside it.
    model.addExcludedFolders({ path("B"), path("Trip"), path("A/sub"), path("A") });
    EXPECT_EQ(model.excluded(), QStringList({ path("A"), path("A/sub"), path("B"), path("Trip") }))
        << "sorted, each once";
    // Removes the exact path and not what lies below it, so A/sub stays excluded and keeps its
    // row.
    model.stopExcluding(path("A"));
    EXPECT_EQ(model.excluded(), QStringList({ path("A/sub"), path("B"), path("Trip") }));
    EXPECT_TRUE(section->findChild<QWidget *>(QStringLiteral("excluded:") + path("A/sub")));
}

// The sheet's bullet follows the open folder; the byte figure is measured once, for the folder
// open when it appeared.
TEST_F(CloudLibraryPaneTest, TheSheetMeasuresTheSidecarsOfTheFolderOpenWhenItAppeared)
{
    test::writeFile(path("Trip/a.jpg"), "jpg");
    test::writeFile(path("Trip/a.xmp"), QByteArray(3000, 'x'));
    test::writeFile(path("Other/b.jpg"), "jpg");
    openFolder(path("Trip"));
    // Checks the ground for what follows: the listing holds one image, with its sidecar found, and
    // a.xmp does not count as an image of its own.
    ASSERT_EQ(m_folders->allImages().size(), 1);
    ASSERT_TRUE(m_folders->allImages().first().hasXMPSidecar);
    bool confirmed = false;
    SyncEnableConfirmation sheet(
        *m_folders, sync(), std::nullopt, [&] { confirmed = true; }, nullptr);
    // Read before the main queue is pumped, so the counts come from the folder's listing and the
    // sentence ends without a byte figure.
    EXPECT_TRUE(
        sheet.bullets().first().endsWith(QStringLiteral("1 photos, 1 with an XMP sidecar.")));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return sheet.sidecarBytes().has_value(); }));
    EXPECT_EQ(*sheet.sidecarBytes(), 3000);
    EXPECT_TRUE(sheet.bullets().first().endsWith(QStringLiteral("(3 KB of sidecar text).")));
    // The sheet was given no account answer, and an unknown account is warned about.
    EXPECT_TRUE(sheet.warning());

    // The name and the counts move to the new folder, but the 3000 bytes stay those of Trip. They
    // are not shown here, as b.jpg has no sidecar.
    openFolder(path("Other"));
    EXPECT_TRUE(sheet.bullets().first().contains(QStringLiteral("\u201COther\u201D: 1 photos.")));
    EXPECT_EQ(*sheet.sidecarBytes(), 3000);
    // Confirming ends in the callback passed to the sheet; storing the switch is left to whoever
    // opened it.
    sheet.turnOn();
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(Defaults::shared().contains(enabledKey)) << "the sheet itself writes nothing";
}

// Turning sync on takes in the open folder's whole tree, and the sheet counts what it names:
// hidden folders stay out, as they do in the browser.
TEST_F(CloudLibraryPaneTest, TheSheetCountsTheSubfoldersTurningOnTakesIn)
{
    test::writeFile(path("Trip/a.jpg"), "jpg");
    test::writeFile(path("Trip/a.xmp"), QByteArray(3000, 'x'));
    test::writeFile(path("Trip/Day1/b.jpg"), "jpg");
    test::writeFile(path("Trip/Day1/b.xmp"), QByteArray(1000, 'x'));
    test::writeFile(path("Trip/Day1/Morning/c.jpg"), "jpg");
    test::writeFile(path("Trip/.cache/d.jpg"), "jpg");
    openFolder(path("Trip"));
    SyncEnableConfirmation sheet(*m_folders, sync(), std::nullopt, [] { }, nullptr);
    // Until the tree has been walked, the bullet counts the open folder's own photo and mentions
    // no subfolders.
    EXPECT_TRUE(sheet.bullets().first().contains(QStringLiteral("\u201CTrip\u201D: 1 photos")));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return sheet.tree().has_value(); }));
    // The two subfolders are Day1 and Day1/Morning, with a.jpg, b.jpg and c.jpg as the three
    // photos and 3000 + 1000 bytes of sidecars as 4 KB. Neither .cache nor d.jpg is counted.
    EXPECT_EQ(sheet.bullets().first(),
        QStringLiteral("Every folder you browse from now on joins your cloud library, starting right away with "
                       "\u201CTrip\u201D and its 2 subfolders: 3 photos, 2 with an XMP sidecar (4 KB of sidecar text)."));
}

// The sheet fits its lines: as the switch opens it, after its bullets change while it is up (a
// measurement, a sign-in, another folder), and when something outside tries to make it shorter
// (a squashed sheet drew its lines over each other).
TEST_F(CloudLibraryPaneTest, EveryLineOfTheSheetFitsInItsWindow)
{
    const QString longName = QStringLiteral("A folder whose long name makes the first bullet take more lines");
    test::writeFile(path("Trip/a.jpg"), "jpg");
    test::writeFile(path("Trip/a.xmp"), QByteArray(300, 'x'));
    test::writeFile(path(longName) + QStringLiteral("/b.jpg"), "jpg");
    makeDatabase();
    openFolder(path("Trip"));
    view().show();
    auto *section = pane();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view()));
    section->findChild<QCheckBox *>(QStringLiteral("syncEnabled"))->click();
    SyncEnableConfirmation *sheet = section->enableSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Returns one line of text for each label that is lower than its wrapped text needs at its
    // present width. An empty string means that they fit, and a failure prints the label and both
    // heights. Events are processed first, so that a pending layout is done before anything is
    // measured.
    const auto squashed = [sheet]() -> QString {
        QCoreApplication::processEvents();
        QString found;
        for (QLabel *label : sheet->findChildren<QLabel *>()) {
            // Hidden labels take no room in the layout, and for a label that does not wrap, the
            // width does not decide how many lines it needs.
            if (!label->isVisible() || !label->wordWrap())
                continue;
            const int needed = label->heightForWidth(label->width());
            if (label->height() < needed)
                found += label->text().left(30) + QStringLiteral("…: ") + QString::number(label->height())
                    + QStringLiteral(" px of ") + QString::number(needed) + QLatin1Char('\n');
        }
        return found;
    };
    EXPECT_EQ(squashed(), QString()) << "as it opens";
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return sheet->sidecarBytes().has_value(); }));
    EXPECT_EQ(squashed(), QString()) << "measured";
    // Being signed in takes the warning away, so this step tests the layout after a line has gone,
    // where the others add text.
    sheet->setAccount(CloudAccountStatus::Available);
    ASSERT_FALSE(sheet->warning());
    EXPECT_EQ(squashed(), QString()) << "signed in";
    openFolder(path(longName));
    ASSERT_TRUE(sheet->bullets().first().contains(longName));
    EXPECT_EQ(squashed(), QString()) << "another folder";
    // Only the height is pushed down, to 200 pixels. The labels keep their width and so need as
    // much height as before, which the sheet has to hold on to.
    sheet->resize(sheet->width(), 200);
    EXPECT_EQ(squashed(), QString()) << "made shorter from outside";
    sheet->reject();
}

// The address links to web galleries are made of, in the pane: kept only when it is a web
// address, and while it is this computer's own the pane says the links open nowhere else.
TEST_F(CloudLibraryPaneTest, TheGalleryGatewayAddressIsARowThatSaysWhereLinksOpen)
{
    auto *gateway = pane()->findChild<GalleryGatewaySection *>();
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->addressField()->text(), galleryWebBaseDefault);
    EXPECT_TRUE(gateway->statusLine()->text().contains(QStringLiteral("only on this computer")));

    // The rows build on each other. The first stores an address; the next three are refused, a
    // script, a web address with a query and plain words, and must leave that address in place.
    // The blank one clears the key instead of being refused, so nothing is stored afterwards.
    const struct {
        const char *typed;
        const char *kept; // nullptr: the key stays unset
    } cases[] = {
        { "https://photos.example.org/gallery/", "https://photos.example.org/gallery/" },
        { "javascript:alert(1)", "https://photos.example.org/gallery/" },
        { "https://photos.example.org/gallery/?g=x", "https://photos.example.org/gallery/" },
        { "not an address", "https://photos.example.org/gallery/" },
        { "  ", nullptr },
    };
    for (const auto &one : cases) {
        gateway->addressField()->setText(QString::fromLatin1(one.typed));
        gateway->apply();
        const QString stored = Defaults::shared().string(galleryWebBaseKey);
        EXPECT_EQ(stored, one.kept ? QString::fromLatin1(one.kept) : QString()) << one.typed;
    }
    EXPECT_EQ(gateway->addressField()->text(), galleryWebBaseDefault) << "cleared, the default shows";
    // Written past the field and without apply(): the field and the status line have to follow the
    // stored key by themselves.
    Defaults::shared().setValue(galleryWebBaseKey, QStringLiteral("https://photos.example.org/gallery/"));
    EXPECT_EQ(gateway->addressField()->text(), QStringLiteral("https://photos.example.org/gallery/"));
    EXPECT_FALSE(gateway->statusLine()->text().contains(QStringLiteral("only on this computer")));
}


} // namespace
} // namespace fq
