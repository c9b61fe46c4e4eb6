// The window of a received gallery over a real embedded container (the owner opening her own
// link reads her private copy): order, counts, tooltips, failures and Try Again, downloads and
// saves; one window per share; and the Published Galleries window's share actions over a fake
// service.
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/ui/ScriptedUiServices.h"
#include "publishing/GalleryRecords.h"
#include "publishingwindows/PublishedGalleriesWindow.h"
#include "publishingwindows/SharedGalleryWindowController.h"

#include "support/MainQueuePump.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using ReceivedKind = SharedGalleryViewModel::State::Kind;

// Gives each test a fresh container in a temporary folder, one service reading from it, and a view
// environment that records instead of acting. A test usually fills a zone with gallery(), builds a
// window on the returned metadata, calls loadAndWait() and then looks at the widgets or the view
// model. The service reaches the container through a lambda that checks the available flag, so a
// test can cut the cloud off at any moment. Results come back through the main queue, so a test
// must pump it before it looks at them.
class SharedGalleryWindowTest : public ::testing::Test
{
protected:
    // A fatal assertion here keeps the test body from running, so no test meets a null container.
    // The lambdas read the fixture's members when they are called, not when they are made, so a
    // test can change available or saveTarget after this and still be heard.
    void SetUp() override
    {
        CloudUserIdentity alice;
        alice.userRecordName = QStringLiteral("_alice");
        auto opened = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("iCloud.com.fenquill.library"), alice);
        ASSERT_TRUE(opened);
        container = std::move(*opened);
        SharedGalleryService::Environment environment;
        // A null container is how the tests play an unreachable cloud. The container itself stays
        // open, so gallery() can still write to it while available is false.
        environment.container = [this] { return available ? container.get() : nullptr; };
        environment.log = [](const QString &) {};
        environment.downloadFolder = m_dir.filePath(QStringLiteral("downloads"));
        service = std::make_unique<SharedGalleryService>(environment);
        viewEnvironment.log = [this](const QString &line) { log << line; };
        viewEnvironment.openFile = [this](const QString &path) { openedFiles << path; };
        // The suggested name is ignored; the answer is whatever saveTarget holds at that moment,
        // which is empty until a test sets it.
        viewEnvironment.chooseSaveLocation = [this](const QString &) { return saveTarget; };
    }

    // A window shown by a test asks the service off the main thread; the service outlives what
    // it was asked, as the program's one does.
    void TearDown() override
    {
        // The body's windows are gone by now, but work they started may still be running on the
        // shared pool. It has to end before the fixture's members are destroyed, since that work
        // may use the service and, through it, the container. A wait that runs out is reported as
        // a failure.
        EXPECT_TRUE(test::pumpMainQueueUntil([] { return !dispatch_detail::WorkerPool::shared().hasWork(QoS::UserInitiated); }));
    }

    // Opening for writing truncates, so a name used twice holds the later bytes. The file is
    // closed when the function returns, so the path can be read at once.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // One flat colour at 40 by 30. gallery() makes the full image red and the thumbnail blue, so a
    // pixel tells which of the two a window is showing.
    QByteArray jpeg(QColor colour)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }

    // A gallery zone of Alice's with photos of these sort orders and names.
    CloudShareMetadata gallery(const QString &zone, const QList<std::pair<qint64, QString>> &photos)
    {
        // The zone is made before the records that live in it. Tests with several galleries give
        // each a zone name of its own, so that P0 of one is not P0 of another.
        const CloudRecordZoneID zoneID { zone };
        EXPECT_TRUE(container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone(zoneID) }, {}));
        QList<CloudRecord> records;
        CloudRecord galleryRecord(GalleryRecords::galleryType, CloudRecordID { QStringLiteral("G"), zoneID });
        galleryRecord.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Holidays")));
        records << galleryRecord;
        const QString image = writeFile(QStringLiteral("image.jpg"), jpeg(Qt::red));
        const QString thumb = writeFile(QStringLiteral("thumb.jpg"), jpeg(Qt::blue));
        int n = 0;
        // Record names follow the position in the list, not the sort order: with { 3, "c.jpg" }
        // first, c.jpg is P0 although it is shown last. No width or height is written, so these
        // photos have an unknown size.
        for (const auto &[order, name] : photos) {
            CloudRecord photo(GalleryRecords::photoType, CloudRecordID { QStringLiteral("P%1").arg(n++), zoneID });
            photo.setValue(QStringLiteral("sortOrder"), CloudValue::integer(order));
            photo.setValue(QStringLiteral("filename"), CloudValue::string(name));
            photo.setValue(QStringLiteral("image"), CloudValue::asset(CloudAsset { image }));
            photo.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { thumb }));
            records << photo;
        }
        const auto saved = container->privateCloudDatabase().modifyRecords(records, {}, CloudSavePolicy::AllKeys, true);
        EXPECT_TRUE(saved);
        CloudShareMetadata metadata;
        metadata.zoneID = zoneID;
        // The records went into the private database, and the owner's role is what sends the
        // reading there.
        metadata.participantRole = CloudShareParticipant::Role::Owner;
        return metadata;
    }

    // Rests on load() entering the loading state before it returns; otherwise a second call would
    // end at once on the previous state. A fatal failure in here leaves just this helper, not the
    // test, so callers still check the kind they expect.
    void loadAndWait(SharedGalleryWindow &window)
    {
        window.viewModel().load();
        ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().state().kind != ReceivedKind::loading; }));
    }

    // Declared first and so destroyed last: the container keeps its files in this folder. In the
    // same way the service stands after the container and goes before it.
    QTemporaryDir m_dir;
    ScriptedUiServices ui;
    std::unique_ptr<CloudContainer> container;
    std::unique_ptr<SharedGalleryService> service;
    bool available = true;
    SharedGalleryViewModel::Environment viewEnvironment;
    std::optional<QString> saveTarget;
    QStringList log;
    QStringList openedFiles;
};

TEST_F(SharedGalleryWindowTest, PhotosShowInTheirOrderWithCountAndTooltips)
{
    // Orders 3, 1, 2, 1 become P0 to P3. Sorted, the two 1s lead, with a1.jpg (P1) before a2.jpg
    // (P3), then b.jpg and c.jpg.
    SharedGalleryWindow window(gallery(QStringLiteral("TWGallery-A"), { { 3, "c.jpg" }, { 1, "a1.jpg" }, { 2, "b.jpg" }, { 1, "a2.jpg" } }),
        viewEnvironment, *service);
    loadAndWait(window);
    ASSERT_EQ(window.viewModel().state().kind, ReceivedKind::loaded);
    QStringList shown;
    for (int row = 0; row < window.photoList()->count(); ++row)
        shown << window.photoList()->item(row)->text();
    EXPECT_EQ(shown, (QStringList { "a1.jpg", "a2.jpg", "b.jpg", "c.jpg" })) << "equal orders keep the order they were read in";
    EXPECT_EQ(window.footerCount()->text(), QStringLiteral("4 photos"));
    EXPECT_EQ(window.photoList()->item(0)->toolTip(), QStringLiteral("a1.jpg")) << "no size line for a photo of unknown size";

    // Built by hand because gallery() writes no sizes. tooltip() returns the name unescaped;
    // making it fit for a widget's tooltip happens later, when the list item gets it.
    SharedPhoto sized;
    sized.filename = QStringLiteral("<b>x</b>.jpg");
    sized.width = 6000;
    sized.height = 4000;
    EXPECT_EQ(SharedGalleryViewModel::tooltip(sized), QStringLiteral("<b>x</b>.jpg\n6000 × 4000"));
    // Zero takes the plural. The first element spells out std::pair so that the braced ones after
    // it have a type to become.
    for (const auto &[count, text] : { std::pair { 0, "0 photos" }, { 1, "1 photo" }, { 2, "2 photos" } })
        EXPECT_EQ(SharedGalleryViewModel::photoCountText(count), QString::fromUtf8(text));
}

// A name's "&" or "<" shows as it is in the photo's tooltip.
TEST_F(SharedGalleryWindowTest, TooltipsShowNamesAsTheyAre)
{
    SharedGalleryWindow window(gallery(QStringLiteral("TWGallery-T"), { { 0, "Black & White.jpg" }, { 1, "<b>x</b>.jpg" } }),
        viewEnvironment, *service);
    loadAndWait(window);
    ASSERT_EQ(window.photoList()->count(), 2);
    // Qt guesses from the text whether a tooltip is markup. A lone "&" does not look like a tag,
    // so the name goes in plain; escaped without the qt tag it would show as "&amp;".
    EXPECT_EQ(window.photoList()->item(0)->toolTip(), QStringLiteral("Black & White.jpg"));
    EXPECT_EQ(window.photoList()->item(1)->toolTip(), QStringLiteral("<qt>&lt;b&gt;x&lt;/b&gt;.jpg</qt>"))
        << "marked as text to show, so Qt never draws it as markup";
}

// A download that failed keeps the photo's progress mark until its alert has been read; a window
// opened for the first time stands in the middle of the screen.
TEST_F(SharedGalleryWindowTest, AFailedDownloadKeepsItsMarkUntilTheAlertGoes)
{
    QStringList alerts;
    std::function<void()> dismiss;
    // Keeps the callback instead of calling it, so the alert counts as still on screen until the
    // test calls dismiss(). Both captured locals are declared before the window and outlive it.
    viewEnvironment.alert = [&](const QString &title, const QString &, std::function<void()> dismissed) {
        alerts << title;
        dismiss = std::move(dismissed);
    };
    // A frame stored earlier would win over the centred default, so it is cleared before the
    // window is built.
    Defaults::shared().remove(windowframe::key(QStringLiteral("SharedGalleryWindow")));
    SharedGalleryWindow window(gallery(QStringLiteral("TWGallery-F"), { { 0, "a.jpg" } }), viewEnvironment, *service);
    // The window is not shown in this test, so pos() is still what its construction gave it. The
    // expected corner comes from centring a rectangle of the window's own size in the area the
    // screen leaves free.
    QRect centred(QPoint(0, 0), window.size());
    centred.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(window.pos(), centred.topLeft());
    loadAndWait(window);
    const SharedPhoto photo = window.viewModel().state().gallery.photos.first();
    // Switched off after the gallery has loaded, so it is the download that fails and not the
    // opening.
    available = false;
    window.viewModel().open(photo);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return bool(dismiss); }));
    EXPECT_EQ(alerts, QStringList { QStringLiteral("Couldn't download “a.jpg”") });
    // The condition can't come true, so this simply runs the queue for 50 ms. A mark that was
    // wrongly cleared along with the alert's appearance would be gone by the check below.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(window.viewModel().downloading(), QSet<QString> { QStringLiteral("P0") }) << "while the alert is up";
    dismiss();
    EXPECT_TRUE(window.viewModel().downloading().isEmpty());
    available = true;
}

TEST_F(SharedGalleryWindowTest, AFailedOpeningSaysWhyAndTriesAgain)
{
    available = false;
    SharedGalleryWindow window(gallery(QStringLiteral("TWGallery-B"), { { 0, "a.jpg" } }), viewEnvironment, *service);
    loadAndWait(window);
    ASSERT_EQ(window.viewModel().state().kind, ReceivedKind::failed);
    EXPECT_TRUE(window.statusMessage()->text().startsWith(QStringLiteral("The cloud library isn't available")));
    // Compared by its beginning, as the reason for the failure follows the dash.
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("⚠️ SHARE: apertura fallita — ")));
    available = true;
    window.tryAgainButton()->click();
    // Read straight after the click with no pumping between, so the window must say it is opening
    // at once, not when the service answers.
    EXPECT_EQ(window.viewModel().state().message, SharedGalleryViewModel::openingMessage);
    ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().state().kind == ReceivedKind::loaded; }));

    // A zone without its gallery record.
    ASSERT_TRUE(container->privateCloudDatabase().modifyRecords(
        {}, { CloudRecordID { QStringLiteral("G"), CloudRecordZoneID { QStringLiteral("TWGallery-B") } } }, CloudSavePolicy::AllKeys, true));
    // The zone is still there but its G record is gone, so this load reaches the cloud and fails
    // for another reason than the first one did.
    loadAndWait(window);
    EXPECT_TRUE(window.viewModel().state().message.startsWith(SharedGalleryError::noGalleryInZone()));
}

TEST_F(SharedGalleryWindowTest, DownloadsStayInTheirFolderAndSavesNeverLoseTheOldFile)
{
    SharedGalleryWindow window(gallery(QStringLiteral("TWGallery-C"), { { 0, "../../escape.jpg" } }), viewEnvironment, *service);
    loadAndWait(window);
    const SharedPhoto photo = window.viewModel().state().gallery.photos.first();
    // The name comes from another person's record, so its directory part is dropped:
    // "../../escape.jpg" leaves "escape.jpg". The record name in front keeps two photos with equal
    // file names in one gallery apart.
    EXPECT_EQ(SharedGalleryService::downloadFileName(photo), QStringLiteral("TWShared-P0-escape.jpg"));

    // A second open while the first download runs is dropped.
    window.viewModel().open(photo);
    // Both calls are made before the queue runs, so the second finds P0 already marked as
    // downloading. One opened file below shows that it started nothing.
    window.viewModel().open(photo);
    EXPECT_EQ(window.viewModel().downloading(), QSet<QString> { QStringLiteral("P0") });
    ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().downloading().isEmpty(); }));
    ASSERT_EQ(openedFiles.size(), 1);
    // The expected folder is resolved through symbolic links, since a temporary folder may lie
    // behind one. canonicalFilePath() is empty for a folder that doesn't exist, so this is asked
    // after the download has created it.
    EXPECT_EQ(QFileInfo(openedFiles.first()).absolutePath(), QFileInfo(m_dir.filePath(QStringLiteral("downloads"))).canonicalFilePath());
    EXPECT_FALSE(QFileInfo(openedFiles.first()).permissions() & QFileDevice::ExeOwner);

    // A confirmed save replaces the file there; a copy that fails leaves it as it was.
    saveTarget = writeFile(QStringLiteral("kept.jpg"), "old bytes");
    // The target already holds "old bytes", so this save has to replace a file and not just create
    // one.
    window.viewModel().save(photo);
    ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().downloading().isEmpty(); }));
    QFile saved(*saveTarget);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // FF D8 are the two bytes each JPEG starts with, which shows that the photo's bytes took the
    // place of the old ones.
    EXPECT_TRUE(saved.readAll().startsWith("\xFF\xD8"));
    saved.close();
    writeFile(QStringLiteral("kept.jpg"), "old bytes");
    // The source doesn't exist. A copy that removed the target first would fail here too, but with
    // the old file already lost, which the next read would show.
    EXPECT_FALSE(SharedGalleryViewModel::copyReplacing(m_dir.filePath(QStringLiteral("missing.jpg")), *saveTarget));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "old bytes");

    // What is not a picture never reaches the desktop.
    const QString script = writeFile(QStringLiteral("run.jpg"), "#!/bin/sh\necho hi\n");
    // The name ends in .jpg but the content is a script, so the answer must come from the bytes
    // and not from the suffix.
    EXPECT_FALSE(SharedGalleryViewModel::isPicture(script));
    EXPECT_TRUE(SharedGalleryViewModel::isPicture(m_dir.filePath(QStringLiteral("image.jpg"))));
}

TEST_F(SharedGalleryWindowTest, ThumbnailsAreDecodedOffTheWindowAndBounded)
{
    const CloudShareMetadata metadata = gallery(QStringLiteral("TWGallery-D"), { { 0, "a.jpg" }, { 1, "b.jpg" } });
    // A thumbnail larger than any real one is not read at all.
    const QString huge = writeFile(QStringLiteral("huge.jpg"), jpeg(Qt::blue) + QByteArray(SharedGalleryService::largestThumbnailBytes, 'x'));
    // The huge file begins as a proper JPEG and exceeds the limit by that JPEG's length, so its
    // size is what rules it out. Just P1 gets it; P0 keeps the ordinary thumbnail for comparison.
    const CloudRecordID second { QStringLiteral("P1"), metadata.zoneID };
    auto record = container->privateCloudDatabase().fetchRecord(second);
    ASSERT_TRUE(record);
    record->setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { huge }));
    ASSERT_TRUE(container->privateCloudDatabase().modifyRecords({ *record }, {}, CloudSavePolicy::AllKeys, true));

    SharedGalleryWindow window(metadata, viewEnvironment, *service);
    const auto centreIsBlue = [&window](int row) {
        // Off the centre, where a download's mark sits.
        const QImage icon = window.photoList()->item(row)->icon().pixmap(QSize(180, 130)).toImage();
        // Ranges and not an exact colour, because JPEG is lossy and scaling may shift the blue a
        // little.
        const QColor inside = icon.pixelColor(30, 30);
        return inside.blue() > 180 && inside.red() < 80 && inside.green() < 80;
    };
    // Sampled as the list is filled: the pictures come later, from a worker.
    std::optional<bool> blueWhenFilled;
    // The count check passes over a signal that comes before the rows exist. The optional stays
    // empty if no sample was taken, which keeps "not seen" apart from "seen and not blue".
    QObject::connect(&window.viewModel(), &SharedGalleryViewModel::stateChanged, &window, [&] {
        if (window.viewModel().state().kind == ReceivedKind::loaded && window.photoList()->count() > 0)
            blueWhenFilled = centreIsBlue(0);
    });
    loadAndWait(window);
    ASSERT_EQ(window.viewModel().state().kind, ReceivedKind::loaded);
    ASSERT_TRUE(blueWhenFilled.has_value());
    EXPECT_FALSE(*blueWhenFilled) << "the list is filled before any thumbnail is decoded";
    // The decoded picture reaches the row through the main queue, so the test pumps until the
    // colour appears.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return centreIsBlue(0); }));
    // The photo itself stays in the gallery and keeps its row; it merely has no thumbnail.
    EXPECT_FALSE(window.viewModel().state().gallery.photos[1].thumbnailData) << "an oversized thumbnail is left out";
    EXPECT_FALSE(centreIsBlue(1));

    // A download's start and end redraw from the pictures already decoded.
    std::optional<bool> blueWhileDownloading;
    // Sampled inside the signal, before the queue can deliver a newly decoded picture, so blue
    // here means the earlier one was used again. The signal at the end of the download is skipped,
    // as the set is empty by then.
    QObject::connect(&window.viewModel(), &SharedGalleryViewModel::downloadingChanged, &window, [&] {
        if (!window.viewModel().downloading().isEmpty())
            blueWhileDownloading = centreIsBlue(0);
    });
    window.viewModel().open(window.viewModel().state().gallery.photos[0]);
    ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().downloading().isEmpty(); }));
    // An optional that was never filled is unequal to true, so a start that went unseen fails as
    // well.
    EXPECT_EQ(blueWhileDownloading, true);
}

TEST_F(SharedGalleryWindowTest, ADownloadIsNamedForWhatItHolds)
{
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
    }
    // sent is the file name in the record, received the expected name after the "TWShared-P0-"
    // prefix, and opened whether the file may go on to the desktop. PNG bytes sent as photo.jpg
    // arrive as photo.png; photo.JPEG keeps its spelling because it already fits; content that is
    // not an accepted picture becomes .bin, whatever the sender called it.
    const struct {
        const char *sent;
        QByteArray bytes;
        const char *received;
        bool opened;
    } cases[] = {
        { "page.html", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", "page.bin", false },
        { "photo.jpg", png, "photo.png", true },
        { "photo.JPEG", jpeg(Qt::red), "photo.JPEG", true },
        { "notes.jpg", "plain text, no picture", "notes.bin", false },
    };
    int n = 0;
    for (const auto &one : cases) {
        const QString zone = QStringLiteral("TWGallery-E%1").arg(n++);
        const CloudShareMetadata metadata = gallery(zone, { { 0, QString::fromUtf8(one.sent) } });
        const CloudRecordID photoID { QStringLiteral("P0"), metadata.zoneID };
        auto record = container->privateCloudDatabase().fetchRecord(photoID);
        ASSERT_TRUE(record);
        // Replaces the red picture from gallery() with the case's bytes, in a file named after the
        // zone so that no two cases share one.
        record->setValue(QStringLiteral("image"), CloudValue::asset(CloudAsset { writeFile(zone + QStringLiteral(".bytes"), one.bytes) }));
        ASSERT_TRUE(container->privateCloudDatabase().modifyRecords({ *record }, {}, CloudSavePolicy::AllKeys, true));
        SharedGalleryWindow window(metadata, viewEnvironment, *service);
        loadAndWait(window);
        ASSERT_EQ(window.viewModel().state().kind, ReceivedKind::loaded) << one.sent;
        const SharedPhoto photo = window.viewModel().state().gallery.photos.first();
        // Called directly to get the path back, which open() doesn't report for a file it declines
        // to open.
        const auto saved = service->downloadImage(photo, CloudDatabase::Scope::Private);
        ASSERT_TRUE(saved) << saved.error().toStdString();
        EXPECT_EQ(QFileInfo(*saved).fileName(), QStringLiteral("TWShared-P0-") + QString::fromUtf8(one.received)) << one.sent;
        openedFiles.clear();
        window.viewModel().open(photo);
        ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().downloading().isEmpty(); }));
        // A file that isn't a picture still finishes its download and clears its mark; it just
        // isn't handed to openFile.
        EXPECT_EQ(openedFiles.size(), one.opened ? 1 : 0) << one.sent;
    }
}

TEST_F(SharedGalleryWindowTest, OneWindowPerShareTitledFromTheShareAlone)
{
    CloudShareMetadata named;
    named.zoneID = CloudRecordZoneID { QStringLiteral("TWGallery-T") };
    named.share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(QStringLiteral("Lake")));
    PersonNameComponents owner;
    owner.givenName = QStringLiteral("Ada");
    owner.familyName = QStringLiteral("Byron");
    CloudShareMetadata byOwner;
    byOwner.ownerIdentityNameComponents = owner;
    // The share's title comes first, then the owner's name, then a general title. The metadata is
    // enough for this, so a window has its title before anything is loaded.
    EXPECT_EQ(SharedGalleryViewModel::windowTitle(named), QStringLiteral("Lake"));
    EXPECT_EQ(SharedGalleryViewModel::windowTitle(byOwner), QStringLiteral("Shared by Ada Byron"));
    EXPECT_EQ(SharedGalleryViewModel::windowTitle(CloudShareMetadata {}), QStringLiteral("Shared Gallery"));

    auto &controller = SharedGalleryWindowController::shared();
    // The controller is one object for the whole process, so windows left by another test would
    // spoil the counts.
    controller.closeForTesting();
    int shown = 0, broughtForward = 0;
    QObject::connect(&controller, &SharedGalleryWindowController::galleryShown, &controller,
        [&](const QString &, bool alreadyOpen) { ++(alreadyOpen ? broughtForward : shown); });
    SharedGalleryWindowController::open(named);
    SharedGalleryWindowController::open(named);
    // Same title, other zone: windows are told apart by the zone name, so this one must open a
    // second window.
    CloudShareMetadata other = named;
    other.zoneID = CloudRecordZoneID { QStringLiteral("TWGallery-U") };
    SharedGalleryWindowController::open(other);
    EXPECT_EQ(controller.openZoneNames(), (QStringList { "TWGallery-T", "TWGallery-U" }));
    // Of three calls the first and third each open a window, and the second finds its zone already
    // open.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(broughtForward, 1);
    EXPECT_EQ(controller.window(QStringLiteral("TWGallery-T"))->windowTitle(), QStringLiteral("Lake"));
    controller.window(QStringLiteral("TWGallery-T"))->close();
    // No event loop runs here, so a deletion posted by close() has to be delivered by hand before
    // the list of open zones is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(controller.openZoneNames(), QStringList { "TWGallery-U" });
    SharedGalleryWindowController::open(named);
    EXPECT_EQ(shown, 3) << "a closed window's share opens anew";
    controller.closeForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A shared gallery's window opens where the user left the last one.
TEST_F(SharedGalleryWindowTest, TheWindowComesBackWhereItWasLeft)
{
    const QString name = QStringLiteral("SharedGalleryWindow");
    Defaults::shared().remove(windowframe::key(name));
    const QRect frame(150, 120, 700, 520);
    {
        SharedGalleryWindow window(CloudShareMetadata {}, viewEnvironment, *service);
        window.show();
        window.setGeometry(frame);
        // The frame may be stored some time after the move, so the first window has to live until
        // it is. It is then destroyed before the next one is built.
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return windowframe::stored(name) == frame; }));
    }
    SharedGalleryWindow window(CloudShareMetadata {}, viewEnvironment, *service);
    // Read without showing the window, so the frame must be restored while it is being
    // constructed.
    EXPECT_EQ(window.geometry(), frame);
    // Leaves no stored frame behind to move windows in other tests.
    Defaults::shared().remove(windowframe::key(name));
}

// A publish service with share operations that answers when the test says.
class FakeShareService : public PublishService, public PublishShareOperations
{
public:
    void checkAccountStatus(Completion completion) override { completion({}); }
    void publish(const QString &, const QStringList &, PublishDestination, PublishSizeOption, PublishLinkAccess, PhotoProgress,
        EntryCompletion) override
    { }
    void cancel() override { }
    void unpublish(const PublishedGalleryEntry &, Completion completion) override { completion({}); }
    void setLinkAccess(PublishLinkAccess access, const PublishedGalleryEntry &entry, EntryCompletion completion) override
    {
        // Holds the completion with the access asked for; the test decides which entry comes back.
        accessCalls.append({ access, std::move(completion) });
        (void)entry;
    }
    void invite(const QString &address, const PublishedGalleryEntry &, InviteCompletion completion) override
    {
        invited << address;
        completion(QStringLiteral("Bob"));
    }
    void republishAsShare(const PublishedGalleryEntry &entry, RepublishProgress progress, RepublishCompletion completion) override
    {
        // Reports progress before the call has returned, so the caller must be ready for it by the
        // time it asks.
        progress(QStringLiteral("Downloading 3 of 3…"));
        republishProgress = progress;
        republishCompletion = std::move(completion);
        republished = entry;
    }

    QList<std::pair<PublishLinkAccess, EntryCompletion>> accessCalls;
    QStringList invited;
    RepublishProgress republishProgress;
    RepublishCompletion republishCompletion;
    std::optional<PublishedGalleryEntry> republished;
};

PublishedGalleryEntry sharedEntry(const QString &id, PublishedGalleryKind kind)
{
    PublishedGalleryEntry entry;
    entry.id = id;
    entry.title = QStringLiteral("Gallery ") + id;
    entry.photoCount = 3;
    entry.createdAt = QDateTime::currentDateTimeUtc();
    entry.link = QUrl(QStringLiteral("https://gallery.example.org/?g=") + id);
    entry.kind = kind;
    // Web links leave the access unset, since it applies to shares alone.
    if (kind == PublishedGalleryKind::iCloudShare)
        entry.linkAccess = PublishLinkAccess::anyoneWithLink;
    return entry;
}

TEST_F(SharedGalleryWindowTest, PublishedGalleriesChangeAccessInviteAndRepublish)
{
    // The fake and the store are declared before the window, which works on both, and so outlive
    // it.
    FakeShareService fake;
    PublishedGalleryStore store { QString() };
    store.upsert(sharedEntry(QStringLiteral("S"), PublishedGalleryKind::iCloudShare));
    store.upsert(sharedEntry(QStringLiteral("L"), PublishedGalleryKind::webLink));
    PublishedGalleriesWindow window(fake, store);

    window.changeLinkAccess(QStringLiteral("S"), PublishLinkAccess::anyoneWithLink);
    EXPECT_TRUE(fake.accessCalls.isEmpty()) << "the access it has already calls nothing";
    window.changeLinkAccess(QStringLiteral("S"), PublishLinkAccess::invitedOnly);
    ASSERT_EQ(fake.accessCalls.size(), 1);
    // Plays the service's answer: a copy of the stored entry with the new access, handed to the
    // kept completion.
    PublishedGalleryEntry changed = *store.entry(QStringLiteral("S"));
    changed.linkAccess = PublishLinkAccess::invitedOnly;
    fake.accessCalls.first().second(changed);
    EXPECT_EQ(store.entry(QStringLiteral("S"))->linkAccess, PublishLinkAccess::invitedOnly);
    ASSERT_EQ(store.entries().size(), 2);
    EXPECT_EQ(store.entries()[1].id, QStringLiteral("S")) << "a change of access leaves the gallery where it stood";
    // S was added before L and stands second, at row 1; column 1 shows its access.
    EXPECT_EQ(window.list()->topLevelItem(1)->text(1), QStringLiteral("invited only"));
    store.remove(QStringLiteral("S"), PublishedGalleryStore::RemovalReason::forgottenLocally);
    window.changeLinkAccess(QStringLiteral("L"), PublishLinkAccess::invitedOnly);
    EXPECT_EQ(fake.accessCalls.size(), 1) << "only shared galleries change access";
    // Put back with anyoneWithLink, so asking for invitedOnly is a real change again and reaches
    // the service.
    store.upsert(sharedEntry(QStringLiteral("S"), PublishedGalleryKind::iCloudShare));
    window.changeLinkAccess(QStringLiteral("S"), PublishLinkAccess::invitedOnly);
    ASSERT_EQ(fake.accessCalls.size(), 2);
    store.remove(QStringLiteral("S"), PublishedGalleryStore::RemovalReason::forgottenLocally);
    // The answer comes after the entry was removed. Storing it without looking first would bring
    // the gallery back to the list.
    fake.accessCalls.last().second(changed);
    EXPECT_FALSE(store.entry(QStringLiteral("S"))) << "a gallery taken off the list meanwhile stays off it";
    store.upsert(sharedEntry(QStringLiteral("S"), PublishedGalleryKind::iCloudShare));

    // Nothing but white space, so it is empty once trimmed. The next answer shows the trimming
    // too: the service gets the address without its outer spaces.
    ui.promptAnswers.push_back(QStringLiteral("  \n"));
    window.promptInvite(QStringLiteral("S"));
    EXPECT_TRUE(fake.invited.isEmpty()) << "a blank address sends nothing";
    ui.promptAnswers.push_back(QStringLiteral(" bob@example.org "));
    window.promptInvite(QStringLiteral("S"));
    EXPECT_EQ(fake.invited, QStringList { QStringLiteral("bob@example.org") });
    EXPECT_EQ(ui.alerts.back().messageText, QStringLiteral("Invited Bob"));
    window.promptInvite(QStringLiteral("L"));
    // Two prompts were for S, one blank and one filled in. L is turned away before the user is
    // asked anything.
    EXPECT_EQ(ui.prompts.size(), 2u) << "old web galleries take no invitations";

    window.confirmRepublish(QStringLiteral("S"));
    EXPECT_FALSE(fake.republished) << "only old web galleries are republished";
    window.confirmRepublish(QStringLiteral("L"));
    ASSERT_TRUE(fake.republished);
    // Progress is kept under the id of the old gallery, as the new one has no entry yet.
    EXPECT_EQ(window.republishing().value(QStringLiteral("L")), QStringLiteral("Downloading 3 of 3…"));
    // Half a success: the new share N exists, but a message about the old copy came with it. So N
    // is added, L stays, and the message is shown as L's error.
    RepublishResult result { sharedEntry(QStringLiteral("N"), PublishedGalleryKind::iCloudShare), QStringLiteral("offline") };
    fake.republishCompletion(result);
    EXPECT_TRUE(window.republishing().isEmpty());
    EXPECT_TRUE(store.entry(QStringLiteral("N")));
    EXPECT_TRUE(store.entry(QStringLiteral("L"))) << "an old copy still online stays listed";
    EXPECT_EQ(window.errors().value(QStringLiteral("L")), QStringLiteral("offline"));
}

} // namespace
