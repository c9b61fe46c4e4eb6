/*
 * Drives the tabbed inspector panel and its EXIF, XMP data and XMP operations views through their
 * public calls, then reads back texts, object names and model rows. Loaded results and log entries
 * reach the views on the main queue, so a test acts, pumps that queue until the expected state
 * appears, and then compares. The selected tab lives in the shared defaults, and log entries and
 * notifications go through shared objects as well, so tests clear the log before use and remove
 * the stored tag at their end.
 */
#include "ClearedLog.h"

#include "inspector/CacheLogView.h"

#include "inspector/EXIFView.h"
#include "inspector/XMPDataView.h"
#include "inspector/XMPOperationsLogger.h"
#include "inspector/XMPOperationsView.h"
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>
#include <QtWidgets/QListView>
#include <QtTest/QSignalSpy>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtGui/QKeySequence>

#include <atomic>
#include <thread>

namespace fq {
namespace {

// Gives the panel a plain InspectorTab as its cache tab, a fixed summary text and the placeholder
// search index. The fake carries an object name because the tests tell tabs apart by that name.
CacheLogTabs fakeTabs()
{
    CacheLogTabs tabs;
    tabs.cache = [](QWidget *parent) {
        auto *view = new InspectorTab(parent);
        view->setObjectName(QStringLiteral("FakeCacheTab"));
        return view;
    };
    tabs.cacheSummary = [] { return QStringLiteral("3 immagini · 1 kB · nessun limite"); };
    tabs.searchIndex = &makeSearchIndexPlaceholder;
    return tabs;
}

TEST(CacheLogViewTest, TabsStandInTheBarOrderWithTheirTags)
{
    QList<int> tags;
    for (const InspectorTabInfo &info : CacheLogView::tabInfos())
        tags.append(info.tag);
    // Position and tag are separate numbers: the third place, index 2, holds tag 4, which is the
    // Cloud tab checked next, while tag 2 stands fifth.
    EXPECT_EQ(tags, (QList<int> { 0, 1, 4, 5, 2, 3, 6 }));
    EXPECT_EQ(CacheLogView::tabInfos()[2].label, QStringLiteral("Cloud"));
}

// Tags run from 0 to 6, so 7 and -1 name no tab and must give the same view as tag 3. The panel is
// built anew for each case because what is under test is the choice it makes on construction.
TEST(CacheLogViewTest, StoredTagChoosesTheTabAndUnknownValuesShowXMPData)
{
    const struct {
        qint64 stored;
        const char *objectName;
    } cases[] = { { 7, "XMPDataView" }, { -1, "XMPDataView" }, { 3, "XMPDataView" }, { 1, "EXIFView" },
        { 2, "XMPOperationsView" }, { 0, "FakeCacheTab" }, { 6, "SearchIndexPlaceholder" } };
    for (const auto &c : cases) {
        Defaults::shared().setValue(CacheLogView::selectedTabKey, c.stored);
        CacheLogView panel(fakeTabs());
        ASSERT_TRUE(panel.tabView()) << c.stored;
        EXPECT_EQ(panel.tabView()->objectName(), QString::fromLatin1(c.objectName)) << c.stored;
    }
    Defaults::shared().remove(CacheLogView::selectedTabKey);
}

TEST(CacheLogViewTest, ChoosingATabStoresItAndBuildsAFreshView)
{
    Defaults::shared().setValue(CacheLogView::selectedTabKey, 1);
    CacheLogView panel(fakeTabs());
    // QPointer turns null when its widget is destroyed, and nothing is pumped between the click
    // and the check, so the old view has to be gone by the time the click returns.
    QPointer<QWidget> exif = panel.tabView();
    panel.findChild<QToolButton *>(QStringLiteral("InspectorTab:XMP Ops"))->click();
    EXPECT_EQ(Defaults::shared().integer(CacheLogView::selectedTabKey), 2);
    EXPECT_TRUE(exif.isNull()) << "the previous tab's view goes with its state";
    panel.selectTag(1);
    EXPECT_NE(panel.tabView(), nullptr);
    EXPECT_EQ(panel.tabView()->objectName(), QStringLiteral("EXIFView"));
    Defaults::shared().remove(CacheLogView::selectedTabKey);
}

TEST(CacheLogViewTest, AnnotationShowsTheSummaryAndTheOperationCount)
{
    Defaults::shared().setValue(CacheLogView::selectedTabKey, 0);
    test::clearedLog();
    CacheLogView panel(fakeTabs());
    panel.resize(600, 400);
    panel.show();
    EXPECT_EQ(panel.annotationText(), QStringLiteral("…"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return panel.annotationText() != QStringLiteral("…"); }));
    EXPECT_EQ(panel.annotationText(), QStringLiteral("3 immagini · 1 kB · nessun limite"));
    EXPECT_TRUE(panel.annotationShown());

    panel.selectTag(2);
    EXPECT_EQ(panel.annotationText(), QStringLiteral("0 ops"));
    XMPOperationsLogger::shared().log(QStringLiteral("SET_RATING"), QStringLiteral("a.jpg"), QString());
    EXPECT_EQ(panel.annotationText(), QStringLiteral("0 ops")) << "the entry arrives on the main queue";
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return panel.annotationText() == QStringLiteral("1 ops"); }));

    // A narrow panel drops the annotation first; the picker then scrolls.
    panel.resize(200, 400);
    EXPECT_FALSE(panel.annotationShown());
    panel.selectTag(5);
    EXPECT_TRUE(panel.annotationText().isEmpty());
    XMPOperationsLogger::shared().clear();
    Defaults::shared().remove(CacheLogView::selectedTabKey);
}

// The panel passes a selection to the tab on show and keeps it for tabs built later. The file need
// not exist, since the test reads back the path the view was given, not what was loaded from it.
TEST(CacheLogViewTest, SelectionReachesTheShownTab)
{
    Defaults::shared().setValue(CacheLogView::selectedTabKey, 1);
    CacheLogView panel(fakeTabs());
    panel.setSelectedImage(QStringLiteral("/nowhere/a.jpg"));
    auto *exif = qobject_cast<EXIFView *>(panel.tabView());
    ASSERT_TRUE(exif);
    EXPECT_EQ(exif->image(), QStringLiteral("/nowhere/a.jpg"));
    panel.selectTag(3);
    auto *xmp = qobject_cast<XMPDataView *>(panel.tabView());
    ASSERT_TRUE(xmp);
    EXPECT_EQ(xmp->image(), QStringLiteral("/nowhere/a.jpg")) << "a new tab starts on the current image";
    Defaults::shared().remove(CacheLogView::selectedTabKey);
}

// The loader must run off the main thread here: the first call blocks until the test sets the
// flag, and the test gets that far only if setImage returns at once.
TEST(EXIFViewTest, ASlowLoadOfAnEarlierImageIsDropped)
{
    // Atomic because the loader reads it while the test thread writes it, and declared before the
    // view because the loader holds a reference to it.
    std::atomic<bool> releaseFirst { false };
    EXIFView view(nullptr, [&](const QString &path) {
        if (path.endsWith(QStringLiteral("first.jpg")))
            test::waitForRelease(releaseFirst);
        return QVariantMap { { QStringLiteral("Source"), path } };
    });
    view.setImage(QStringLiteral("/p/first.jpg"));
    view.setImage(QStringLiteral("/p/second.jpg"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !view.properties().isEmpty(); }));
    releaseFirst = true;
    // Let the first load finish and reach the main queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The condition stays false, so the pump uses its full time; a late first result gets its
    // chance to overwrite the second.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(view.properties().value(QStringLiteral("Source")), QStringLiteral("/p/second.jpg"));

    view.setImage(std::nullopt);
    EXPECT_TRUE(view.properties().isEmpty());
}

TEST(EXIFViewTest, UnreadableFileShowsHeaderAndNoMetadata)
{
    EXIFView view;
    view.setImage(QStringLiteral("/nowhere/broken.jpg"));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(view.properties().isEmpty());
    EXPECT_NE(view.findChild<QLabel *>(QStringLiteral("EXIFNoMetadata")), nullptr);
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("EXIFPixelSize")), nullptr);
}

TEST(XMPOperationsViewTest, NewestFirstClearAndTimeText)
{
    const QDateTime time(QDate(2024, 1, 2), QTime(9, 5, 3, 7));
    EXPECT_EQ(XMPOperationsView::timeText(time), QStringLiteral("09:05:03.007"));

    XMPOperationsLogger &logger = test::clearedLog();
    XMPOperationsView view(logger);
    view.show();
    EXPECT_EQ(view.list()->model()->rowCount(), 0);
    // A child reports itself visible only when its window is shown, hence the show() above;
    // without it this check would pass for any log.
    EXPECT_FALSE(view.list()->isVisible()) << "an empty log shows its empty state";
    logger.log(QStringLiteral("SET_RATING"), QStringLiteral("old.jpg"), QString());
    logger.log(QStringLiteral("SET_LABEL"), QStringLiteral("new.jpg"), QStringLiteral("Label: Red"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.list()->model()->rowCount() == 2; }));
    EXPECT_TRUE(view.list()->isVisible());
    // In a row's lines, index 1 is the file name and index 2 the details; an entry logged with
    // empty details has no third line.
    EXPECT_EQ(view.rowLines(0).value(1), QStringLiteral("new.jpg")) << "the newest first";
    EXPECT_EQ(view.rowLines(0).value(2), QStringLiteral("Label: Red"));
    EXPECT_EQ(view.rowLines(1).size(), 2) << "an entry without details shows two lines";
    view.list()->selectAll();
    EXPECT_TRUE(view.selectedText().startsWith(QStringLiteral("SET_LABEL "))) << "rows can be copied";
    view.findChild<QPushButton *>(QStringLiteral("XMPOperationsClear"))->click();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return logger.operations().isEmpty(); }));
    EXPECT_EQ(view.list()->model()->rowCount(), 0);
}

// A preset applied to a thousand photos logs a thousand entries: the window takes them in one turn,
// the list follows row by row (no widget per entry), and a hidden tab follows nothing.
TEST(XMPOperationsViewTest, AThousandEntriesAreTakenTogetherAndTheHiddenTabCatchesUp)
{
    XMPOperationsLogger &logger = test::clearedLog();
    QWidget panel;
    auto *view = new XMPOperationsView(logger, &panel);
    panel.show();
    // The spies are attached after the first show, so anything the showing does to the model stays
    // out of their counts.
    QSignalSpy changed(&logger, &XMPOperationsLogger::operationsChanged);
    QSignalSpy inserted(view->list()->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(view->list()->model(), &QAbstractItemModel::modelReset);
    std::thread worker([&] {
        for (int index = 0; index < 1000; ++index)
            logger.log(QStringLiteral("APPLY_PRESET"), QStringLiteral("IMG_%1.NEF").arg(index), QStringLiteral("Warm"));
    });
    // Joining before pumping puts the whole batch in front of a single turn of the main queue;
    // otherwise the entries could arrive in several changes.
    worker.join();
    // The log keeps the newest 500, here numbers 500 to 999. The list turns them round, so row r
    // shows 999 - r: row 0 is IMG_999 and row 499 is IMG_500.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return logger.operations().size() == 500; }));
    EXPECT_EQ(changed.count(), 1) << "logged before the main queue took them: one change";
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0) << "the list is not rebuilt";
    EXPECT_EQ(view->list()->model()->rowCount(), 500);
    EXPECT_EQ(view->rowLines(0).value(1), QStringLiteral("IMG_999.NEF"));
    EXPECT_EQ(view->rowLines(499).value(1), QStringLiteral("IMG_500.NEF"));
    EXPECT_LT(view->findChildren<QLabel *>().size(), 10) << "rows are drawn, not made of widgets";

    // One more entry evicts the oldest from the bottom and shows on top.
    logger.log(QStringLiteral("SET_RATING"), QStringLiteral("top.jpg"), QString());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view->rowLines(0).value(1) == QStringLiteral("top.jpg"); }));
    EXPECT_EQ(view->list()->model()->rowCount(), 500);
    // With top.jpg in row 0, the presets move down one place and IMG_500 drops out, leaving 501 at
    // the bottom.
    EXPECT_EQ(view->rowLines(499).value(1), QStringLiteral("IMG_501.NEF"));

    panel.hide();
    inserted.clear();
    logger.log(QStringLiteral("SET_RATING"), QStringLiteral("unseen.jpg"), QString());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return logger.operations().last().fileName == QStringLiteral("unseen.jpg"); }));
    EXPECT_EQ(inserted.count(), 0) << "a hidden tab follows nothing";
    panel.show();
    // Nothing is pumped after show(), so the catching up must happen while the tab is being shown.
    EXPECT_EQ(view->rowLines(0).value(1), QStringLiteral("unseen.jpg")) << "shown again, it has caught up";
    logger.clear();
}

} // namespace
} // namespace fq

namespace fq {
namespace {

// The tab follows the shown photo's sidecar as other parts of the program change it: written by
// the editor (its levels invalidated), put back by undo, rated or reset.
TEST(XMPDataViewTest, ASidecarWrittenOrPutBackShowsWithoutSelectingThePhotoAgain)
{
    QTemporaryDir folder;
    const QString image = folder.filePath(QStringLiteral("IMG_1.jpg"));
    const QString sidecar = folder.filePath(QStringLiteral("IMG_1.xmp"));
    QFile(image).open(QIODevice::WriteOnly);
    XMPDataView view;
    view.setImage(image);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !view.snapshot().sidecarPath.isEmpty(); }));
    EXPECT_FALSE(view.snapshot().sidecarExists);

    for (const QLatin1StringView name : { notification::CacheInvalidated, notification::XMPMetadataReset }) {
        // Each pass flips the file and expects the view to follow: CacheInvalidated comes with the
        // sidecar being created, XMPMetadataReset with it being removed.
        const bool exists = !QFile::exists(sidecar);
        if (exists) {
            QFile out(sidecar);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
        } else {
            ASSERT_TRUE(QFile::remove(sidecar));
        }
        // Another photo's change is not this one's.
        NotificationCenter::defaultCenter().post(QString(name), nullptr,
            { { QString(userInfoKey::imageURL), folder.filePath(QStringLiteral("IMG_2.jpg")) } });
        test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
        // The file has already changed, but the view still holds the old state, since the posted
        // path was another photo's. The same notification with this image's path then makes it
        // read again.
        EXPECT_NE(view.snapshot().sidecarExists, exists) << name.data();
        NotificationCenter::defaultCenter().post(QString(name), nullptr, { { QString(userInfoKey::imageURL), image } });
        EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.snapshot().sidecarExists == exists; })) << name.data();
    }
}

// A sidecar's file name is shown as it is: its "&" is no keyboard mnemonic.
TEST(XMPDataViewTest, TheSidecarChipShowsAnAmpersandAsItIs)
{
    QTemporaryDir folder;
    const QString image = folder.filePath(QStringLiteral("Tom&Jerry.jpg"));
    QFile(image).open(QIODevice::WriteOnly);
    QFile sidecar(folder.filePath(QStringLiteral("Tom&Jerry.xmp")));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
    sidecar.close();
    XMPDataView view;
    view.setImage(image);
    QToolButton *chip = nullptr;
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        chip = view.findChild<QToolButton *>(QStringLiteral("XMPSidecarButton"));
        return chip != nullptr;
    }));
    // A single & would make Alt+J a shortcut and lose the sign on the button. The label therefore
    // has to read Tom&&Jerry.xmp, which turns back into the file name when the pairs are undone.
    EXPECT_TRUE(QKeySequence::mnemonic(chip->text()).isEmpty()) << chip->text().toStdString();
    EXPECT_EQ(QString(chip->text()).replace(QStringLiteral("&&"), QStringLiteral("&")), QStringLiteral("Tom&Jerry.xmp"));
}

} // namespace
} // namespace fq
