// The grid's bridge: the item feed, the update pass, thumbnail requests answered from a fake level
// cache, the browser's selection and the notifications that change cells in place.
#include "grid/GridRepresentable.h"

#include "GridTestSupport.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "commands/BrowserUndo.h"
#include "commands/DevelopTargets.h"
#include "commands/OpenWithPreferences.h"
#include "develop/DevelopClipboard.h"
#include "grid/FQGridView.h"
#include "grid/GridBadges.h"
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/RecordingWorkspace.h"
#include "platform/ui/ScriptedUiServices.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPWriter.h"
#include "support/MainQueuePump.h"
#include "support/SidecarLockRace.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QUndoStack>
#include <QtWidgets/QMenu>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <sys/stat.h>

namespace fq {
namespace {

using Coordinator = GridRepresentable::Coordinator;
using Resolution = MultiResolutionCache::Resolution;

using ManualLevels = test::FakeLevelProvider;

// Leaves a one-byte file at the path, truncating what was there. The asserts return from this
// helper alone: after a failure the calling test is marked failed but still goes on to its next
// line.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Makes a listing entry for a photo. Passing metadata, even an empty XMPMetadata, means the
// listing already carries the sidecar; leaving it out means it carries none, and the bridge may
// then read the sidecar in the background.
BrowserItem image(const QString &path, std::optional<XMPMetadata> xmp = std::nullopt)
{
    return BrowserItem::image(ImageFile::make(path, {}, {}, std::nullopt, false, std::move(xmp)));
}

// Metadata as a listing would carry it after reading a sidecar with stars and a colour label.
// basic is an optional, so it has to be filled before its fields are reached through the arrow.
XMPMetadata rated(qint64 rating, const QString &label)
{
    XMPMetadata xmp;
    xmp.basic = BasicXMPMetadata {};
    xmp.basic->rating = rating;
    xmp.basic->label = label;
    return xmp;
}

// A real grid view and a real coordinator over a fake level cache, a temporary folder and service
// callbacks that count or answer at once. The callbacks capture the fixture, and writtenScrolls
// and folderComposite are declared after the coordinator, so they would be destroyed before it;
// TearDown therefore drops the coordinator first.
struct BridgeFixture : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<ManualLevels> levels = std::make_shared<ManualLevels>();
    FQGridView view;
    GridNeighbourServices services;
    std::unique_ptr<Coordinator> coordinator;
    std::vector<double> writtenScrolls;
    int folderPreviewRequests = 0;
    QImage folderComposite;

    QString file(const QString &name) { return dir.filePath(name); }

    // Builds the value a window would hand to update. The identity says whether the list is a new
    // one: a test that passes the same number again means the same listing and expects the cells
    // to stay. The scroll callback captures the fixture, so the value must not outlive it.
    GridRepresentable inputs(const QList<BrowserItem> &items, quint64 identity)
    {
        GridRepresentable value;
        value.items = items;
        value.itemsIdentity = identity;
        value.writeScrollOffset = [this](double offset) { writtenScrolls.push_back(offset); };
        return value;
    }

    // Prepares an attached coordinator with an empty list under identity 0, so that a first update
    // with identity 1 counts as new. A test that changes services afterwards has to build and
    // attach another coordinator. The selection is shared by the whole process and is cleared here
    // in case an earlier test left one.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SelectionManager::shared().clearSelection();
        view.resize(608, 600);
        // Answers inside the call with whatever folderComposite holds at that moment. It starts as
        // a null image, so until a test sets it a request is counted but yields no picture.
        services.folderPreview = [this](const QString &, std::function<void(const QImage &)> done) {
            ++folderPreviewRequests;
            done(folderComposite);
        };
        // Says that a folder without a composite has nothing to show, so that asking again later
        // is pointless.
        services.isFolderKnownEmpty = [](const QString &) { return true; };
        services.refreshCurrentDirectory = [] {};
        coordinator = std::make_unique<Coordinator>(inputs({}, 0), services, levels);
        coordinator->attach(&view);
    }
    // The coordinator goes while the view and the recorded values still exist. The shared
    // selection is cleared after it, so the clearing is not seen by a coordinator of this test.
    void TearDown() override
    {
        coordinator.reset();
        SelectionManager::shared().clearSelection();
    }
};

TEST_F(BridgeFixture, ItemFeedFillsEachCellFromItsEntry)
{
    // The upper-case extensions are deliberate: type, colour and HDR must not depend on case.
    touch(file(QStringLiteral("a.EXR")));
    touch(file(QStringLiteral("b.TIFF")));
    touch(file(QStringLiteral("noext")));
    touch(file(QStringLiteral("c.dng")));
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    const QString sub = file(QStringLiteral("sub"));
    // gone.jpg is listed but never created on disk, which is what makes the last cell report a
    // missing original. The order here fixes the indexes used below: folder 0, photos 1 to 5.
    const QList<BrowserItem> items { BrowserItem::folder(sub), image(file(QStringLiteral("a.EXR"))),
        image(file(QStringLiteral("b.TIFF"))), image(file(QStringLiteral("noext"))),
        image(file(QStringLiteral("c.dng")), rated(3, QStringLiteral("Red"))),
        image(file(QStringLiteral("gone.jpg"))) };
    coordinator->update(inputs(items, 1));
    // Fatal, because the lines below index up to cell 5 and a shorter list would be read past its
    // end.
    ASSERT_EQ(view.items().size(), 6);

    const FQGridItem &folder = *view.items()[0];
    EXPECT_TRUE(folder.isFolder);
    // An item ID is a kind prefix followed by the full path, so a folder and a photo can never
    // share an ID even if their paths were equal.
    EXPECT_EQ(folder.itemID, QStringLiteral("folder-") + sub);
    EXPECT_EQ(folder.name, QStringLiteral("sub"));
    EXPECT_EQ(folder.subCount, -1); // counted in the background

    const FQGridItem &exr = *view.items()[1];
    EXPECT_EQ(exr.itemID, QStringLiteral("image-") + file(QStringLiteral("a.EXR")));
    EXPECT_EQ(exr.fileType, QStringLiteral("EXR"));
    EXPECT_TRUE(exr.isHDR);
    // The colour is looked up with the lower-case spelling while the file ends in EXR: both must
    // lead to the same entry.
    EXPECT_EQ(exr.fileTypeColor, fileTypeColorForExtension(QStringLiteral("exr")));
    EXPECT_FALSE(exr.isOriginalMissing);

    const FQGridItem &tiff = *view.items()[2];
    EXPECT_EQ(tiff.fileType, QStringLiteral("TIFF"));
    EXPECT_EQ(tiff.fileTypeColor, 0xFF6B7280u);
    EXPECT_FALSE(tiff.isHDR);

    // A file name without a dot has no type to show: the text stays empty and the colour is 0.
    EXPECT_TRUE(view.items()[3]->fileType.isEmpty());
    EXPECT_EQ(view.items()[3]->fileTypeColor, 0u);

    const FQGridItem &raw = *view.items()[4];
    EXPECT_EQ(raw.rating, 3);
    // The sidecar says Red and the lookup says red; equal results show that label names are
    // matched without regard to case.
    EXPECT_EQ(raw.labelColor, labelColorForName(QStringLiteral("red")));

    EXPECT_TRUE(view.items()[5]->isOriginalMissing);

    // The subfolder's count arrives later: nothing in it yet.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.items()[0]->subCount == 0; }));
}

TEST_F(BridgeFixture, FolderCountSkipsHiddenAndNonImages)
{
    // The folder gets six entries, of which some must not count: a subfolder, two pictures, a text
    // file and a picture whose name starts with a dot.
    const QString sub = file(QStringLiteral("sub"));
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    QDir(sub).mkdir(QStringLiteral("inner"));
    touch(sub + QStringLiteral("/one.jpg"));
    touch(sub + QStringLiteral("/two.png"));
    touch(sub + QStringLiteral("/notes.txt"));
    touch(sub + QStringLiteral("/.hidden.jpg"));
    coordinator->update(inputs({ BrowserItem::folder(sub) }, 1));
    // A new folder cell starts at -1, so any count from 0 up means that the background count has
    // arrived.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.items()[0]->subCount >= 0; }));
    // inner, one.jpg and two.png make 3: a subfolder counts like a picture, while notes.txt and
    // .hidden.jpg are left out.
    EXPECT_EQ(view.items()[0]->subCount, 3);

    // A photo added inside while the grid showed another listing is counted on the way back; a
    // listing that keeps the cell (a filter) does not count again.
    touch(sub + QStringLiteral("/three.jpg"));
    // A new identity rebuilds the cells, but the folder was in the list before and stays in it, so
    // its known count is carried over.
    coordinator->update(inputs({ BrowserItem::folder(sub) }, 2));
    // A condition that is never true makes the pump run for its full 50 milliseconds. This is how
    // these tests prove that something does not happen: an unwanted recount would have had time to
    // arrive.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(view.items()[0]->subCount, 3);
    // This listing does not contain the folder, so its cell goes away. That is what makes the next
    // listing count it afresh.
    coordinator->update(inputs({ image(sub + QStringLiteral("/one.jpg")) }, 3));
    coordinator->update(inputs({ BrowserItem::folder(sub) }, 4));
    EXPECT_EQ(view.items()[0]->subCount, 3) << "the last count stands while counting";
    // three.jpg joins inner, one.jpg and two.png: 3 + 1 = 4.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.items()[0]->subCount == 4; }));
}

TEST_F(BridgeFixture, AliasTakesOnlyAPlainOriginNameBesideIt)
{
    touch(file(QStringLiteral("IMG_1.CR3")));
    // The link text is a bare file name, so it resolves to a file in the same folder. This is the
    // form taken for an alias.
    ASSERT_TRUE(QFile::link(QStringLiteral("IMG_1.CR3"), file(QStringLiteral("IMG_1 copy.CR3"))));
    // This link text climbs out of the folder. The file it points at is not created either, so the
    // link dangles.
    ASSERT_TRUE(QFile::link(QStringLiteral("../outside.jpg"), file(QStringLiteral("escape.jpg"))));
    coordinator->update(inputs({ image(file(QStringLiteral("IMG_1 copy.CR3"))),
                                   image(file(QStringLiteral("escape.jpg"))) },
        1));
    const FQGridItem &alias = *view.items()[0];
    EXPECT_TRUE(alias.isAlias);
    // The shown name is built from the origin's name without its extension, not from the name of
    // the link, which is “IMG_1 copy.CR3”.
    EXPECT_EQ(alias.name, QStringLiteral("alias of IMG_1"));
    EXPECT_EQ(alias.aliasOriginURL, file(QStringLiteral("IMG_1.CR3")));
    // A link whose target carries a path is listed as an ordinary image, and no origin outside the
    // folder is recorded for it.
    EXPECT_FALSE(view.items()[1]->isAlias);
    EXPECT_TRUE(view.items()[1]->aliasOriginURL.isEmpty());
}

TEST_F(BridgeFixture, UpdatePassRebuildsOnlyOnANewIdentity)
{
    // The first two entries have the same path and therefore the same item ID. The paths do not
    // exist on disk, which the update pass has to put up with.
    const QList<BrowserItem> items { image(QStringLiteral("/p/a.jpg")), image(QStringLiteral("/p/a.jpg")),
        image(QStringLiteral("/p/b.jpg")) };
    coordinator->update(inputs(items, 7));
    ASSERT_EQ(view.items().size(), 3); // duplicates are still cells
    const FQGridItemPtr first = view.items()[0];
    // The same identity again must leave the item objects as they are, which comparing the
    // pointers shows; equal contents would not be enough, since rebuilding would drop what the
    // cells had gathered.
    coordinator->update(inputs(items, 7));
    EXPECT_EQ(view.items()[0], first);
    // The list is unchanged, yet a new identity rebuilds it: the number decides, not a comparison
    // of the items.
    coordinator->update(inputs(items, 8));
    EXPECT_NE(view.items()[0], first);

    // Nothing was selected: the first item becomes current on a later turn and the browser follows.
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return SelectionManager::shared().selectedImageURL() == QStringLiteral("/p/a.jpg"); }));
    EXPECT_EQ(view.selectedItemID(), QStringLiteral("image-/p/a.jpg"));
}

TEST_F(BridgeFixture, EmptyListNeverSelectsAndFolderRequestWaitsForItsCell)
{
    // An empty list has no first item to select. The list after it has one, but is held back by a
    // folder that is asked for and not yet listed.
    coordinator->update(inputs({}, 1));
    auto value = inputs({ image(QStringLiteral("/p/a.jpg")) }, 2);
    value.folderToSelect = QStringLiteral("/p/sub");
    coordinator->update(value);
    // Selecting the first item is put off to a later turn of the event loop, so several turns must
    // pass before its absence means anything.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(view.selectedItemID().isEmpty()); // no first-item selection while a request waits

    // The folder is now in the list. Its cell becomes current within update itself, as the check
    // without pumping shows; the browser's selection follows on a later turn.
    value = inputs({ image(QStringLiteral("/p/a.jpg")), BrowserItem::folder(QStringLiteral("/p/sub")) }, 3);
    value.folderToSelect = QStringLiteral("/p/sub");
    coordinator->update(value);
    EXPECT_EQ(view.selectedItemID(), QStringLiteral("folder-/p/sub"));
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return SelectionManager::shared().selectedFolderURL() == QStringLiteral("/p/sub"); }));
}

TEST_F(BridgeFixture, SizeAndScrollFromTheWindow)
{
    QList<BrowserItem> items;
    for (int i = 0; i < 40; ++i)
        items.append(image(QStringLiteral("/p/%1.jpg").arg(i)));
    auto value = inputs(items, 1);
    // The grid takes the window's size when it differs from its own by more than the tolerance
    // tried below.
    value.thumbnailSize = 200;
    coordinator->update(value);
    EXPECT_EQ(view.thumbnailSize(), 200);

    value.thumbnailSize = 200.005; // within 0.01: left alone
    coordinator->update(value);
    EXPECT_EQ(view.thumbnailSize(), 200);
    // A comparison with NaN is false whichever way it is written, so a plain difference test could
    // let it through into the layout. The grid must keep its 200.
    value.thumbnailSize = std::numeric_limits<double>::quiet_NaN();
    coordinator->update(value);
    EXPECT_EQ(view.thumbnailSize(), 200);

    // An offset beyond the content is clamped by the grid and written back on a later turn.
    value.thumbnailSize = 200;
    // Far beyond the height of 40 cells, so the grid has to clamp it whatever its row height is.
    value.scrollOffset = 1e7;
    coordinator->update(value);
    const double clamped = view.scrollOffset();
    EXPECT_GT(clamped, 0);
    EXPECT_LT(clamped, 1e7);
    // Nothing may be written back during update: the window is in the middle of its own pass then,
    // and changing its state from inside would set off another one.
    EXPECT_TRUE(writtenScrolls.empty());
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return !writtenScrolls.empty(); }));
    // The first value written is the clamped one, so the window never hears of the impossible
    // offset again.
    EXPECT_DOUBLE_EQ(writtenScrolls.front(), clamped);
}

TEST_F(BridgeFixture, BrowserSelectionDrivesTheCurrentCell)
{
    // The three cases below reuse identity 1, so the current cell changes through the selection
    // fields alone, with no rebuild behind it.
    const QList<BrowserItem> items { BrowserItem::folder(QStringLiteral("/p/sub")), image(QStringLiteral("/p/a.jpg")),
        image(QStringLiteral("/p/b.jpg")) };
    auto value = inputs(items, 1);
    value.selectedImageURL = QStringLiteral("/p/b.jpg");
    coordinator->update(value);
    // Read without pumping: the browser's choice becomes the current cell within update. An image
    // wins the cell at index 2 although the default would be the first one.
    EXPECT_EQ(view.selectedItemID(), QStringLiteral("image-/p/b.jpg"));

    // The image has to be taken out before the folder can count, since the two fields stand for
    // one selection.
    value.selectedImageURL.reset();
    value.selectedFolderURL = QStringLiteral("/p/sub");
    coordinator->update(value);
    EXPECT_EQ(view.selectedItemID(), QStringLiteral("folder-/p/sub"));

    // An image not listed, with no folder, clears the current cell.
    value.selectedFolderURL.reset();
    // The stale cell must not stay current when the browser shows something this grid does not
    // list, and the first cell must not step in for it.
    value.selectedImageURL = QStringLiteral("/elsewhere/x.jpg");
    coordinator->update(value);
    EXPECT_TRUE(view.selectedItemID().isEmpty());
}

TEST_F(BridgeFixture, GridSelectionReachesTheBrowser)
{
    coordinator->update(inputs({ BrowserItem::folder(QStringLiteral("/p/sub")), image(QStringLiteral("/p/a.jpg")),
                                   image(QStringLiteral("/p/b.jpg")) },
        1));
    // The delegate methods are called directly, as the view would call them, so these checks do
    // not depend on mouse or keyboard handling. The browser's selection is up to date when the
    // call returns.
    coordinator->selectionChanged(view, view.items()[1]);
    EXPECT_EQ(SelectionManager::shared().selectedImageURL(), QStringLiteral("/p/a.jpg"));
    coordinator->selectionChanged(view, view.items()[0]);
    EXPECT_EQ(SelectionManager::shared().selectedFolderURL(), QStringLiteral("/p/sub"));
    // A null item means that nothing is current any more, and the browser's selection is cleared
    // with it.
    coordinator->selectionChanged(view, nullptr);
    EXPECT_FALSE(SelectionManager::shared().selectedFolderURL());

    // One image and one folder is no multiple selection; two images are, in the grid's order.
    coordinator->multiSelectionChanged(view, { QStringLiteral("image-/p/a.jpg"), QStringLiteral("folder-/p/sub") });
    // Folders are dropped before counting. The pair then holds one image, and a single image is
    // the ordinary selection, not a multiple one.
    EXPECT_TRUE(SelectionManager::shared().multiSelectedImageURLs().isEmpty());
    coordinator->multiSelectionChanged(view, { QStringLiteral("image-/p/b.jpg"), QStringLiteral("image-/p/a.jpg") });
    // The order is the one handed in, b before a; it is neither sorted nor taken from the list
    // again.
    EXPECT_EQ(SelectionManager::shared().multiSelectedImageURLs(),
        QStringList({ QStringLiteral("/p/b.jpg"), QStringLiteral("/p/a.jpg") }));
}

TEST_F(BridgeFixture, OpeningFoldersAndImagesGoesToTheWindow)
{
    QString folderOpened;
    QString imageOpened;
    // The callbacks travel inside the inputs and not in the services, so update has to run before
    // an item is opened.
    auto value = inputs({ BrowserItem::folder(QStringLiteral("/p/sub")), image(QStringLiteral("/p/a.jpg")) }, 1);
    value.onFolderClick = [&](const QString &url) { folderOpened = url; };
    value.onDoubleClick = [&](const QString &url, std::uint64_t) { imageOpened = url; };
    coordinator->update(value);
    // One entry point serves both kinds: the item's kind decides between the folder callback and
    // the image callback.
    coordinator->openItem(view, view.items()[0], 0);
    coordinator->openItem(view, view.items()[1], 0);
    EXPECT_EQ(folderOpened, QStringLiteral("/p/sub"));
    EXPECT_EQ(imageOpened, QStringLiteral("/p/a.jpg"));
}

TEST_F(BridgeFixture, ThumbnailRequestsAskTheLevelCacheAndDeliverToTheGrid)
{
    coordinator->update(inputs({ image(QStringLiteral("/p/a.jpg")) }, 1));
    const FQGridItemPtr item = view.items()[0];
    // Pixel sizes on both sides of two limits: 256 still fits the smallest level and 257 takes the
    // next, 1024 still fits Medium and 1025 takes Large.
    struct Case {
        qint64 pixels;
        Resolution level;
    } cases[] = { { 256, Resolution::Tiny }, { 257, Resolution::Small }, { 1024, Resolution::Medium },
        { 1025, Resolution::Large } };
    for (const Case &c : cases) {
        // Taken before the request, so that the wait below is ended by this case's request and not
        // by one from an earlier round.
        const size_t before = levels->requestCount();
        coordinator->requestThumbnail(view, item, c.pixels);
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return levels->requestCount() > before; }));
        // The provider may be adding to the list from another thread, so it is read under its
        // lock. The lock is released at the end of each round, before the next request needs it.
        std::lock_guard lock(levels->mutex);
        EXPECT_EQ(levels->requested.back().second, c.level) << c.pixels;
    }
    // What is remembered is the pixel size asked for, 1025, and not the level it was mapped to.
    EXPECT_EQ(coordinator->lastRequestedTier(QStringLiteral("/p/a.jpg")), 1025);

    QImage pixels(64, 64, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    // Answers all the requests of the loop at once with the same red picture; the grid must then
    // have an image for the largest size.
    levels->completeAll(pixels);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        return !view.imageForItem(*item, nullptr, 1025, false).isNull();
    }));
}

TEST_F(BridgeFixture, FolderCellsTakeTheirCompositeAndNoRetryWhenKnownEmpty)
{
    coordinator->update(inputs({ BrowserItem::folder(QStringLiteral("/p/sub")) }, 1));
    const FQGridItemPtr item = view.items()[0];
    // The composite is still null here. The folder is reported as known to be empty, so one
    // request is made and no repeat follows from the missing picture.
    coordinator->requestThumbnail(view, item, 256);
    EXPECT_EQ(folderPreviewRequests, 1);
    EXPECT_EQ(levels->requestCount(), 0u); // folders never ask the level cache

    // The service reads this member on each call, so the next request is answered with the blue
    // picture.
    folderComposite = QImage(32, 32, QImage::Format_ARGB32);
    folderComposite.fill(Qt::blue);
    // Being known as empty stops repeats made by the bridge itself, not a fresh request from the
    // grid: this one is answered and its picture reaches the cell.
    coordinator->requestThumbnail(view, item, 256);
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return !view.imageForItem(*item, nullptr, 256, false).isNull(); }));
}

TEST_F(BridgeFixture, NotificationsChangeCellsInPlace)
{
    // Listed with its sidecar, so no background read races the notifications.
    coordinator->update(inputs({ image(QStringLiteral("/p/a.jpg"), XMPMetadata {}) }, 1));
    auto &center = NotificationCenter::defaultCenter();
    center.post(notification::XMPRatingChanged, nullptr,
        { { QString(userInfoKey::imageURL), QStringLiteral("/p/a.jpg") }, { QString(userInfoKey::rating), 4 } });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.items()[0]->rating == 4; }));

    // A missing rating changes nothing.
    center.post(notification::XMPRatingChanged, nullptr, { { QString(userInfoKey::imageURL), QStringLiteral("/p/a.jpg") } });
    // Posted after the notification without a rating. Once the label has arrived, the earlier one
    // has had its turn too, and the rating check below covers it.
    center.post(notification::XMPLabelChanged, nullptr,
        { { QString(userInfoKey::imageURL), QStringLiteral("/p/a.jpg") }, { QString(userInfoKey::label), QStringLiteral("violet") } });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.items()[0]->labelColor.has_value(); }));
    // violet is accepted as another name for purple, so both lead to the same colour.
    EXPECT_EQ(view.items()[0]->labelColor, labelColorForName(QStringLiteral("purple")));
    EXPECT_EQ(view.items()[0]->rating, 4);

    // A reset without an image does not force a rebuild; with one it does.
    center.post(notification::XMPMetadataReset, nullptr, {});
    // Time for the notification to be handled; nothing visible changes in the expected case, so
    // there is no condition to wait for.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(coordinator->itemsNeedRefresh());
    center.post(notification::XMPMetadataReset, nullptr, { { QString(userInfoKey::imageURL), QStringLiteral("/p/a.jpg") } });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return coordinator->itemsNeedRefresh(); }));
    const FQGridItemPtr before = view.items()[0];
    // Identity 1 is the one already shown, and normally the cells would stay. The pending refresh
    // overrides that once, and update clears it, so that the next pass with the same identity
    // keeps its cells again.
    coordinator->update(inputs({ image(QStringLiteral("/p/a.jpg"), XMPMetadata {}) }, 1));
    EXPECT_NE(view.items()[0], before);
    EXPECT_FALSE(coordinator->itemsNeedRefresh());

    // After tear-down nothing reaches the grid.
    coordinator->tearDown();
    // Rating 1 differs from what the cell can hold by now, so a notification that still got
    // through would show.
    center.post(notification::XMPRatingChanged, nullptr,
        { { QString(userInfoKey::imageURL), QStringLiteral("/p/a.jpg") }, { QString(userInfoKey::rating), 1 } });
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_NE(view.items()[0]->rating, 1);
}

TEST_F(BridgeFixture, VisibleRangeTellsPreloaderAndSchedulerSkippingFolders)
{
    std::vector<std::pair<int, int>> tiles;
    QStringList anchors;
    // Both services are optional and absent from the fixture's set, so they are filled in before a
    // new coordinator is built with them. They write into locals of this test.
    services.noteVisibleTiles = [&](int count, int anchor) { tiles.emplace_back(count, anchor); };
    services.recenterScheduler = [&](const QString &url) { anchors.append(url); };
    // The new coordinator is built while the old one is still attached, and the assignment then
    // destroys the old one. Attaching comes last, so the old one's tear-down cannot undo it.
    coordinator = std::make_unique<Coordinator>(inputs({}, 0), services, levels);
    coordinator->attach(&view);
    // Folders take indexes 0 to 11 and images 12 to 31, so a range can begin in one kind and end
    // in the other.
    QList<BrowserItem> items;
    for (int i = 0; i < 12; ++i)
        items.append(BrowserItem::folder(QStringLiteral("/p/f%1").arg(i)));
    for (int i = 0; i < 20; ++i)
        items.append(image(QStringLiteral("/p/%1.jpg").arg(i)));
    coordinator->update(inputs(items, 1));
    // The update may itself have reported a visible range, so what was recorded up to here is
    // thrown away.
    tiles.clear();
    anchors.clear();
    coordinator->visibleRangeChanged(view, 10, 19);
    ASSERT_FALSE(tiles.empty());
    // 10 to 19 are ten cells, and the anchor is 10 + 10 / 2 = 15, counted over folders and images
    // alike.
    EXPECT_EQ(tiles.back(), std::make_pair(10, 15));
    // The scheduler is not given the middle cell, which would be /p/3.jpg at index 15, but the
    // first image in the range: index 12, /p/0.jpg.
    EXPECT_EQ(anchors, QStringList { QStringLiteral("/p/0.jpg") });
    anchors.clear();
    coordinator->visibleRangeChanged(view, 0, 5); // only folders
    // Indexes 0 to 5 hold no image, so the scheduler is left where it was and gets no empty path.
    EXPECT_TRUE(anchors.isEmpty());
}

// Flattens the top level of a menu into its texts, with a dash for each separator, so that rows
// and their order can be compared as a list. Submenus appear by their title only.
QStringList titles(const QMenu &menu)
{
    QStringList out;
    for (const QAction *action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

TEST_F(BridgeFixture, ContextMenusForFolderAndImageCells)
{
    RecordingWorkspace workspace; // no outside editor installed
    touch(file(QStringLiteral("a.jpg")));
    touch(file(QStringLiteral("doc.pdf")));
    coordinator->update(inputs({ BrowserItem::folder(file(QStringLiteral("sub"))),
                                   image(file(QStringLiteral("a.jpg"))), image(file(QStringLiteral("doc.pdf"))) },
        1));
    // The caller owns the menu that is returned, hence the unique_ptr.
    std::unique_ptr<QMenu> folder(coordinator->menuForItem(view, view.items()[0]));
    ASSERT_TRUE(folder);
    // Compared as a whole list: a folder must not gain a photo's rows such as rating or rotation.
    EXPECT_EQ(titles(*folder), QStringList({ QStringLiteral("Open"), QStringLiteral("Show in File Manager") }));

    std::unique_ptr<QMenu> photo(coordinator->menuForItem(view, view.items()[1]));
    ASSERT_TRUE(photo);
    const QStringList rows = titles(*photo);
    const QString star(QChar(0x2605));
    for (const QString &row : { QStringLiteral("Rotate Clockwise"), QStringLiteral("Rotate Counter-Clockwise"),
             star, star.repeated(5), QStringLiteral("No Rating"), QStringLiteral("Color Label") })
        EXPECT_TRUE(rows.contains(row)) << row.toStdString();
    // Without a sidecar the image has no rating and no label.
    for (QAction *action : photo->actions()) {
        // The checkable rows at this level are the star rows and No Rating. An unrated photo has
        // the last one checked and none of the others.
        if (action->isCheckable()) {
            EXPECT_EQ(action->isChecked(), action->text() == QStringLiteral("No Rating"))
                << action->text().toStdString();
        }
    }
    // The label submenu is expected to be the last row; a row added after it breaks this line
    // first.
    QMenu *labels = photo->actions().last()->menu();
    ASSERT_TRUE(labels);
    EXPECT_EQ(titles(*labels),
        QStringList({ QStringLiteral("Red"), QStringLiteral("Yellow"), QStringLiteral("Green"), QStringLiteral("Blue"),
            QStringLiteral("Purple"), QStringLiteral("-"), QStringLiteral("None") }));
    // None is a real choice in the submenu and is the checked one for a photo without a label.
    EXPECT_TRUE(labels->actions().last()->isChecked());
    // The four first labels carry the digits the grid takes for them.
    EXPECT_EQ(labels->actions()[0]->shortcut(), QKeySequence(Qt::Key_6));
    EXPECT_EQ(labels->actions()[3]->shortcut(), QKeySequence(Qt::Key_9));
    // Red to Blue take 6 to 9, which uses up the digits; Purple is left without a shortcut.
    EXPECT_TRUE(labels->actions()[4]->shortcut().isEmpty());
    // Rows whose service this grid was not given are there, disabled.
    for (QAction *action : photo->actions()) {
        // The first row opens whatever editor the preferences choose for this file type. When that
        // is the program's own editor, the row depends on a service the fixture does not set and
        // must be disabled; with another choice it is enabled. The test asks the preferences, so
        // it holds on either kind of machine.
        const bool ownEditRow = action == photo->actions().first()
            && OpenWithPreferences::editTarget(file(QStringLiteral("a.jpg"))).kind
                == OpenWithPreferences::EditTarget::Kind::Fenquill;
        // These rows each need a callback in services that the fixture leaves empty. They stay in
        // the menu in a disabled state, so the menu keeps its shape.
        const bool serviceless = ownEditRow || action->text() == QStringLiteral("Edit (LibRaw Processing)")
            || action->text() == QStringLiteral("Publish Online…") || action->text() == QStringLiteral("Find Similar")
            || action->text() == QStringLiteral("Export Recognized Tags to XMP…");
        // Separators and the row that opens a submenu have no action of their own, so they are
        // outside the rule.
        if (!action->isSeparator() && !action->menu())
            EXPECT_EQ(action->isEnabled(), !serviceless) << action->text().toStdString();
    }

    for (const QString &row : { QStringLiteral("Edit (LibRaw Processing)"), QStringLiteral("History"),
             QStringLiteral("Publish Online…"), QStringLiteral("Show in File Manager"), QStringLiteral("Find Similar"),
             QStringLiteral("Export Recognized Tags to XMP…"), QStringLiteral("Rename…"),
             QStringLiteral("Reset Transformations") })
        EXPECT_TRUE(rows.contains(row)) << row.toStdString();
    // No outside editor is installed: none is offered.
    for (const QString &row : rows)
        EXPECT_FALSE(row.contains(QStringLiteral("Pelvane")) || row.contains(QStringLiteral("GIMP"))) << row.toStdString();
    // Not published, no missing original, no shared zone: those rows are left out.
    for (const QString &row : { QStringLiteral("Open Web Page"), QStringLiteral("Copy Web Link"),
             QStringLiteral("Request Original from the Other Computer"), QStringLiteral("Send Original to the Cloud Library Share") })
        EXPECT_FALSE(rows.contains(row)) << row.toStdString();

    // A vector document has neither edit row.
    std::unique_ptr<QMenu> pdf(coordinator->menuForItem(view, view.items()[2]));
    // The document's menu has exactly two rows fewer: the preferred editor's and the LibRaw one.
    // Comparing the sizes also shows that nothing else was dropped.
    EXPECT_EQ(pdf->actions().size() + 2, photo->actions().size());
    EXPECT_FALSE(titles(*pdf).contains(QStringLiteral("Edit (LibRaw Processing)")));
}

// An outside editor is offered once its desktop entry is installed, under the name the entry gives.
TEST_F(BridgeFixture, OutsideEditorsAreOfferedByTheNamesOfTheirDesktopEntries)
{
    RecordingWorkspace workspace;
    touch(file(QStringLiteral("a.jpg")));
    coordinator->update(inputs({ image(file(QStringLiteral("a.jpg"))) }, 1));
    // Builds a new menu on each call, so each result reflects the desktop entries present at that
    // moment. The open-with row begins with the same words but follows the preferences, so it is
    // filtered out by its full title.
    const auto openRows = [&] {
        std::unique_ptr<QMenu> menu(coordinator->menuForItem(view, view.items()[0]));
        QStringList found;
        // The open-with row of the file's family is another matter.
        const QString openWith = OpenWithPreferences::openMenuTitle(file(QStringLiteral("a.jpg")));
        for (const QString &row : titles(*menu)) {
            if (row.startsWith(QStringLiteral("Open in ")) && row != openWith)
                found.append(row);
        }
        return found;
    };
    EXPECT_EQ(openRows(), QStringList());
    DesktopEntry gimp;
    gimp.id = QStringLiteral("org.gimp.GIMP");
    gimp.name = QStringLiteral("GNU Image Manipulation Program");
    // Installing is simulated by adding the entry to the recording workspace; the menu finds it
    // there by its ID and takes the title from its name.
    workspace.entries.insert(gimp.id, gimp);
    EXPECT_EQ(openRows(), QStringList { QStringLiteral("Open in GNU Image Manipulation Program") });
    DesktopEntry sibling;
    sibling.id = QStringLiteral("com.qenta.Pelvane.vav");
    sibling.name = QStringLiteral("Pelvane Pro 7");
    workspace.entries.insert(sibling.id, sibling);
    // The entry added second is listed first: the rows have a fixed order that does not follow the
    // order of installation.
    EXPECT_EQ(openRows(),
        QStringList({ QStringLiteral("Open in Pelvane Pro 7"), QStringLiteral("Open in GNU Image Manipulation Program") }));
}

TEST_F(BridgeFixture, OriginalsRowsFollowTheSelectionInTheirTitles)
{
    // Both answers are yes for any path, so the two rows about originals appear although /p/a.jpg
    // does not exist. The coordinator is built again because the fixture's one was made without
    // these services.
    services.isOriginalMissing = [](const QString &) { return true; };
    services.isInSharedZone = [](const QString &) { return true; };
    QStringList requested;
    services.requestOriginals = [&](const QStringList &urls) { requested = urls; };
    coordinator = std::make_unique<Coordinator>(inputs({}, 0), services, levels);
    coordinator->attach(&view);
    // One image only, so the row titles must be in the singular.
    coordinator->update(inputs({ image(QStringLiteral("/p/a.jpg")) }, 1));
    std::unique_ptr<QMenu> menu(coordinator->menuForItem(view, view.items()[0]));
    const QStringList rows = titles(*menu);
    EXPECT_TRUE(rows.contains(QStringLiteral("Request Original from the Other Computer")));
    EXPECT_TRUE(rows.contains(QStringLiteral("Send Original to the Cloud Library Share")));
    for (QAction *action : menu->actions()) {
        // Triggering the row runs the same path as a click. The request must carry the image the
        // menu was opened on, although nothing was selected first.
        if (action->text() == QStringLiteral("Request Original from the Other Computer"))
            action->trigger();
    }
    EXPECT_EQ(requested, QStringList { QStringLiteral("/p/a.jpg") });
}

TEST_F(BridgeFixture, TheTagExportSaysWhyItCannotRun)
{
    int exports = 0;
    services.exportRecognizedTags = [&](const QStringList &) { ++exports; };
    // The export itself is available, yet a reason is given against it. The reason wins: it
    // disables the row and becomes its tooltip.
    services.exportRecognizedTagsUnavailable = [] { return QStringLiteral("No recognizer here."); };
    coordinator = std::make_unique<Coordinator>(inputs({}, 0), services, levels);
    coordinator->attach(&view);
    coordinator->update(inputs({ image(QStringLiteral("/p/a.jpg")) }, 1));
    std::unique_ptr<QMenu> menu(coordinator->menuForItem(view, view.items()[0]));
    QAction *row = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == QStringLiteral("Export Recognized Tags to XMP…"))
            row = action;
    }
    // Fatal, since the next lines go through this pointer; it stays null if no row has the title.
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(row->toolTip(), QStringLiteral("No recognizer here."));
    // A QMenu does not show the tooltips of its actions unless this property is on, so without it
    // the reason would be set but never seen.
    EXPECT_TRUE(menu->toolTipsVisible());
}

// Adds what the editing commands need: scripted answers for alerts and prompts, a count of the
// rescans and a list of paths that are treated as read-only.
struct EditsFixture : BridgeFixture {
    ScriptedUiServices ui;
    // Shared with the services: a rescan queued by one test may run after it ended.
    std::shared_ptr<int> rescanCount = std::make_shared<int>(0);
    std::shared_ptr<QStringList> refusedURLs = std::make_shared<QStringList>();
    // References into the shared values, for short names in the tests. They must be declared after
    // the pointers they are bound to, since members are initialised in the order of declaration.
    int &rescans = *rescanCount;
    QStringList &refused = *refusedURLs;
    void SetUp() override
    {
        // The base sets up its own services and coordinator first; the two services below replace
        // its versions, and only then is the coordinator built again.
        BridgeFixture::SetUp();
        // Captures the shared pointer by value and not the fixture, so a rescan that runs late
        // still has a counter to write to.
        services.refreshCurrentDirectory = [count = rescanCount] { ++*count; };
        // One refused path is enough to block the whole list, in the way a mixed selection is
        // treated.
        services.blockIfReadOnlyShared = [refused = refusedURLs](const QStringList &urls, const QString &) {
            return std::any_of(
                urls.begin(), urls.end(), [&](const QString &url) { return refused->contains(url); });
        };
        coordinator = std::make_unique<Coordinator>(inputs({}, 0), services, levels);
        coordinator->attach(&view);
    }
    // The path where this program puts a sidecar: the image's own folder and the base name
    // XMPWriter gives it. Asking XMPWriter keeps the tests in step with its naming rule.
    QString sidecar(const QString &image, const QString &extension)
    {
        return QFileInfo(image).dir().filePath(XMPWriter::sidecarBaseName(image) + QLatin1Char('.') + extension);
    }
};

TEST_F(EditsFixture, RatingWritesEverySidecarAndRescansOnce)
{
    const QString a = file(QStringLiteral("a.jpg"));
    const QString b = file(QStringLiteral("b.jpg"));
    touch(a);
    touch(b);
    // Two images in one call: two sidecars are written, but the folder is scanned once for both.
    coordinator->changeRating(3, { a, b });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return rescans == 1; }));
    EXPECT_EQ(XMPRatingService::shared().rating(a), 3);
    EXPECT_EQ(XMPRatingService::shared().rating(b), 3);

    // A read-only image is refused: nothing written, and the rescan puts the stars back.
    refused = { a };
    // a is refused, so b is not written either and keeps its 3: the edit is applied to the whole
    // selection or to none of it.
    coordinator->changeRating(5, { a, b });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return rescans == 2; }));
    // Time for a late write or a second rescan, either of which would break the checks below.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(XMPRatingService::shared().rating(b), 3);
    EXPECT_EQ(rescans, 2);
}

// Stars drawn at once for a refused edit go back to what the sidecar says.
TEST_F(EditsFixture, ARefusedRatingIsNotLeftDrawn)
{
    const QString a = file(QStringLiteral("a.jpg"));
    touch(a);
    // The sidecar says 1 while the listing below carries empty metadata, so a 1 in the cell can
    // only have been read from the file.
    ASSERT_TRUE(XMPRatingService::shared().setRating(1, a));
    coordinator->update(inputs({ image(a, XMPMetadata {}) }, 1));
    refused = { a };
    // Draws five stars at once, before the change is sent to the coordinator, as happens when the
    // grid takes the edit itself.
    view.setRating(5, a);
    coordinator->changeRating(5, { a });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.items()[0]->rating == 1; })) << view.items()[0]->rating;
    EXPECT_EQ(XMPRatingService::shared().rating(a), 1);
}

TEST_F(EditsFixture, LabelShowsAtOnceAndIsWritten)
{
    const QString a = file(QStringLiteral("a.jpg"));
    touch(a);
    coordinator->update(inputs({ image(a, XMPMetadata {}) }, 1));
    coordinator->changeColorLabel(QStringLiteral("Green"), { a });
    // Read with no pumping between: the cell takes the new colour before the sidecar is written.
    EXPECT_EQ(view.items()[0]->labelColor, labelColorForName(QStringLiteral("green")));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return rescans == 1; }));
    // The sidecar keeps the name as it was passed in, with its capital, although colours are
    // looked up without regard to case.
    EXPECT_EQ(XMPRatingService::shared().colorLabel(a), QStringLiteral("Green"));
}

TEST_F(EditsFixture, ResetDeletesBothSidecarsAndAsksOnlyForSeveral)
{
    const QString a = file(QStringLiteral("a.jpg"));
    const QString b = file(QStringLiteral("b.jpg"));
    // a gets both kinds of sidecar and b one, so the numbers returned below tell the two apart.
    for (const QString &path : { a, b, sidecar(a, QStringLiteral("xmp")), sidecar(a, QStringLiteral("acr")),
             sidecar(b, QStringLiteral("xmp")) })
        touch(path);
    QStringList resetPosted;
    // The observer is called on the main queue and writes into a local, so it has to be removed
    // before the test returns.
    const auto token = NotificationCenter::defaultCenter().addObserver(notification::XMPMetadataReset, nullptr,
        DispatchQueue::main(),
        [&](const Notification &note) { resetPosted.append(note.userInfo.value(QStringLiteral("imageURL")).toString()); });

    // Two images: asked first; Cancel changes nothing.
    ui.alertAnswers.push_back({ 1, false });
    // The scripted answer is index 1, Cancel. a.xmp still being there shows that the question
    // comes before the first deletion.
    coordinator->resetXMP({ a, b });
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Reset the XMP metadata of 2 photos?"));
    EXPECT_TRUE(QFile::exists(sidecar(a, QStringLiteral("xmp"))));

    // One image: no question; both of its sidecars go.
    EXPECT_EQ(coordinator->resetOneImage(a, 1), 2);
    // The reset of a returned 2, one for each sidecar; the .acr file goes along with the .xmp.
    EXPECT_FALSE(QFile::exists(sidecar(a, QStringLiteral("acr"))));
    coordinator->resetXMP({ b });
    // Still the one alert from the cancelled reset: a single image is reset without a question.
    EXPECT_EQ(ui.alerts.size(), 1u);
    EXPECT_FALSE(QFile::exists(sidecar(b, QStringLiteral("xmp"))));
    // An image without sidecars counts nothing and is not announced as reset.
    EXPECT_EQ(coordinator->resetOneImage(b, 1), 0);
    // One announcement for a and one for b. The second reset of b found no file and must not add a
    // third, which the extra wait below gives time to show.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return resetPosted.size() == 2; }));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(resetPosted.size(), 2);
    NotificationCenter::defaultCenter().removeObserver(token);

    // With nothing selected there is nothing to ask about: a beep, and no alert.
    coordinator->resetXMP({});
    EXPECT_EQ(ui.beeps, 1);
}

// The reset waits for a writer between its read and its write: the writer cannot put back, after
// the reset, the values it read before it.
TEST_F(EditsFixture, ResetWaitsForAWriteOfTheSidecarUnderWay)
{
    const QString a = file(QStringLiteral("race.jpg"));
    touch(a);
    // Gives the sidecar a value that the delayed write could bring back.
    ASSERT_TRUE(XMPRatingService::shared().setColorLabel(QStringLiteral("Red"), a));
    const QString xmp = sidecar(a, QStringLiteral("xmp"));
    // The writer has read the sidecar and holds its lock while it merges.
    XMPMetadata read = XMPSidecarManager().loadMetadata(a).value_or(XMPMetadata {});
    ASSERT_TRUE(read.basic && read.basic->label);
    // Neither 0 nor 1, so a reset that never ran cannot be mistaken for one that deleted nothing.
    int deleted = -1;
    // The first function is the reset, which has to wait for the sidecar's lock; the second is the
    // rest of the writer's work, done while the lock is held.
    test::editWhileWriterWaits(
        xmp, [&] { deleted = coordinator->resetOneImage(a, 1); },
        [&] {
            // The writer adds a rating to what it read earlier, so its file holds the old red
            // label as well.
            read.basic->rating = 4;
            ASSERT_TRUE(XMPWriter::writeSidecar(read, a));
        });
    // The reset ran after the write and removed the file it had produced. In the other order the
    // file would exist again, with the old label in it.
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(QFile::exists(xmp)) << "the write undid the reset";
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
}

// The listing the grid was given still holds the old sidecar: the badges follow the file at once.
TEST_F(EditsFixture, SidecarChangesReachTheBadgesAtOnce)
{
    const QString a = file(QStringLiteral("a.dng"));
    touch(a);
    ASSERT_TRUE(XMPRatingService::shared().setRating(3, a));
    ASSERT_TRUE(XMPRatingService::shared().setColorLabel(QStringLiteral("Red"), a));
    // Always the same identity and the same metadata, three stars and Red, however the file has
    // changed since: a listing that has not been scanned again.
    const auto listing = [&] { return inputs({ image(a, rated(3, QStringLiteral("Red"))) }, 1); };
    coordinator->update(listing());
    ASSERT_EQ(view.items()[0]->rating, 3);

    coordinator->resetXMP({ a });
    // The file is gone when resetXMP returns; only the badges need the queue to run.
    ASSERT_FALSE(QFile::exists(sidecar(a, QStringLiteral("xmp"))));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.items()[0]->rating == 0 && !view.items()[0]->labelColor; }));
    // The same list again, with its older copy of the sidecar, does not bring the badges back.
    coordinator->update(listing());
    // Newer knowledge about the sidecar has to outrank the listing's copy until a real rescan
    // brings a new one.
    EXPECT_EQ(view.items()[0]->rating, 0);
    EXPECT_FALSE(view.items()[0]->labelColor);

    // Develop settings pasted: the edit badge shows once the image's levels are invalidated.
    RawDevelopClipboard::Payload payload = RawDevelopClipboard::Payload::neutral();
    // A single value moved away from neutral is enough for the photo to count as edited.
    payload.values[0] = 1.5;
    RawDevelopClipboard::applyPayload(payload, { a }, QStringLiteral("PASTE_DEVELOP"), QString());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return QFile::exists(sidecar(a, QStringLiteral("xmp"))); }));
    // Lets whatever the write itself set off run out, before the notification is posted by hand.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
    NotificationCenter::defaultCenter().post(
        notification::CacheInvalidated, nullptr, { { QString(userInfoKey::imageURL), a } });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.items()[0]->hasEdits; }));
    // The stale listing knows of no develop settings, and the badge must survive it, as the
    // cleared stars did above.
    coordinator->update(listing());
    EXPECT_TRUE(view.items()[0]->hasEdits);
}

// Root may delete anything: the permission bits the user set decide.
TEST_F(EditsFixture, ResetLeavesReadOnlyAndLinkedSidecarsAlone)
{
    const QString a = file(QStringLiteral("a.jpg"));
    const QString b = file(QStringLiteral("b.jpg"));
    const QString other = file(QStringLiteral("catalogue.xmp"));
    for (const QString &path :
        { a, b, sidecar(a, QStringLiteral("xmp")), sidecar(a, QStringLiteral("acr")), other })
        touch(path);
    // Read-only for everyone. Deleting a file needs write permission on its folder and not on the
    // file, so the system would allow it; the refusal has to come from checking these bits.
    ASSERT_EQ(::chmod(QFile::encodeName(sidecar(a, QStringLiteral("xmp"))).constData(), 0444), 0);
    // b's sidecar is a link to a file that is not b's own and that other photos might share.
    ASSERT_TRUE(QFile::link(other, sidecar(b, QStringLiteral("xmp"))));
    int resetPosted = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        notification::XMPMetadataReset, nullptr, [&](const Notification &) { ++resetPosted; });

    // One protected sidecar keeps the writable .acr too. Deleting just that one would leave the
    // photo half reset.
    EXPECT_EQ(coordinator->resetOneImage(a, 1), 0);
    EXPECT_EQ(coordinator->resetOneImage(b, 1), 0);

    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(QFile::exists(sidecar(a, QStringLiteral("xmp"))));
    EXPECT_TRUE(QFile::exists(sidecar(a, QStringLiteral("acr"))))
        << "an image keeps all of its sidecars";
    // Neither the link nor the file behind it is removed.
    EXPECT_TRUE(QFileInfo(sidecar(b, QStringLiteral("xmp"))).isSymLink());
    EXPECT_TRUE(QFile::exists(other));
    // An image that kept its sidecars must not be announced as reset, or the listeners would drop
    // badges that are still right.
    EXPECT_EQ(resetPosted, 0);
}

TEST_F(EditsFixture, DroppedSidecarWithoutDevelopSettingsBeeps)
{
    const QString a = file(QStringLiteral("a.jpg"));
    touch(a);
    const QString dropped = file(QStringLiteral("other.xmp"));
    QFile out(dropped);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // A packet with a rating of 4 and no develop setting. Dropping it pastes develop settings
    // only, so there is nothing here to apply.
    out.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
              "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/></rdf:RDF></x:xmpmeta>");
    // Closed before the drop, so that the bytes have left the buffer when the packet is read
    // through its path.
    out.close();
    coordinator->update(inputs({ image(a, XMPMetadata {}) }, 1));
    coordinator->dropXMPFile(view, dropped, view.items()[0]);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return ui.beeps == 1; }));
    // The dropped rating is not taken over: no sidecar may appear for the image.
    EXPECT_FALSE(QFile::exists(sidecar(a, QStringLiteral("xmp"))));

    // A packet with develop settings is applied to the image's own sidecar.
    const QString developed = file(QStringLiteral("developed.xmp"));
    QFile withSettings(developed);
    ASSERT_TRUE(withSettings.open(QIODevice::WriteOnly));
    // The same packet form with one develop setting, an exposure of +1.00, which makes it worth
    // applying.
    withSettings.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                       "<rdf:Description xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Exposure2012=\"+1.00\"/>"
                       "</rdf:RDF></x:xmpmeta>");
    withSettings.close();
    coordinator->dropXMPFile(view, developed, view.items()[0]);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return QFile::exists(sidecar(a, QStringLiteral("xmp"))); }));
    // The count stays at the one beep from the first drop.
    EXPECT_EQ(ui.beeps, 1);

    // On a refused image nothing is read at all.
    refused = { a };
    // This is the file that beeped before. Had it been read, the count would now be 2.
    coordinator->dropXMPFile(view, dropped, view.items()[0]);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(ui.beeps, 1);
}

TEST(GridFileCommands, RenameTextReplacesSeparatorsAndTrims)
{
    // Slash and colon each become a hyphen, spaces and line ends are cut from both sides, and a
    // text of blanks alone becomes empty.
    struct Case {
        const char *typed;
        const char *sent;
    } cases[] = { { "a/b:c", "a-b-c" }, { "  holiday \n", "holiday" }, { "   ", "" } };
    for (const Case &c : cases)
        EXPECT_EQ(Coordinator::cleanedRenameText(QString::fromUtf8(c.typed)), QString::fromUtf8(c.sent)) << c.typed;
}

TEST_F(EditsFixture, RenameKeepsTheMultipleSelectionInPlace)
{
    const QString a = file(QStringLiteral("a.jpg"));
    const QString b = file(QStringLiteral("b.jpg"));
    touch(a);
    touch(b);
    SelectionManager::shared().selectImage(a);
    // Both images are selected with a as the current one, so the rename has two places to update.
    SelectionManager::shared().setMultiSelectedImageURLs({ a, b });
    ui.promptAnswers.push_back(QStringLiteral("x/y"));
    coordinator->renameImage(a);
    ASSERT_EQ(ui.prompts.size(), 1u);
    // The prompt offers the name without its extension, so the user cannot change the extension by
    // accident.
    EXPECT_EQ(ui.prompts[0].text, QStringLiteral("a"));
    // The typed x/y becomes x-y, and the old extension is put back behind it. Without the
    // replacement the slash would name a folder.
    const QString renamed = file(QStringLiteral("x-y.jpg"));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return QFile::exists(renamed); }));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(SelectionManager::shared().selectedImageURL(), renamed);
    // The new path takes the old one's place at the front. Removing and appending it would have
    // given b first.
    EXPECT_EQ(SelectionManager::shared().multiSelectedImageURLs(), QStringList({ renamed, b }));

    // The same name again is no error and says nothing.
    ui.promptAnswers.push_back(QStringLiteral("x-y"));
    // The file already bears this name. A plain check for an existing target would find the file
    // itself and report a clash.
    coordinator->renameImage(renamed);
    EXPECT_TRUE(ui.alerts.empty());
}

// Between the rename and the rescan that lists the new name, the grid does not fall back to its
// first cell: the renamed image stays selected.
TEST_F(EditsFixture, ARenamedImageStaysSelectedUntilTheRescanListsIt)
{
    const QString a = file(QStringLiteral("a.jpg"));
    const QString b = file(QStringLiteral("b.jpg"));
    touch(a);
    touch(b);
    // Plays the window: the items come from the arguments, but the selection is always the
    // browser's present one. The two can therefore disagree, as they do after a rename and before
    // the rescan.
    const auto listing = [&](const QString &second, quint64 identity) {
        GridRepresentable in = inputs({ image(a), image(second) }, identity);
        in.selectedImageURL = SelectionManager::shared().selectedImageURL();
        return in;
    };
    SelectionManager::shared().selectImage(b);
    coordinator->update(listing(b, 1));
    EXPECT_EQ(view.selectedItemID(), QStringLiteral("image-") + b);

    ui.promptAnswers.push_back(QStringLiteral("c"));
    coordinator->renameImage(b);
    const QString renamed = file(QStringLiteral("c.jpg"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return QFile::exists(renamed); }));
    // The old listing again, while the browser already points at c.jpg, which it does not contain.
    // A grid that chose its first cell now would send a.jpg to the browser and lose the renamed
    // image.
    coordinator->update(listing(b, 1));
    // The first-item selection is put off to a later turn, so it needs time to do its damage if it
    // was scheduled.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(SelectionManager::shared().selectedImageURL(), renamed);

    // The rescan's listing: c.jpg is in it and the identity is new, so the cells are rebuilt and
    // the selection finds its cell again.
    coordinator->update(listing(renamed, 2));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(view.selectedItemID(), QStringLiteral("image-") + renamed);
    EXPECT_EQ(SelectionManager::shared().selectedImageURL(), renamed);
}

TEST_F(EditsFixture, TrashingTheLastImageSelectsTheOneBefore)
{
    const QString folder = file(QStringLiteral("trip"));
    QDir(dir.path()).mkdir(QStringLiteral("trip"));
    for (const char *name : { "one.jpg", "two.jpg" }) {
        QImage pixels(8, 8, QImage::Format_RGB32);
        pixels.fill(Qt::green);
        ASSERT_TRUE(pixels.save(folder + QLatin1Char('/') + QLatin1String(name)));
    }
    // A sidecar beside the photo that is trashed; it has to be found by name, since nothing here
    // mentions it again.
    touch(folder + QStringLiteral("/two.xmp"));
    FolderManager::shared().navigateTo(folder);
    // The folder is listed in the background, so the images are not there when navigateTo returns.
    ASSERT_TRUE(test::pumpMainQueueUntil([] { return FolderManager::shared().images().size() == 2; }));
    // Copied out before the trashing, because the folder's list changes underneath.
    const QString last = FolderManager::shared().images().last().url;
    const QString first = FolderManager::shared().images().first().url;
    SelectionManager::shared().selectImage(last);
    // The grid was given no items here, so the image to trash is the browser's current one.
    coordinator->moveSelectionToTrash();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return !QFile::exists(last); }));
    // There is no image after the last one, so the selection goes back to the one before it and is
    // not left on a path that is gone.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return SelectionManager::shared().selectedImageURL() == first; }));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/two.xmp"))) << "the sidecar goes with its photo";
}

// Every form of a photo's sidecar is the photo's: reset removes them all, whatever their case or
// name form, and a reset that finds none says so and leaves no undo step.
TEST_F(EditsFixture, ResetRemovesEveryFormOfTheSidecarOrSaysNothingWasReset)
{
    // Owned by the view, which is also where the editing commands look for it.
    auto *stack = new QUndoStack(&view);
    // An upper-case extension, a name that keeps the photo's extension, and a photo that has three
    // sidecars at once.
    const struct {
        const char *image;
        QStringList sidecars;
    } cases[] = {
        { "DSC_0004.NEF", { "DSC_0004.XMP" } },
        { "DSC_0005.jpg", { "DSC_0005.jpg.xmp" } },
        { "IMG_1.CR2", { "IMG_1.xmp", "IMG_1.CR2.xmp", "IMG_1.acr" } },
    };
    for (const auto &each : cases) {
        const QString image = file(QLatin1String(each.image));
        touch(image);
        for (const QString &name : each.sidecars)
            touch(file(name));
        coordinator->resetXMP({ image });
        for (const QString &name : each.sidecars)
            EXPECT_FALSE(QFile::exists(file(name))) << each.image << ": " << qPrintable(name);
        EXPECT_TRUE(ui.alerts.empty()) << each.image;
    }
    // The resets above may have added steps of their own, so the check below compares with this
    // number and not with 0.
    const int steps = stack->count();

    const QString bare = file(QStringLiteral("bare.jpg"));
    touch(bare);
    coordinator->resetXMP({ bare });
    // A single image is not asked about, so this one alert can only be the message that nothing
    // was reset.
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Nothing was reset"));
    EXPECT_TRUE(ui.alerts[0].informativeText.contains(QStringLiteral("“bare.jpg” has no XMP sidecar")));
    EXPECT_EQ(stack->count(), steps) << "no undo step for a reset that removed nothing";
    // Drops the undo steps while the temporary folder and the coordinator they may refer to still
    // exist.
    stack->clear();
}

// Move to Trash with several photos selected moves them all, with their sidecars, and one undo brings
// every one of them back.
TEST_F(EditsFixture, TrashingASelectionMovesEveryPhotoWithItsSidecarsAndUndoBringsThemBack)
{
    auto *stack = new QUndoStack(&view);
    const QString folder = file(QStringLiteral("pair"));
    QDir(dir.path()).mkdir(QStringLiteral("pair"));
    // One-byte files: the listing goes by the name, so they appear as photos without being
    // readable ones.
    for (const char *name : { "RAW_0001.dng", "RAW_0002.dng", "RAW_0003.dng" })
        touch(folder + QLatin1Char('/') + QLatin1String(name));
    // The second photo has two sidecars, one of which spells the extension in capitals while the
    // photo has it in small letters. The third photo has none.
    for (const char *name : { "RAW_0001.xmp", "RAW_0002.xmp", "RAW_0002.DNG.xmp" })
        touch(folder + QLatin1Char('/') + QLatin1String(name));
    FolderManager::shared().navigateTo(folder);
    // An earlier test's folder may still be listed, so the path is checked along with the number.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        const QList<ImageFile> &images = FolderManager::shared().images();
        return images.size() == 3 && images.first().url.startsWith(folder);
    }));
    QList<BrowserItem> items;
    for (const ImageFile &listed : FolderManager::shared().images())
        items.append(BrowserItem::image(listed));
    coordinator->update(inputs(items, 1));
    // The first two photos are selected: index 0 as the current one and index 1 added to it. The
    // third must stay behind.
    view.selectIndex(0, false);
    view.toggleMultiSelectIndex(1);
    SelectionManager::shared().selectImage(view.items()[0]->url);
    // Two photos and their three sidecars, five files in all.
    const QStringList gone { "RAW_0001.dng", "RAW_0002.dng", "RAW_0001.xmp", "RAW_0002.xmp", "RAW_0002.DNG.xmp" };
    coordinator->moveSelectionToTrash();
    // One step for all five files. A step for each photo would need several undos to bring them
    // back.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stack->count() == 1; }));
    for (const QString &name : gone)
        EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + name)) << qPrintable(name);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/RAW_0003.dng")));

    EXPECT_TRUE(BrowserUndo::shared().undo());
    // Read right after undo without pumping: the files are back when it returns.
    for (const QString &name : gone)
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + name)) << qPrintable(name);
    EXPECT_TRUE(ui.alerts.empty());
    stack->clear();
}

TEST_F(EditsFixture, UndoAfterTrashingPutsThatFileBackAndNeverAnOlderGesture)
{
    auto *stack = new QUndoStack(&view); // the window's stack, as the grid finds it
    const QString folder = file(QStringLiteral("trip"));
    QDir(dir.path()).mkdir(QStringLiteral("trip"));
    for (const char *name : { "one.jpg", "two.jpg" }) {
        QImage pixels(8, 8, QImage::Format_RGB32);
        pixels.fill(Qt::green);
        ASSERT_TRUE(pixels.save(folder + QLatin1Char('/') + QLatin1String(name)));
    }
    // An older gesture on the same stack: a copy made elsewhere.
    const QString elsewhere = file(QStringLiteral("copy.jpg"));
    touch(elsewhere);
    // Undoing this step would take the copy away. If the trashing failed to register a step of its
    // own, undo would reach this one.
    BrowserUndo::shared().registerCreation({ elsewhere }, QStringLiteral("Duplicate"));
    ASSERT_EQ(stack->count(), 1);

    FolderManager::shared().navigateTo(folder);
    // An earlier test's folder may be listed still: wait for this one's.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        const QList<ImageFile> &images = FolderManager::shared().images();
        return images.size() == 2 && images.last().url.startsWith(folder);
    }));
    const QString two = FolderManager::shared().images().last().url;
    // Kept to show that undo brings back this very file, and not merely some file under its name.
    const QByteArray bytes = [&] {
        QFile f(two);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    SelectionManager::shared().selectImage(two);
    coordinator->moveSelectionToTrash();
    // The trashing is registered once it is done, on top of the older step.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stack->count() == 2; }));
    EXPECT_FALSE(QFile::exists(two));
    EXPECT_EQ(BrowserUndo::shared().undoActionName(), QStringLiteral("Move to Trash"));

    EXPECT_TRUE(BrowserUndo::shared().undo());
    QFile back(two);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), bytes);
    EXPECT_TRUE(QFile::exists(elsewhere)) << "the older gesture is not touched";
    // Redo trashes the restored file once more, so the step has to work in both directions.
    EXPECT_TRUE(BrowserUndo::shared().redo());
    EXPECT_FALSE(QFile::exists(two));
    EXPECT_TRUE(ui.alerts.empty());
    stack->clear();
}

TEST_F(EditsFixture, OutsideEditorsOpenOrSayTheyAreMissing)
{
    RecordingWorkspace workspace;
    QString ownEditor;
    services.openRawEditor = [&](const QString &url) { ownEditor = url; };
    coordinator = std::make_unique<Coordinator>(inputs({}, 0), services, levels);
    coordinator->attach(&view);

    // Not installed, no download page set: the alert offers this program's editor and cancel,
    // and no link to a site that is not ours.
    ui.alertAnswers.push_back({ 0, false });
    // Answer 0 takes the first button, which is the program's own editor while no download page is
    // set; the path reaches openRawEditor.
    coordinator->openInSiblingEditor(QStringLiteral("/p/a.jpg"));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Pelvane Pro is not installed"));
    EXPECT_FALSE(ui.alerts[0].informativeText.contains(QStringLiteral("com.qenta"))) << "no other system's names";
    EXPECT_EQ(ui.alerts[0].buttons, QStringList({ QStringLiteral("Open in the Fenquill Editor"), QStringLiteral("Cancel") }));
    EXPECT_FALSE(ui.alerts[0].informativeText.contains(QStringLiteral("download")));
    EXPECT_EQ(ownEditor, QStringLiteral("/p/a.jpg"));

    // A download page that is no web link is no page at all; a web link is offered first.
    Defaults::shared().setValue(QStringLiteral("PelvaneProDownloadURL"), QStringLiteral("file:///etc/passwd"));
    // A file link is well formed as a URL but is no web page. The alert keeps its two buttons, so
    // the same answer 0 again opens the own editor.
    ui.alertAnswers.push_back({ 0, false });
    coordinator->openInSiblingEditor(QStringLiteral("/p/a.jpg"));
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[1].buttons.size(), 2);
    EXPECT_TRUE(workspace.openedUrls.isEmpty());
    // With a web link a third choice is put in front, and answer 0 now means the download: one
    // page is opened in the browser.
    Defaults::shared().setValue(QStringLiteral("PelvaneProDownloadURL"), QStringLiteral("https://downloads.example.net/pelvane"));
    ui.alertAnswers.push_back({ 0, false });
    coordinator->openInSiblingEditor(QStringLiteral("/p/a.jpg"));
    ASSERT_EQ(ui.alerts.size(), 3u);
    EXPECT_EQ(ui.alerts[2].buttons.first(), QStringLiteral("Download from the Site"));
    ASSERT_EQ(workspace.openedUrls.size(), 1);
    EXPECT_EQ(workspace.openedUrls[0], QUrl(QStringLiteral("https://downloads.example.net/pelvane")));
    // The defaults are shared by the whole process, so a value left here would change the alerts
    // of later tests.
    Defaults::shared().remove(QStringLiteral("PelvaneProDownloadURL"));

    // The image editor as the distribution packages it: found after the Flatpak's id.
    DesktopEntry editor;
    // Only the ID is set. The editor is looked up under several IDs, and this one matches after
    // the first has failed.
    editor.id = QStringLiteral("gimp");
    workspace.entries.insert(editor.id, editor);
    coordinator->openInImageEditor(QStringLiteral("/p/a.jpg"));
    ASSERT_EQ(workspace.launched.size(), 1u);
    EXPECT_EQ(workspace.launched[0].first, QStringLiteral("gimp"));
    EXPECT_EQ(workspace.launched[0].second, QStringList { QStringLiteral("/p/a.jpg") });
    // Still the three alerts from above: an installed editor is launched without a word.
    EXPECT_EQ(ui.alerts.size(), 3u);
}

TEST_F(EditsFixture, FindSimilarWithoutAnalysisSaysSo)
{
    // Without a findSimilar service there is no analysis to ask, and the alert appears within the
    // call.
    coordinator->findSimilar(QStringLiteral("/p/a.jpg"));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("This photo has not been analyzed yet"));

    // Answers inside the call. The alert for the outcome may still come on a later turn, so the
    // test waits for it below.
    services.findSimilar = [](const QString &, std::function<void(FindSimilarOutcome)> done) {
        done(FindSimilarOutcome::NothingFound);
    };
    // Not attached to the view: this command needs the services and the alerts, and no cells.
    coordinator = std::make_unique<Coordinator>(inputs({}, 0), services, levels);
    coordinator->findSimilar(QStringLiteral("/p/a.jpg"));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return ui.alerts.size() == 2; }));
    EXPECT_EQ(ui.alerts.back().messageText, QStringLiteral("No similar photos yet"));
}

TEST_F(EditsFixture, DevelopTargetsAreTheGridSelectionWhileTheGridLives)
{
    const QString folder = file(QStringLiteral("set"));
    QDir(dir.path()).mkdir(QStringLiteral("set"));
    for (const char *name : { "a.jpg", "b.jpg", "c.jpg" }) {
        QImage pixels(8, 8, QImage::Format_RGB32);
        pixels.fill(Qt::blue);
        ASSERT_TRUE(pixels.save(folder + QLatin1Char('/') + QLatin1String(name)));
    }
    FolderManager::shared().navigateTo(folder);
    ASSERT_TRUE(test::pumpMainQueueUntil([] { return FolderManager::shared().images().size() == 3; }));
    QList<BrowserItem> items;
    for (const ImageFile &listed : FolderManager::shared().images())
        items.append(BrowserItem::image(listed));
    coordinator->update(inputs(items, 1));
    // Index 2 is chosen first and index 0 added to it, the reverse of their order in the grid.
    view.selectIndex(2, false);
    view.toggleMultiSelectIndex(0);
    // The expected order is the grid's, 0 before 2, and not the order of the clicks.
    const QStringList expected { view.items()[0]->url, view.items()[2]->url };
    EXPECT_EQ(selectedDevelopTargets(), expected);

    // Once the grid is gone, the browser's current image is the target.
    SelectionManager::shared().selectImage(view.items()[1]->url);
    // The path is copied before the coordinator goes, so the comparison does not rely on what the
    // view still holds afterwards.
    const QString current = view.items()[1]->url;
    // The targets come from a live coordinator. Once it is gone the function must fall back and
    // not reach for it; the later reset in TearDown then finds a null pointer and does nothing.
    coordinator.reset();
    EXPECT_EQ(selectedDevelopTargets(), QStringList { current });
}

TEST_F(EditsFixture, DuplicateWithoutTargetsBeeps)
{
    // With no photo to duplicate there is no question and no error text, just the beep.
    coordinator->duplicateAsAlias({});
    EXPECT_EQ(ui.beeps, 1);
}

TEST_F(BridgeFixture, ByteBudgetComesFromSettings)
{
    // 64 shifted left by 20 is 64 × 1,048,576 = 67,108,864 bytes. It is stored before attach,
    // which is when the limit is set on the view's budget.
    Defaults::shared().setValue(Coordinator::byteBudgetKey(), qint64(64) << 20);
    // Declared before the view and the coordinator that use it, so it is destroyed after them.
    ThumbnailMemoryBudget budget;
    FQGridView other;
    other.setMemoryBudget(&budget);
    Coordinator second(inputs({}, 0), services, levels);
    second.attach(&other);
    EXPECT_EQ(budget.limit(), qint64(64) << 20);
    Defaults::shared().remove(Coordinator::byteBudgetKey());
}

} // namespace
} // namespace fq
