// The search field, its indexing pill, the chips' flow and the search index tab, offscreen.
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/Symbols.h"
#include "search/GridSearchField.h"
#include "search/ModelFileChecks.h"
#include "search/OnDeviceModels.h"
#include "search/SearchIndex.h"
#include "search/SearchIndexer.h"
#include "support/FailedModelFiles.h"
#include "support/MainQueuePump.h"
#include "window/ChipFlow.h"
#include "window/SearchIndexInspectorView.h"
#include "window/SearchLineEdit.h"
#include "window/SearchStatusPill.h"
#include "window/VisionTagRow.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

// The condition never holds, so the pump ends only at its 20 ms limit. It gives queued work a
// chance to run where there is no state to wait for, as before checking that nothing happened.
void pumpBriefly()
{
    test::pumpMainQueueUntil([] { return false; }, 20ms);
}

// Joins a real field to a real pipeline whose hooks touch no index. Presented searches and
// clearings go into the one list, so a test can check their number and their order together.
struct FieldHarness {
    QStringList searched;
    // Members are destroyed in reverse order: the window goes first and takes its child field
    // along, then the pipeline the field points to, then the list the hooks append to. Keep the
    // declarations in this order.
    std::unique_ptr<GridSearchField> pipeline;
    QWidget window;
    SearchLineEdit *field = nullptr;

    FieldHarness()
    {
        GridSearchField::Hooks hooks;
        // Answers with a set that carries nothing but the text, which is all presentSearch needs
        // to record what was searched. The hooks capture this, so the harness must stay where it
        // was built.
        hooks.run = [this](const QString &text) -> std::optional<SearchResultSet> {
            SearchResultSet set;
            set.query.rawText = text;
            return set;
        };
        hooks.presentSearch = [this](const SearchResultSet &set) { searched.append(set.query.rawText); };
        // A clearing counts as an entry too, so waitForSearches can wait for it like for a search.
        hooks.clearSearch = [this] { searched.append(QStringLiteral("(cleared)")); };
        pipeline = std::make_unique<GridSearchField>(hooks);
        field = new SearchLineEdit(&window);
        field->setPipeline(pipeline.get());
        window.show();
        window.activateWindow();
        // A widget gets the keyboard focus only while its window is the active one, so showing and
        // activating come before setFocus.
        QApplication::setActiveWindow(&window);
        field->setFocus();
        pumpBriefly();
    }
    // The count is the total since the harness was built, not the number of new entries. The
    // second pump leaves time for a surplus search to arrive, so that the comparison after it
    // would notice one.
    void waitForSearches(int count)
    {
        test::pumpMainQueueUntil([&] { return searched.size() >= count; });
        pumpBriefly();
    }
};

TEST(SearchLineEditTest, FourKeysGiveOneSearchAQuarterSecondAfterTheLast)
{
    // Time moves only by advance(), which makes the quarter second exact whatever the speed of the
    // machine.
    ManualClock clock;
    FieldHarness h;
    // The keys fall at 0, 200, 400 and 600 ms and the loop ends at 800. No gap reaches 250 ms, so
    // nothing may have run yet; if a key did not restart the wait, the first search would have
    // come at 250.
    for (const char *key : { "b", "e", "a", "c" }) {
        QTest::keyClicks(h.field, QString::fromLatin1(key));
        clock.advance(200ms);
        pumpBriefly();
    }
    EXPECT_TRUE(h.searched.isEmpty());
    // 200 ms have passed since the last key, and these 50 complete the 250.
    clock.advance(50ms);
    h.waitForSearches(1);
    EXPECT_EQ(h.searched, QStringList({ "beac" }));

    // The key starts another wait, and Return searches without it. Advancing by a whole second
    // goes well past that wait, so a search left pending would show up as a second "beach".
    QTest::keyClicks(h.field, QStringLiteral("h"));
    QTest::keyClick(h.field, Qt::Key_Return);
    clock.advance(1s);
    h.waitForSearches(2);
    EXPECT_EQ(h.searched, QStringList({ "beac", "beach" })) << "Return searches once, at once";

    int restores = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        notification::RestoreGridFocus, nullptr, [&](const Notification &) { ++restores; });
    // Qt sends ShortcutOverride to the focused widget before it looks for a matching shortcut;
    // accepting it has the key delivered to the widget as an ordinary key press.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(h.field, &override);
    EXPECT_TRUE(override.isAccepted()) << "Escape is the field's before any shortcut's";
    // One Escape has three effects: the third entry in the list, an empty field and a single
    // request to give the focus back to the grid.
    QTest::keyClick(h.field, Qt::Key_Escape);
    h.waitForSearches(3);
    EXPECT_EQ(h.searched.last(), QStringLiteral("(cleared)"));
    EXPECT_TRUE(h.field->text().isEmpty());
    EXPECT_EQ(restores, 1);
    // The callback writes to a local variable, so it must be gone before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(SearchLineEditTest, WidensWhileFocusedAndTakesRequestsWithAText)
{
    FieldHarness h;
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return h.pipeline->isFocused(); }));
    // The width is reached over time. The result of the wait is ignored because the comparison
    // below reports the actual width if the wait runs out.
    test::pumpMainQueueUntil([&] { return h.field->width() == SearchLineEdit::wideWidth; });
    EXPECT_EQ(h.field->width(), SearchLineEdit::wideWidth);
    // A request with a text fills the field, searches for it and leaves it selected, so that the
    // next key typed replaces it.
    postFocusSearchField(QStringLiteral("sea"));
    h.waitForSearches(1);
    EXPECT_EQ(h.field->text(), QStringLiteral("sea"));
    EXPECT_EQ(h.field->selectedText(), QStringLiteral("sea"));
    h.field->clearFocus();
    test::pumpMainQueueUntil([&] { return h.field->width() == SearchLineEdit::narrowWidth; });
    EXPECT_EQ(h.field->width(), SearchLineEdit::narrowWidth);
}

TEST(SearchStatusPillTest, PhasesFollowTheProgress)
{
    SearchIndexer::Progress p;
    EXPECT_FALSE(SearchPillState::of(p, false).visible) << "nothing indexed yet";
    // The values are positional and must follow the order of the struct's fields. Here 120 of 500
    // files are indexed and none analysed, and the pill reports the indexing pass.
    p = { 500, 500, 120, 0, false, true, true };
    SearchPillState state = SearchPillState::of(p, false);
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(state.symbol, QStringLiteral("magnifyingglass.circle"));
    EXPECT_EQ(state.text, QStringLiteral("indexed 120/500"));
    // Indexing stands at 500 of 500, so the pill moves on to the analysis count of 40.
    p = { 500, 500, 500, 40, true, true, true };
    state = SearchPillState::of(p, false);
    EXPECT_EQ(state.symbol, QStringLiteral("eye.circle"));
    EXPECT_EQ(state.text, QStringLiteral("analyzed 40/500"));
    EXPECT_TRUE(state.toolTip.contains(QStringLiteral("no image classifier")));
    // The same progress with the second argument true: only the remark about the classifier must
    // go.
    EXPECT_FALSE(SearchPillState::of(p, true).toolTip.contains(QStringLiteral("no image classifier")));
    p = { 500, 500, 500, 500, false, true, false };
    EXPECT_FALSE(SearchPillState::of(p, false).visible) << "both passes done and the indexer resting";
    // Nothing else changes from the state above, so the running flag alone decides between a
    // hidden pill and the plain magnifier.
    p.isRunning = true;
    EXPECT_EQ(SearchPillState::of(p, false).symbol, QStringLiteral("magnifyingglass"));
}

TEST(ChipFlowTest, RowsWrapAndAWideChipStandsAlone)
{
    QSize total;
    // Two chips need 40 + 5 + 40 = 85 of the 100 pixels; a third would need 130 and wraps. A row
    // is as high as its tallest chip, so the second starts at 24 + 5 = 29. The chip of 200 keeps
    // its width in a row of its own at 54, and the last one follows at 79, which makes the height
    // 99. The total width stays at the 100 offered, not 200.
    const QList<QRect> frames = ChipFlow::arrange({ { 40, 20 }, { 40, 24 }, { 40, 20 }, { 200, 20 }, { 10, 20 } }, 100, 5, &total);
    EXPECT_EQ(frames, QList<QRect>({ QRect(0, 0, 40, 20), QRect(45, 0, 40, 24), QRect(0, 29, 40, 20),
                          QRect(0, 54, 200, 20), QRect(0, 79, 10, 20) }));
    EXPECT_EQ(total, QSize(100, 99));

    QWidget host;
    auto *flow = new ChipFlow(5, &host);
    for (int i = 0; i < 3; ++i) {
        auto *chip = new QWidget;
        chip->setFixedSize(40, 20);
        flow->addWidget(chip);
    }
    // At 100 the three chips take two rows, 20 + 5 + 20 = 45; at 200 they need 130 and fit in one.
    EXPECT_EQ(flow->heightForWidth(100), 45);
    EXPECT_EQ(flow->heightForWidth(200), 20);
}

TEST(SearchIndexInspectorViewTest, ShowsTheSelectedPhotosRowAndCopiesItsReport)
{
    // Declared before the index, so the database object is destroyed before its folder is removed.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Trip"));
    QDir().mkpath(folder);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString photo = folder + QStringLiteral("/IMG_2041 (copy).jpg");
    image.save(photo);
    SearchIndex index(dir.filePath(QStringLiteral("search.sqlite")));
    // The file gets its row but no analysis results, which is why the tab reports it as queued.
    index.upsertFiles({ { photo, folder, 1, 0 } });

    FolderManager::shared().navigateTo(folder);
    // The folder is scanned in the background, so the photo can be selected only once the list is
    // filled.
    test::pumpMainQueueUntil([] { return !FolderManager::shared().isScanning() && !FolderManager::shared().images().isEmpty(); });
    SelectionManager::shared().selectImage(photo);

    SearchIndexInspectorView view({ SelectionManager::shared(), index, SearchIndexer::shared(), {}, {}, {}, {} });
    view.resize(360, 900);
    view.show();
    // The snapshot loads asynchronously too; the texts are read only when it is there and no load
    // is under way.
    test::pumpMainQueueUntil([&] { return view.snapshot().has_value() && !view.isLoading(); });
    ASSERT_TRUE(view.snapshot());
    EXPECT_TRUE(view.snapshot()->row);
    const QStringList texts = view.shownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Queued")));
    EXPECT_TRUE(texts.contains(QStringLiteral("IMG_2041 (copy).jpg")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Reindex This File")));
    // contains() on a string list compares whole entries, so "copy" has to be a text of its own
    // and not just part of the file name.
    EXPECT_TRUE(texts.contains(QStringLiteral("copy")));
    // No classifier installed: the analysis line says where one goes.
    EXPECT_TRUE(std::any_of(texts.cbegin(), texts.cend(), [](const QString &text) {
        return text.contains(QDir::toNativeSeparators(onDeviceModelsFolder())) && text.contains(QStringLiteral("labels.txt"));
    }));
    const QString report = view.debugReport();
    EXPECT_TRUE(report.startsWith(QStringLiteral("Fenquill — search index debug\nselected: ") + photo));
    EXPECT_TRUE(report.contains(QStringLiteral("state: Queued")));

    // Without a selection the snapshot must be dropped, not kept from the last photo, and the hint
    // takes its place.
    SelectionManager::shared().selectImage(std::nullopt);
    pumpBriefly();
    EXPECT_FALSE(view.snapshot());
    EXPECT_TRUE(view.shownTexts().contains(QStringLiteral("Select an image to see what the search index knows about it")));
}

// One photo in a folder of its own, indexed with the analysis results given, open in the browser
// and selected; then the search index tab over it, once its snapshot has loaded.
struct InspectedPhoto {
    // The order of these members matters: the view refers to the index and the index keeps its
    // file in the directory, so they are destroyed as view, index, directory.
    QTemporaryDir dir;
    QString photo;
    std::unique_ptr<SearchIndex> index;
    std::unique_ptr<SearchIndexInspectorView> view;

    InspectedPhoto(const QString &folderName, const QString &fileName, const SearchVisionRecord &record)
    {
        const QString folder = dir.filePath(folderName);
        QDir().mkpath(folder);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        photo = folder + u'/' + fileName;
        image.save(photo);
        index = std::make_unique<SearchIndex>(dir.filePath(QStringLiteral("search.sqlite")));
        index->upsertFiles({ { photo, folder, 1, 0 } });
        index->writeVisionResults({ { photo, record } }, kSearchVisionVersion);
        FolderManager::shared().navigateTo(folder);
        // The folder manager is shared by all tests and may still hold the images of an earlier
        // one. Comparing the first path makes sure that the list belongs to this folder.
        test::pumpMainQueueUntil([this] {
            const auto &images = FolderManager::shared().images();
            return !FolderManager::shared().isScanning() && !images.isEmpty() && images.first().url == photo;
        });
        SelectionManager::shared().selectImage(photo);
    }
    // Kept apart from the constructor so that a test can still change the index before the tab
    // loads it. The reference returned is valid until the next call or the end of the fixture.
    SearchIndexInspectorView &show(int width)
    {
        view = std::make_unique<SearchIndexInspectorView>(
            SearchIndexInspectorView::Services { SelectionManager::shared(), *index, SearchIndexer::shared(), {}, {}, {}, {} });
        view->resize(width, 900);
        view->show();
        EXPECT_TRUE(test::pumpMainQueueUntil([this] { return view->snapshot().has_value() && !view->isLoading(); }));
        pumpBriefly();
        return *view;
    }
};

// A classifier and a language model that took their reader down in an earlier run: the tab names
// both with the reason, and nothing opens them.
TEST(SearchIndexInspectorViewTest, ModelFilesThatFailedBeforeAreNamedWithTheirReason)
{
    const test::FailedModelFiles failed;
    // Read before the tab exists; the same number at the end shows that displaying the reasons
    // started no check of a model file.
    const int runs = ModelFileChecks::shared().runs();
    InspectedPhoto inspected(QStringLiteral("Trip"), QStringLiteral("beach.jpg"), {});
    const QStringList texts = inspected.show(360).shownTexts();
    for (const char *reason : { test::FailedModelFiles::kClassifierReason, test::FailedModelFiles::kModelReason }) {
        EXPECT_TRUE(std::any_of(texts.cbegin(), texts.cend(), [&](const QString &text) { return text.contains(QString::fromUtf8(reason)); }))
            << reason << "\n" << texts.join(u'\n').toStdString();
    }
    EXPECT_EQ(ModelFileChecks::shared().runs(), runs);
}

TEST(SearchIndexInspectorViewTest, CardsFitThePanelShowAmpersandsAndStayWhileNothingChanges)
{
    SearchVisionRecord record;
    record.tags = { { QStringLiteral("black & white"), 0.9 } };
    record.ocrText = QStringLiteral("R&D");
    // Long names, the file's without a space to break at, press against the narrow panel, and both
    // contain an ampersand.
    InspectedPhoto inspected(QStringLiteral("Rock & Roll Tour 2024 with a rather long folder name"),
        QStringLiteral("Rock&Roll_backstage_with_the_whole_band_and_crew_0001.jpg"), record);
    const QString &photo = inspected.photo;
    SearchIndexInspectorView &view = inspected.show(250); // the narrowest the panel gets

    // Every state symbol and pass symbol has a drawing: none falls back to a dot.
    using namespace inspection;
    for (const RowState state : { RowState::loading, RowState::notIndexed, RowState::queued, RowState::indexed,
             RowState::stale, RowState::unavailable, RowState::fileMissing, RowState::error })
        EXPECT_TRUE(Symbols::has(symbol(state))) << symbol(state).toStdString();
    for (const char *name : { "clock", "moon.zzz", "circle.dotted", "checkmark.circle.fill", "eye", "magnifyingglass", "ladybug" })
        EXPECT_TRUE(Symbols::has(QString::fromLatin1(name))) << name;

    // "&" in a tag or a word is shown as typed, never taken as a keyboard mnemonic.
    EXPECT_TRUE(view.shownTexts().contains(QStringLiteral("black & white")));
    EXPECT_TRUE(view.shownTexts().contains(QStringLiteral("0.90")));
    // A button takes a single "&" as the mark of a mnemonic, while "&&" is drawn as one ampersand.
    // mnemonic() is empty for the doubled form, so this finds a text that was not escaped.
    for (const QAbstractButton *button : view.findChildren<QAbstractButton *>())
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();

    // No card is wider than the panel.
    const auto *scroll = view.findChild<QScrollArea *>();
    ASSERT_TRUE(scroll && scroll->widget());
    // Collected only for the failure message. The check itself compares the content's width with
    // the viewport's; a child whose minimum exceeds the viewport is the likely cause of an
    // overflow, so its class and text are listed.
    QStringList wide;
    for (const QWidget *child : scroll->widget()->findChildren<QWidget *>()) {
        if (child->minimumSizeHint().width() > scroll->viewport()->width())
        {
            QString text;
            if (const auto *label = qobject_cast<const QLabel *>(child))
                text = label->text();
            else if (const auto *button = qobject_cast<const QAbstractButton *>(child))
                text = button->text();
            wide.append(QString::fromLatin1(child->metaObject()->className()) + u' ' + text);
        }
    }
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << wide.join(u',').toStdString();

    // The indexer's progress reloads the tab; what it shows is unchanged, so the cards and the
    // text selected in them stay.
    QLabel *path = nullptr;
    for (QLabel *label : scroll->widget()->findChildren<QLabel *>()) {
        if (label->text() == photo)
            path = label;
    }
    ASSERT_TRUE(path);
    // A selection lives in the label itself and would be lost if the label were replaced or given
    // new text.
    path->setSelection(0, 5);
    const int rebuilds = view.rebuildCount();
    for (int i = 0; i < 3; ++i) {
        // Each reload gets the full 400 ms, enough to load and to rebuild the cards if it were
        // going to.
        view.reload(false);
        test::pumpMainQueueUntil([] { return false; }, 400ms);
    }
    EXPECT_EQ(view.rebuildCount(), rebuilds);
    EXPECT_EQ(path->selectedText(), photo.left(5));
}

// Each recognised tag shows its label, a bar as long as its confidence (never shorter than 2
// pixels), the value with two decimals, and the sidecar mark once it was written as a keyword; a
// click on the row searches for the label.
TEST(SearchIndexInspectorViewTest, TagRowsDrawTheirConfidenceAndTheSidecarMark)
{
    // No confidence still gives 2 pixels, and 1.3 is held at the full 100. On a track of 1 pixel
    // the minimum yields, so the track's width is the stronger limit.
    EXPECT_EQ(confidenceFillWidth(100, 0), 2);
    EXPECT_EQ(confidenceFillWidth(100, 0.5), 50);
    EXPECT_EQ(confidenceFillWidth(100, 1), 100);
    EXPECT_EQ(confidenceFillWidth(100, 1.3), 100);
    EXPECT_EQ(confidenceFillWidth(1, 0), 1) << "the fill never leaves its track";

    SearchVisionRecord record;
    record.tags = { { QStringLiteral("beach"), 1.0 }, { QStringLiteral("sky"), 0.5 }, { QStringLiteral("dog"), 0.0 } };
    InspectedPhoto inspected(QStringLiteral("Tags"), QStringLiteral("beach.jpg"), record);
    // Marked before show(), so the snapshot the tab loads already contains it. Only "sky" is
    // marked, which leaves a row without the mark on either side.
    inspected.index->markTagExported({ { inspected.photo, { QStringLiteral("sky") } } }, QDateTime::currentDateTimeUtc());
    SearchIndexInspectorView &view = inspected.show(320);

    const QList<VisionTagRow *> rows = view.findChildren<VisionTagRow *>();
    // The rows are matched by position below, so they must come in the order of the record; the
    // assertion also keeps the indexing in range.
    ASSERT_EQ(rows.size(), 3);
    const struct {
        const char *label;
        const char *value;
        bool marked;
    } expected[] = { { "beach", "1.00", false }, { "sky", "0.50", true }, { "dog", "0.00", false } };
    // -1 means that no bar has been measured yet. Each later bar is compared with the one before,
    // so the mark in the "sky" row must not make its bar narrower.
    int barWidth = -1;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].label);
        VisionTagRow *row = rows[i];
        EXPECT_EQ(row->label(), QString::fromLatin1(expected[i].label));
        EXPECT_EQ(row->valueText(), QString::fromLatin1(expected[i].value));
        EXPECT_EQ(row->toolTip(), QStringLiteral("Search \u201C%1\u201D").arg(row->label()));
        EXPECT_EQ(row->sidecarMark() != nullptr, expected[i].marked);
        if (row->sidecarMark())
            EXPECT_EQ(row->sidecarMark()->toolTip(), QStringLiteral("Already written into the XMP sidecar"));
        // The bars take what the fixed columns leave, the same for every row.
        EXPECT_GT(row->bar()->width(), 20);
        if (barWidth >= 0)
            EXPECT_EQ(row->bar()->width(), barWidth);
        barWidth = row->bar()->width();
    }

    // The fill is drawn in the accent colour over the track: full, half and its 2-pixel minimum.
    const QColor accent = view.palette().color(QPalette::Highlight);
    // Counts the columns on the bar's middle line that have the accent's hue. The hue is compared
    // instead of the colour because the translucent fill mixes with what lies beneath. The count
    // is in image pixels and matches widget widths at a device pixel ratio of 1.
    const auto filledColumns = [&accent](QWidget *bar) {
        const QImage pixels = bar->grab().toImage();
        int filled = 0;
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor pixel = pixels.pixelColor(x, pixels.height() / 2);
            // Accent at 55 % over the card: well apart from the track's faint white.
            if (std::abs(pixel.hueF() - accent.hueF()) < 0.05 && pixel.saturationF() > 0.2)
                ++filled;
        }
        return filled;
    };
    EXPECT_NEAR(filledColumns(rows[0]->bar()), barWidth, 2);
    EXPECT_NEAR(filledColumns(rows[1]->bar()), barWidth / 2, 2);
    // With a tolerance of 1 an empty bar, counting 0, still fails.
    EXPECT_NEAR(filledColumns(rows[2]->bar()), 2, 1);

    QString searched;
    // The click is observed through the notification it posts, so no search field is needed here.
    const auto token = NotificationCenter::defaultCenter().addObserver(QString(notification::FocusSearchField), nullptr,
        [&](const Notification &note) { searched = note.userInfo.value(QString(userInfoKey::text)).toString(); });
    QTest::mouseClick(rows[1], Qt::LeftButton, Qt::NoModifier, rows[1]->rect().center());
    test::pumpMainQueueUntil([&] { return !searched.isEmpty(); });
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(searched, QStringLiteral("sky"));
}

} // namespace
} // namespace fq
