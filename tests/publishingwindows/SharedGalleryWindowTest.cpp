// The window of a received gallery over a real embedded container (the owner opening her own
// link reads her private copy): order, counts, tooltips, failures and Try Again, downloads and
// saves; one window per share; and the Published Galleries window's share actions over a fake
// service.
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/ui/ScriptedUiServices.h"
#include "publishing/GalleryRecords.h"
#include "publishingwindows/PublishedGalleriesWindow.h"
#include "publishingwindows/SharedGalleryWindowController.h"

#include "support/MainQueuePump.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using ReceivedKind = SharedGalleryViewModel::State::Kind;

class SharedGalleryWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CloudUserIdentity alice;
        alice.userRecordName = QStringLiteral("_alice");
        auto opened = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("iCloud.com.fenquill.library"), alice);
        ASSERT_TRUE(opened);
        container = std::move(*opened);
        SharedGalleryService::Environment environment;
        environment.container = [this] { return available ? container.get() : nullptr; };
        environment.log = [](const QString &) {};
        environment.downloadFolder = m_dir.filePath(QStringLiteral("downloads"));
        service = std::make_unique<SharedGalleryService>(environment);
        viewEnvironment.log = [this](const QString &line) { log << line; };
        viewEnvironment.openFile = [this](const QString &path) { openedFiles << path; };
        viewEnvironment.chooseSaveLocation = [this](const QString &) { return saveTarget; };
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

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
        const CloudRecordZoneID zoneID { zone };
        EXPECT_TRUE(container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone(zoneID) }, {}));
        QList<CloudRecord> records;
        CloudRecord galleryRecord(GalleryRecords::galleryType, CloudRecordID { QStringLiteral("G"), zoneID });
        galleryRecord.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Holidays")));
        records << galleryRecord;
        const QString image = writeFile(QStringLiteral("image.jpg"), jpeg(Qt::red));
        const QString thumb = writeFile(QStringLiteral("thumb.jpg"), jpeg(Qt::blue));
        int n = 0;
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
        metadata.participantRole = CloudShareParticipant::Role::Owner;
        return metadata;
    }

    void loadAndWait(SharedGalleryWindow &window)
    {
        window.viewModel().load();
        ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().state().kind != ReceivedKind::loading; }));
    }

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

    SharedPhoto sized;
    sized.filename = QStringLiteral("<b>x</b>.jpg");
    sized.width = 6000;
    sized.height = 4000;
    EXPECT_EQ(SharedGalleryViewModel::tooltip(sized), QStringLiteral("<b>x</b>.jpg\n6000 × 4000"));
    for (const auto &[count, text] : { std::pair { 0, "0 photos" }, { 1, "1 photo" }, { 2, "2 photos" } })
        EXPECT_EQ(SharedGalleryViewModel::photoCountText(count), QString::fromUtf8(text));
}

TEST_F(SharedGalleryWindowTest, AFailedOpeningSaysWhyAndTriesAgain)
{
    available = false;
    SharedGalleryWindow window(gallery(QStringLiteral("TWGallery-B"), { { 0, "a.jpg" } }), viewEnvironment, *service);
    loadAndWait(window);
    ASSERT_EQ(window.viewModel().state().kind, ReceivedKind::failed);
    EXPECT_TRUE(window.statusMessage()->text().startsWith(QStringLiteral("The cloud library isn't available")));
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("⚠️ SHARE: apertura fallita — ")));
    available = true;
    window.tryAgainButton()->click();
    EXPECT_EQ(window.viewModel().state().message, SharedGalleryViewModel::openingMessage);
    ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().state().kind == ReceivedKind::loaded; }));

    // A zone without its gallery record.
    ASSERT_TRUE(container->privateCloudDatabase().modifyRecords(
        {}, { CloudRecordID { QStringLiteral("G"), CloudRecordZoneID { QStringLiteral("TWGallery-B") } } }, CloudSavePolicy::AllKeys, true));
    loadAndWait(window);
    EXPECT_TRUE(window.viewModel().state().message.startsWith(SharedGalleryError::noGalleryInZone()));
}

TEST_F(SharedGalleryWindowTest, DownloadsStayInTheirFolderAndSavesNeverLoseTheOldFile)
{
    SharedGalleryWindow window(gallery(QStringLiteral("TWGallery-C"), { { 0, "../../escape.jpg" } }), viewEnvironment, *service);
    loadAndWait(window);
    const SharedPhoto photo = window.viewModel().state().gallery.photos.first();
    EXPECT_EQ(SharedGalleryService::downloadFileName(photo), QStringLiteral("TWShared-P0-escape.jpg"));

    // A second open while the first download runs is dropped.
    window.viewModel().open(photo);
    window.viewModel().open(photo);
    EXPECT_EQ(window.viewModel().downloading(), QSet<QString> { QStringLiteral("P0") });
    ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().downloading().isEmpty(); }));
    ASSERT_EQ(openedFiles.size(), 1);
    EXPECT_EQ(QFileInfo(openedFiles.first()).absolutePath(), QFileInfo(m_dir.filePath(QStringLiteral("downloads"))).canonicalFilePath());
    EXPECT_FALSE(QFileInfo(openedFiles.first()).permissions() & QFileDevice::ExeOwner);

    // A confirmed save replaces the file there; a copy that fails leaves it as it was.
    saveTarget = writeFile(QStringLiteral("kept.jpg"), "old bytes");
    window.viewModel().save(photo);
    ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.viewModel().downloading().isEmpty(); }));
    QFile saved(*saveTarget);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("\xFF\xD8"));
    saved.close();
    writeFile(QStringLiteral("kept.jpg"), "old bytes");
    EXPECT_FALSE(SharedGalleryViewModel::copyReplacing(m_dir.filePath(QStringLiteral("missing.jpg")), *saveTarget));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "old bytes");

    // What is not a picture never reaches the desktop.
    const QString script = writeFile(QStringLiteral("run.jpg"), "#!/bin/sh\necho hi\n");
    EXPECT_FALSE(SharedGalleryViewModel::isPicture(script));
    EXPECT_TRUE(SharedGalleryViewModel::isPicture(m_dir.filePath(QStringLiteral("image.jpg"))));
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
    EXPECT_EQ(SharedGalleryViewModel::windowTitle(named), QStringLiteral("Lake"));
    EXPECT_EQ(SharedGalleryViewModel::windowTitle(byOwner), QStringLiteral("Shared by Ada Byron"));
    EXPECT_EQ(SharedGalleryViewModel::windowTitle(CloudShareMetadata {}), QStringLiteral("Shared Gallery"));

    auto &controller = SharedGalleryWindowController::shared();
    controller.closeForTesting();
    int shown = 0, broughtForward = 0;
    QObject::connect(&controller, &SharedGalleryWindowController::galleryShown, &controller,
        [&](const QString &, bool alreadyOpen) { ++(alreadyOpen ? broughtForward : shown); });
    SharedGalleryWindowController::open(named);
    SharedGalleryWindowController::open(named);
    CloudShareMetadata other = named;
    other.zoneID = CloudRecordZoneID { QStringLiteral("TWGallery-U") };
    SharedGalleryWindowController::open(other);
    EXPECT_EQ(controller.openZoneNames(), (QStringList { "TWGallery-T", "TWGallery-U" }));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(broughtForward, 1);
    EXPECT_EQ(controller.window(QStringLiteral("TWGallery-T"))->windowTitle(), QStringLiteral("Lake"));
    controller.window(QStringLiteral("TWGallery-T"))->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(controller.openZoneNames(), QStringList { "TWGallery-U" });
    SharedGalleryWindowController::open(named);
    EXPECT_EQ(shown, 3) << "a closed window's share opens anew";
    controller.closeForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
    if (kind == PublishedGalleryKind::iCloudShare)
        entry.linkAccess = PublishLinkAccess::anyoneWithLink;
    return entry;
}

TEST_F(SharedGalleryWindowTest, PublishedGalleriesChangeAccessInviteAndRepublish)
{
    FakeShareService fake;
    PublishedGalleryStore store { QString() };
    store.upsert(sharedEntry(QStringLiteral("S"), PublishedGalleryKind::iCloudShare));
    store.upsert(sharedEntry(QStringLiteral("L"), PublishedGalleryKind::webLink));
    PublishedGalleriesWindow window(fake, store);

    window.changeLinkAccess(QStringLiteral("S"), PublishLinkAccess::anyoneWithLink);
    EXPECT_TRUE(fake.accessCalls.isEmpty()) << "the access it has already calls nothing";
    window.changeLinkAccess(QStringLiteral("S"), PublishLinkAccess::invitedOnly);
    ASSERT_EQ(fake.accessCalls.size(), 1);
    PublishedGalleryEntry changed = *store.entry(QStringLiteral("S"));
    changed.linkAccess = PublishLinkAccess::invitedOnly;
    fake.accessCalls.first().second(changed);
    EXPECT_EQ(store.entry(QStringLiteral("S"))->linkAccess, PublishLinkAccess::invitedOnly);

    ui.promptAnswers.push_back(QStringLiteral("  \n"));
    window.promptInvite(QStringLiteral("S"));
    EXPECT_TRUE(fake.invited.isEmpty()) << "a blank address sends nothing";
    ui.promptAnswers.push_back(QStringLiteral(" bob@example.org "));
    window.promptInvite(QStringLiteral("S"));
    EXPECT_EQ(fake.invited, QStringList { QStringLiteral("bob@example.org") });
    EXPECT_EQ(ui.alerts.back().messageText, QStringLiteral("Invited Bob"));
    window.promptInvite(QStringLiteral("L"));
    EXPECT_EQ(ui.prompts.size(), 2u) << "old web galleries take no invitations";

    window.confirmRepublish(QStringLiteral("S"));
    EXPECT_FALSE(fake.republished) << "only old web galleries are republished";
    window.confirmRepublish(QStringLiteral("L"));
    ASSERT_TRUE(fake.republished);
    EXPECT_EQ(window.republishing().value(QStringLiteral("L")), QStringLiteral("Downloading 3 of 3…"));
    RepublishResult result { sharedEntry(QStringLiteral("N"), PublishedGalleryKind::iCloudShare), QStringLiteral("offline") };
    fake.republishCompletion(result);
    EXPECT_TRUE(window.republishing().isEmpty());
    EXPECT_TRUE(store.entry(QStringLiteral("N")));
    EXPECT_TRUE(store.entry(QStringLiteral("L"))) << "an old copy still online stays listed";
    EXPECT_EQ(window.errors().value(QStringLiteral("L")), QStringLiteral("offline"));
}

} // namespace
