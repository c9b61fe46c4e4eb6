// The twelve menu commands, window drops and favourite drops and reordering.
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/ui/ScriptedUiServices.h"
#include "sidebar/DropTarget.h"
#include "support/MainQueuePump.h"
#include "window/FavoritesList.h"
#include "window/ImageCommands.h"
#include "window/WindowDrop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

// Replaces the host's callbacks with lambdas that append to lists or bump counters, so a test can
// check which callback ran and with which paths. Menu commands are reached through notifications
// posted by name or by a direct call to pasteDevelop. Drops go as mime data, paths or text to free
// functions, with real files in a temporary directory. The lambdas read the fixture's members when
// called, so a test changes the situation by assigning to a member between steps.
class ImageCommandsTest : public ::testing::Test
{
protected:
    // PasteRawSettingsSpecial and ShowPublishedGalleries get no callback here, and the first test
    // depends on that gap. Each recorded call starts with a word naming the callback, or with the
    // destination for publishing.
    ImageCommandsTest()
        : defaults(dir.filePath(QStringLiteral("d.conf")))
    {
        services.selectedImage = [this] { return selected; };
        services.developTargets = [this] { return targets; };
        services.clipboardHasPayload = [this] { return payload; };
        services.copyDevelop = [this](const QString &url) { calls.append("copy " + url); };
        services.applyClipboard = [this](const QStringList &t) { calls.append("paste " + t.join(',')); };
        services.presentPublishWindow = [this](const QStringList &t, const QString &destination) {
            calls.append(destination + " " + t.join(','));
        };
        services.revealInFileManager = [this](const QString &url) { calls.append("reveal " + url); };
        services.showXMPData = [this](const QString &url) { calls.append("xmp " + url); };
        services.beep = [this] { ++beeps; };
    }
    void post(const QString &name)
    {
        NotificationCenter::defaultCenter().post(name);
        // The condition never holds, so the pump runs its full 20 ms and handlers queued on the
        // main thread get their turn before the test looks at the result.
        test::pumpMainQueueUntil([] { return false; }, 20ms);
    }

    // Declared before defaults, whose constructor uses its path, because members are built in
    // declaration order.
    QTemporaryDir dir;
    Defaults defaults;
    ScriptedUiServices ui;
    ImageCommandServices services;
    std::optional<QString> selected;
    QStringList targets;
    bool payload = false;
    QStringList calls;
    int beeps = 0;
};

TEST_F(ImageCommandsTest, CommandsActOnTheSelectionOrBeep)
{
    // Not named again below: the posts reach it as notifications, so it has to stay alive until
    // the end of the test.
    ImageCommands commands(services, defaults, nullptr);
    post(QStringLiteral("CopyRawSettings"));
    post(QStringLiteral("PasteRawSettings"));
    post(QStringLiteral("PublishPhotosOnline"));
    post(QStringLiteral("ShowInFinder")); // nothing selected: nothing, no beep
    post(QStringLiteral("OpenAppleEditWindow"));
    EXPECT_EQ(beeps, 3);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(ui.alerts.empty());

    selected = QStringLiteral("/p/a.jpg");
    targets = {QStringLiteral("/p/a.jpg")};
    post(QStringLiteral("CopyRawSettings"));
    post(QStringLiteral("PublishPhotosOnline"));
    post(QStringLiteral("PublishPublicWebGallery"));
    post(QStringLiteral("ShowInFinder"));
    post(QStringLiteral("ShowXMPData"));
    // The calls are compared in posting order. PublishPhotosOnline arrives with the destination
    // publicWeb and PublishPublicWebGallery with iCloudShare, so the destination cannot be read
    // off the notification's name.
    EXPECT_EQ(calls, (QStringList{"copy /p/a.jpg", "publicWeb /p/a.jpg", "iCloudShare /p/a.jpg",
                         "reveal /p/a.jpg", "xmp /p/a.jpg"}));
    // A command whose service this computer lacks beeps rather than doing nothing silently.
    post(QStringLiteral("PasteRawSettingsSpecial"));
    post(QStringLiteral("ShowPublishedGalleries"));
    EXPECT_EQ(beeps, 5);
}

TEST_F(ImageCommandsTest, BulkPasteAsksFirstAndRemembersDontAskAgain)
{
    ImageCommands commands(services, defaults, nullptr);
    payload = true;
    targets = {QStringLiteral("/p/a.jpg")};
    commands.pasteDevelop(); // one target never asks
    EXPECT_TRUE(ui.alerts.empty());
    targets = {QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg"), QStringLiteral("/p/c.jpg")};

    // An answer is the index of the button and the state of the box; with the buttons Paste and
    // Cancel, 1 is Cancel. It has to be queued before pasteDevelop, which asks during the call.
    ui.alertAnswers.push_back({1, true}); // Cancel with the box ticked: nothing stored
    commands.pasteDevelop();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Paste the copied develop onto 3 photos?"));
    EXPECT_EQ(ui.alerts[0].suppressionText, QStringLiteral("Don\u2019t ask again"));
    EXPECT_EQ(ui.alerts[0].buttons, (QStringList{"Paste", "Cancel"}));
    EXPECT_FALSE(defaults.boolValue(ImageCommands::skipBulkConfirmKey));
    EXPECT_EQ(calls.size(), 1);

    ui.alertAnswers.push_back({0, true});
    commands.pasteDevelop();
    EXPECT_TRUE(defaults.boolValue(ImageCommands::skipBulkConfirmKey));
    EXPECT_EQ(calls.last(), QStringLiteral("paste /p/a.jpg,/p/b.jpg,/p/c.jpg"));
    commands.pasteDevelop(); // asks nothing now
    EXPECT_EQ(ui.alerts.size(), 2u);
    // One call for the single target plus two for three photos each, the last without an alert.
    EXPECT_EQ(calls.size(), 3);

    payload = false;
    commands.pasteDevelop();
    // Without a payload the paste beeps even though three targets are set. A count of one also
    // shows that cancelling made no sound.
    EXPECT_EQ(beeps, 1);
}

class WindowDropTest : public ::testing::Test
{
protected:
    WindowDropTest()
    {
        // mkdir makes one level at a time, so photos has to exist before photos/sub.
        QDir(dir.path()).mkdir(QStringLiteral("photos"));
        QDir(dir.path()).mkdir(QStringLiteral("photos/sub"));
        QFile file(dir.filePath(QStringLiteral("photos/a.jpg")));
        file.open(QIODevice::WriteOnly);
        file.write("jpeg");
        file.close();
        actions.openFolder = [this](const QString &folder) { opened.append(folder); };
        actions.revealWhenListed = [this](const QString &file) { revealed.append(file); };
        // In window coordinates, while the layout below is in the grid's own: a window point loses
        // 54 from its y before it is matched with a cell.
        actions.gridRect = [] { return QRectF(0, 54, 800, 600); };
        actions.gridLayout = [this]() -> std::optional<DropZoneLayout> {
            DropZoneLayout layout;
            layout.items = {{true, dir.filePath(QStringLiteral("photos/sub"))},
                {false, dir.filePath(QStringLiteral("photos/a.jpg"))}};
            layout.thumbnailSize = 100;
            layout.viewportHeight = 600;
            layout.columns = 4;
            return layout;
        };
        // The outcome may come after performWindowDrop has returned, so the test pumps the main
        // queue until one lands here.
        actions.folderDrop.finished = [this](const DropCopyOutcome &outcome) { copies.append(outcome); };
    }
    // An internal drag carries the same file URLs as one from outside; only the extra format tells
    // them apart.
    std::unique_ptr<QMimeData> files(const QStringList &paths, bool internal = false)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        if (internal)
            data->setData(QLatin1String(internalDragFormat), "skiagrid");
        return data;
    }

    QTemporaryDir dir;
    WindowDropActions actions;
    QStringList opened;
    QStringList revealed;
    QList<DropCopyOutcome> copies;
};

TEST_F(WindowDropTest, AFolderOpensAndAFileOpensItsFolderAndIsRevealed)
{
    // The point lies inside the grid, which spans y 54 to 654, but at (700, 546) in grid
    // coordinates it is far from the two cells, so no folder zone takes the drop.
    const QPointF outsideZones(700, 600);
    EXPECT_TRUE(performWindowDrop(*files({dir.filePath(QStringLiteral("photos/sub"))}), outsideZones, actions));
    // A file gives two calls: its parent goes to openFolder and the file itself to
    // revealWhenListed. The folder above was opened itself and revealed nothing.
    EXPECT_TRUE(performWindowDrop(*files({dir.filePath(QStringLiteral("photos/a.jpg"))}), outsideZones, actions));
    EXPECT_EQ(opened, (QStringList{dir.filePath(QStringLiteral("photos/sub")), dir.filePath(QStringLiteral("photos"))}));
    EXPECT_EQ(revealed, (QStringList{dir.filePath(QStringLiteral("photos/a.jpg"))}));
    // A path deleted in the meantime changes nothing.
    EXPECT_TRUE(performWindowDrop(*files({dir.filePath(QStringLiteral("gone.jpg"))}), outsideZones, actions));
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(WindowDropTest, InternalDragsAreRefusedOutsideZonesAndCopiedOnAFolderZone)
{
    const auto internal = files({dir.filePath(QStringLiteral("photos/a.jpg"))}, /*internal=*/true);
    EXPECT_EQ(classifyWindowDrop(*internal, QPointF(700, 600), actions), WindowDropKind::Refused);
    EXPECT_FALSE(performWindowDrop(*internal, QPointF(700, 600), actions));
    // The folder cell: first cell at (12, 12) in the grid, 100 wide; the grid starts at y 54.
    const QPointF onFolder(60, 54 + 60);
    // Window y 114 is 60 in the grid, and x 60 falls between the cell's edges at 12 and 112. The
    // same data that was refused above is accepted here.
    EXPECT_EQ(classifyWindowDrop(*internal, onFolder, actions), WindowDropKind::FolderZone);
    EXPECT_TRUE(performWindowDrop(*internal, onFolder, actions));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !copies.isEmpty(); }));
    EXPECT_EQ(copies[0].kind, DropCopyOutcome::Kind::Copied);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("photos/sub/a.jpg"))));
    // The image cell next to it is no zone.
    EXPECT_EQ(classifyWindowDrop(*internal, QPointF(170, 54 + 60), actions), WindowDropKind::Refused);
}

class FavoriteDropTest : public ::testing::Test
{
protected:
    FavoriteDropTest()
    {
        for (const char *name : {"a", "b", "c", "d"})
            list.append({QUuid::createUuid(), QStringLiteral("/f/") + QLatin1String(name), false, true});
        hooks.folders = [this] { return list; };
        // Takes the new order as the list, so a second reorder counts from the result of the
        // first.
        hooks.reorder = [this](const QList<MappedFolder> &order) {
            list = order;
            ++saves;
        };
        hooks.add = [this](const QString &url) { added.append(url); };
        hooks.insert = [this](const QString &url, qsizetype at) {
            added.append(url + QStringLiteral("@") + QString::number(at));
        };
        hooks.isBrowsable = [](const QString &url) { return url.endsWith(QLatin1String(".jpg")); };
    }
    QStringList names() const
    {
        QStringList n;
        for (const MappedFolder &f : list)
            n.append(f.url.mid(3));
        return n;
    }

    QList<MappedFolder> list;
    FavoritesHooks hooks;
    QStringList added;
    int saves = 0;
};

TEST_F(FavoriteDropTest, ReorderTextsMoveInRangeOnly)
{
    // Row 0 ends up at index 2 of the result: a leaves the front, b and c move up, and d stays.
    EXPECT_TRUE(applyFavoriteReorder(QStringLiteral("fqfolder:0"), 2, hooks));
    EXPECT_EQ(names(), (QStringList{"b", "c", "a", "d"}));
    // The plus sign is accepted. Row 1 is now c, not b, because rows are counted in the current
    // list.
    EXPECT_TRUE(applyFavoriteReorder(QStringLiteral("fqfolder:+1"), 0, hooks));
    EXPECT_EQ(names(), (QStringList{"c", "b", "a", "d"}));
    // With four folders the valid rows are 0 to 3, so 4 and 99 are too high. The others fail on
    // the sign, on an empty or non-numeric row, or on the prefix.
    for (const char *text : {"fqfolder:-1", "fqfolder:99", "fqfolder:4", "fqfolder:", "fqfolder:x", "hello"})
        EXPECT_FALSE(applyFavoriteReorder(QString::fromUtf8(text), 1, hooks)) << text;
    // A row the list has lost since it was drawn.
    EXPECT_FALSE(applyFavoriteReorder(QStringLiteral("fqfolder:1"), 7, hooks));
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(names(), (QStringList{"c", "b", "a", "d"}));
}

TEST_F(FavoriteDropTest, DroppedFoldersAndPhotosBecomeFavoritesOnce)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("new"));
    for (const char *name : {"p.jpg", "notes.txt"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        file.open(QIODevice::WriteOnly);
    }
    EXPECT_TRUE(addDroppedFavorite(dir.filePath(QStringLiteral("new")), hooks));
    EXPECT_TRUE(addDroppedFavorite(dir.filePath(QStringLiteral("p.jpg")), hooks, 1));
    EXPECT_FALSE(addDroppedFavorite(dir.filePath(QStringLiteral("notes.txt")), hooks));
    EXPECT_FALSE(addDroppedFavorite(dir.filePath(QStringLiteral("missing")), hooks));
    // The add hook only records, so the folder has to be put in the list by hand before the
    // duplicate check can find it. The trailing slash in the next call does not make it a
    // different folder.
    list.append({QUuid::createUuid(), dir.filePath(QStringLiteral("new")), false, true});
    EXPECT_FALSE(addDroppedFavorite(dir.filePath(QStringLiteral("new")) + QStringLiteral("/"), hooks));
    EXPECT_EQ(added, (QStringList{dir.filePath(QStringLiteral("new")), dir.filePath(QStringLiteral("p.jpg")) + "@1"}));
}

TEST_F(FavoriteDropTest, RefreshesReplaceTheRowsAtOnce)
{
    FavoritesList view(hooks);
    view.resize(200, 400);
    // isVisible is false for children of a hidden parent, so the count below needs the view shown.
    view.show();
    view.refresh();
    view.refresh();
    // Shows the new rows; the old ones wait for their deferred deletion.
    QCoreApplication::processEvents();
    qsizetype visible = 0;
    // Old rows can still be children at this point, so the loop counts visible ones; favoriteIndex
    // separates rows from other child widgets.
    for (const QWidget *row : view.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (row->property("favoriteIndex").isValid() && row->isVisible())
            ++visible;
    }
    EXPECT_EQ(visible, list.size());
    EXPECT_EQ(view.rows().size(), list.size());
}

} // namespace
} // namespace fq
