// The grid and the menu bar: Copy and Paste retitled while the grid has the focus, their enabling
// by the grid, the routing to the focused widget, and the publishing feeds that keep the web badges
// current and make the upload badge blink.
#include "grid/GridRepresentable.h"

#include "GridTestSupport.h"

#include "browser/SelectionManager.h"
#include "commands/DevelopTargets.h"
#include "develop/DevelopClipboard.h"
#include "develop/EditHistoryStore.h"
#include "grid/FQPhotoGridView.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/MenuTracking.h"
#include "platform/ui/StandardEditActions.h"
#include "support/MainQueuePump.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>
#include <gtest/gtest.h>

#include <chrono>

namespace fq {
namespace {

using Coordinator = GridRepresentable::Coordinator;

BrowserItem menuImage(const QString &path)
{
    return BrowserItem::image(ImageFile::make(path, {}, {}, std::nullopt, false, std::nullopt));
}

// A main window like the program's: a menu bar with Copy and Paste in Edit, the grid and a text
// field beside it.
struct MenuFixture : ::testing::Test {
    QMainWindow window;
    QMenu *edit = nullptr;
    QAction *copy = nullptr;
    QAction *paste = nullptr;
    QAction *deepCopy = nullptr;
    FQPhotoGridView *grid = nullptr;
    QLineEdit *field = nullptr;
    std::unique_ptr<Coordinator> coordinator;
    std::vector<NotificationCenter::ObserverToken> tokens;
    QStringList posted;

    void SetUp() override
    {
        edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
        copy = edit->addAction(QStringLiteral("Copy"));
        standardedit::markAction(copy, StandardEditAction::Copy);
        paste = edit->addAction(QStringLiteral("Paste"));
        standardedit::markAction(paste, StandardEditAction::Paste);
        // Only the items directly in a menu of the bar are retitled.
        deepCopy = edit->addMenu(QStringLiteral("More"))->addAction(QStringLiteral("Copy Deep"));
        standardedit::markAction(deepCopy, StandardEditAction::Copy);

        auto *central = new QWidget;
        auto *layout = new QVBoxLayout(central);
        field = new QLineEdit;
        grid = new FQPhotoGridView;
        layout->addWidget(field);
        layout->addWidget(grid);
        window.setCentralWidget(central);
        window.resize(640, 480);

        SelectionManager::shared().clearSelection();
        RawDevelopClipboard::current().reset();
        coordinator = std::make_unique<Coordinator>(
            GridRepresentable {}, GridNeighbourServices {}, std::make_shared<test::FakeLevelProvider>());
        coordinator->attach(grid);
        // The targets are the selected image alone, whatever folder earlier tests left open.
        setDevelopTargetInputsProvider([] {
            DevelopTargetInputs inputs;
            inputs.currentImage = SelectionManager::shared().selectedImageURL();
            return inputs;
        });
        for (const auto *name : { "CopyRawSettings", "PasteRawSettings" }) {
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name),
                nullptr, [this](const Notification &note) { posted << note.name; }));
        }
    }
    void TearDown() override
    {
        for (const auto &token : tokens)
            NotificationCenter::defaultCenter().removeObserver(token);
        coordinator.reset();
        SelectionManager::shared().clearSelection();
        RawDevelopClipboard::current().reset();
    }

    void activate(QWidget *focus)
    {
        window.show();
        QApplication::setActiveWindow(&window);
        focus->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(test::pumpMainQueueUntil(
            [&] { return window.isActiveWindow() && QApplication::focusWidget() == focus; }));
    }

    QStringList titles() const { return { copy->text(), paste->text(), deepCopy->text() }; }
};

TEST_F(MenuFixture, OpeningAMenuTitlesCopyAndPasteByWhereTheFocusIs)
{
    MenuTracking::install();
    activate(grid);
    EXPECT_TRUE(coordinator->gridHasKeyFocus());
    // Any menu opening retitles, also one that is not the menu bar's.
    QMenu context;
    context.addAction(QStringLiteral("Something"));
    context.popup(QPoint(10, 10));
    EXPECT_EQ(titles(),
        QStringList({ QStringLiteral("Copy RAW Settings"), QStringLiteral("Paste RAW Settings"),
            QStringLiteral("Copy Deep") }));
    context.hide();

    activate(field);
    EXPECT_FALSE(coordinator->gridHasKeyFocus());
    edit->popup(QPoint(10, 10));
    EXPECT_EQ(titles(),
        QStringList({ QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Copy Deep") }));
    edit->hide();

    // A title changed by someone else while the grid had the focus is not what comes back: the
    // title recorded first is.
    activate(grid);
    NotificationCenter::defaultCenter().post(QString(notification::MenuDidBeginTracking));
    copy->setText(QStringLiteral("Copy Something Else"));
    activate(field);
    NotificationCenter::defaultCenter().post(QString(notification::MenuDidBeginTracking));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));

    // A grid whose window is not active has no focus to speak of.
    activate(grid);
    window.hide();
    EXPECT_FALSE(coordinator->gridHasKeyFocus());
    NotificationCenter::defaultCenter().post(QString(notification::MenuDidBeginTracking));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));

    // Once the coordinator is gone, menus still get their own titles back.
    activate(grid);
    NotificationCenter::defaultCenter().post(QString(notification::MenuDidBeginTracking));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy RAW Settings"));
    coordinator->tearDown();
    NotificationCenter::defaultCenter().post(QString(notification::MenuDidBeginTracking));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy RAW Settings")); // nothing listens any more
}

TEST_F(MenuFixture, GridEnablesCopyWithTargetsAndPasteWithSettingsToo)
{
    activate(grid);
    struct Case {
        bool selected;
        bool clipboard;
        bool copy;
        bool paste;
    };
    for (const Case c : { Case { false, false, false, false }, Case { false, true, false, false },
             Case { true, false, true, false }, Case { true, true, true, true } }) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << " clipboard " << c.clipboard);
        if (c.selected)
            SelectionManager::shared().selectImage(QStringLiteral("/photos/a.dng"));
        else
            SelectionManager::shared().clearSelection();
        if (c.clipboard)
            RawDevelopClipboard::current() = RawDevelopClipboard::Payload::neutral();
        else
            RawDevelopClipboard::current().reset();
        EXPECT_EQ(standardedit::validate(StandardEditAction::Copy), c.copy);
        EXPECT_EQ(standardedit::validate(StandardEditAction::Paste), c.paste);
    }

    // Carried out, they ask the window for the develop-settings commands; refused, they say so.
    EXPECT_TRUE(standardedit::perform(StandardEditAction::Copy));
    EXPECT_TRUE(standardedit::perform(StandardEditAction::Paste));
    EXPECT_EQ(posted, QStringList({ QStringLiteral("CopyRawSettings"), QStringLiteral("PasteRawSettings") }));
    SelectionManager::shared().clearSelection();
    EXPECT_FALSE(standardedit::perform(StandardEditAction::Copy));
    EXPECT_EQ(posted.size(), 2);
}

TEST_F(MenuFixture, TextFieldsKeepTheirOwnCopyAndPaste)
{
    activate(field);
    SelectionManager::shared().selectImage(QStringLiteral("/photos/a.dng"));
    field->setText(QStringLiteral("lake"));
    field->deselect();
    EXPECT_FALSE(standardedit::validate(StandardEditAction::Copy));
    field->selectAll();
    ASSERT_TRUE(standardedit::perform(StandardEditAction::Copy));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("lake"));
    field->clear();
    ASSERT_TRUE(standardedit::perform(StandardEditAction::Paste));
    EXPECT_EQ(field->text(), QStringLiteral("lake"));
    EXPECT_TRUE(posted.isEmpty()); // the develop settings were never asked
    // A password field gives nothing away.
    field->setEchoMode(QLineEdit::Password);
    field->selectAll();
    EXPECT_FALSE(standardedit::validate(StandardEditAction::Copy));
    // A widget that is neither has neither.
    QWidget plain(&window);
    plain.setFocusPolicy(Qt::StrongFocus);
    EXPECT_FALSE(standardedit::validate(StandardEditAction::Copy, &plain));
}

// A publishing service whose changes the test makes.
struct FakePublishing {
    WebPublishedIdentities published;
    QSet<QString> uploading;
    int identityReads = 0;
    int cancelled = 0;
    std::function<void()> publishedChanged;
    std::function<void(const QSet<QString> &)> uploadingChanged;

    void install(GridNeighbourServices &services)
    {
        services.webPublishedIdentities = [this] {
            ++identityReads;
            return published;
        };
        services.uploadingPaths = [this] { return uploading; };
        services.watchWebPublished = [this](std::function<void()> changed) -> GridServiceSubscription {
            publishedChanged = std::move(changed);
            return [this] {
                ++cancelled;
                publishedChanged = nullptr;
            };
        };
        services.watchUploadingPaths
            = [this](std::function<void(const QSet<QString> &)> changed) -> GridServiceSubscription {
            uploadingChanged = std::move(changed);
            return [this] {
                ++cancelled;
                uploadingChanged = nullptr;
            };
        };
    }
};

struct PublishFixture : ::testing::Test {
    ManualClock clock;
    FakePublishing publishing;
    FQGridView view;
    int rescans = 0;
    std::unique_ptr<Coordinator> coordinator;
    const QString photo = QStringLiteral("/photos/a.jpg");

    void SetUp() override
    {
        GridNeighbourServices services;
        publishing.install(services);
        services.refreshCurrentDirectory = [this] { ++rescans; };
        view.resize(600, 400);
        coordinator = std::make_unique<Coordinator>(
            GridRepresentable {}, services, std::make_shared<test::FakeLevelProvider>());
        coordinator->attach(&view);
    }

    void feed(quint64 identity)
    {
        GridRepresentable inputs;
        inputs.items = { menuImage(photo) };
        inputs.itemsIdentity = identity;
        coordinator->update(inputs);
    }

    // One blink period: the timer fires and its flip reaches the main queue.
    void tick()
    {
        clock.advance(std::chrono::milliseconds(400));
        test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    }
};

TEST_F(PublishFixture, GalleriesChangingRereadTheBadgesThroughARescan)
{
    feed(1);
    EXPECT_EQ(publishing.identityReads, 1);
    EXPECT_FALSE(view.items()[0]->isWebPublished);
    ASSERT_TRUE(publishing.publishedChanged);

    publishing.published.paths.insert(photo);
    publishing.publishedChanged();
    EXPECT_EQ(publishing.identityReads, 2);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return rescans == 1; }));
    feed(2); // the rescan's new listing
    EXPECT_TRUE(view.items()[0]->isWebPublished);
}

// A gallery that names its photos by asset identifier: the identifiers are looked up in one
// batch a quarter second after the feed asked, and a published one makes the grid rescan.
TEST_F(PublishFixture, AssetIdentifiersAreLookedUpInABatchThenTheGridRescans)
{
    const QUuid id = QUuid::createUuid();
    const QString other = QStringLiteral("/photos/b.jpg");
    RawEditHistory::assetIDResolver.set([&](const QString &url) -> std::optional<QUuid> {
        if (url == photo)
            return id;
        return std::nullopt;
    });
    publishing.published.assetIDs.insert(id.toString(QUuid::WithoutBraces).toUpper());
    GridRepresentable inputs;
    inputs.items = { menuImage(photo), menuImage(other) };
    inputs.itemsIdentity = 1;
    coordinator->update(inputs);
    EXPECT_FALSE(view.items()[0]->isWebPublished);

    clock.advance(std::chrono::milliseconds(249));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(coordinator->assetIDCache().isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return rescans == 1; }));
    EXPECT_EQ(coordinator->assetIDCache().value(photo), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(coordinator->assetIDCache().value(other, QStringLiteral("unasked")), QString());
    inputs.itemsIdentity = 2; // the rescan's new listing
    coordinator->update(inputs);
    EXPECT_TRUE(view.items()[0]->isWebPublished);
    EXPECT_FALSE(view.items()[1]->isWebPublished);
    RawEditHistory::assetIDResolver.resetForTesting();
}

TEST_F(PublishFixture, UploadBadgeBlinksWhileSomethingUploadsAndStopsDim)
{
    feed(1);
    EXPECT_FALSE(coordinator->isUploadBadgeBlinking());
    ASSERT_TRUE(publishing.uploadingChanged);

    publishing.uploadingChanged({ photo });
    EXPECT_EQ(coordinator->uploadingPaths(), QSet<QString>({ photo }));
    EXPECT_TRUE(coordinator->isUploadBadgeBlinking());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return rescans == 1; }));
    feed(2);
    EXPECT_TRUE(view.items()[0]->isWebUploading);

    EXPECT_FALSE(view.webUploadBlinkPhase());
    tick();
    EXPECT_TRUE(view.webUploadBlinkPhase());
    tick();
    EXPECT_FALSE(view.webUploadBlinkPhase());
    tick();
    EXPECT_TRUE(view.webUploadBlinkPhase());

    // A second set while blinking keeps the one timer going.
    publishing.uploadingChanged({ photo, QStringLiteral("/photos/b.jpg") });
    tick();
    EXPECT_FALSE(view.webUploadBlinkPhase());

    // Done: the badge settles in its dim phase and stays there.
    publishing.uploadingChanged({});
    EXPECT_FALSE(coordinator->isUploadBadgeBlinking());
    EXPECT_FALSE(view.webUploadBlinkPhase());
    tick();
    tick();
    EXPECT_FALSE(view.webUploadBlinkPhase());
}

TEST_F(PublishFixture, UploadsRunningWhenTheGridAppearsBlinkAtOnceAndTearDownEndsTheFeeds)
{
    publishing.uploading = { photo };
    feed(1);
    EXPECT_TRUE(view.items()[0]->isWebUploading);
    EXPECT_TRUE(coordinator->isUploadBadgeBlinking());
    tick();
    EXPECT_TRUE(view.webUploadBlinkPhase());

    coordinator->tearDown();
    EXPECT_EQ(publishing.cancelled, 2);
    EXPECT_FALSE(publishing.publishedChanged);
    EXPECT_FALSE(coordinator->isUploadBadgeBlinking());
    const bool phase = view.webUploadBlinkPhase();
    tick();
    EXPECT_EQ(view.webUploadBlinkPhase(), phase);

    // A coordinator that goes away ends its feeds too.
    coordinator->attach(&view);
    feed(2);
    ASSERT_TRUE(publishing.uploadingChanged);
    coordinator.reset();
    EXPECT_EQ(publishing.cancelled, 4);
}

} // namespace
} // namespace fq
