// The search field without a widget: typing debounced into one search, Return and Escape, focus
// requests with and without a text, stale answers dropped, and the help text.
#include "search/GridSearchField.h"
#include "search/SearchFieldView.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace fq {
namespace {

using namespace std::chrono_literals;

// The condition is never true, so the main queue runs for the full 20 ms. It serves where nothing
// is expected to happen and there is no event to wait for. This is real time: a ManualClock does
// not move during it.
void pumpBriefly()
{
    test::pumpMainQueueUntil([] { return false; }, 20ms);
}

// Plays both sides of the coordinator, the owner that is told of changes and the box that shows
// the text, and records what reaches them. The functions it hands out hold its address, so a probe
// must stay where it is and outlive its coordinator; the tests declare it first for that.
struct FieldProbe {
    QStringList changes;
    QList<bool> focus;
    QString boxText;
    // Set to false, it plays a field that is not on screen: the box then refuses the focus and
    // counts no selection.
    bool inWindow = true;
    int selections = 0;

    SearchFieldView::Callbacks callbacks()
    {
        return { [this](const QString &text) { changes.append(text); }, [this](bool f) { focus.append(f); } };
    }
    SearchFieldView::Box box()
    {
        // The first function tries to take the focus and select the text, and tells whether it
        // could; the second replaces the text shown.
        return { [this] {
                    if (inWindow)
                        ++selections;
                    return inWindow;
                },
            [this](const QString &text) { boxText = text; } };
    }
};

TEST(SearchFieldViewTest, TypingPausesIntoOneChangeAndReturnSearchesAtOnce)
{
    // Time passes for the coordinator only through advance(), so the length of the typing pause is
    // tested exactly, however slow the machine.
    ManualClock clock;
    FieldProbe probe;
    SearchFieldView::Coordinator coordinator(probe.callbacks(), probe.box());
    // Each letter starts the pause again. 800 ms go by in all without a change, because no gap
    // between letters is longer than 200 ms.
    for (const char *text : { "b", "be", "bea", "beac" }) {
        coordinator.textDidChange(QString::fromLatin1(text));
        clock.advance(200ms);
        // Work that has come due is delivered by the main queue. Without this pump the list would
        // be empty whatever the coordinator did, and the check after the loop would prove nothing.
        pumpBriefly();
    }
    EXPECT_TRUE(probe.changes.isEmpty());
    // Together with the 200 ms after the last letter this makes 250 ms, enough for the pause to
    // end. Only the latest text is reported; "b", "be" and "bea" never are.
    clock.advance(50ms);
    pumpBriefly();
    EXPECT_EQ(probe.changes, QStringList({ "beac" }));

    coordinator.textDidChange(QStringLiteral("beach"));
    // Return comes while the change for "beach" is still waiting. The second that follows would
    // let that change fire too, so a single "beach" shows that it was dropped.
    coordinator.searchAction(QStringLiteral("beach"));
    clock.advance(1s);
    pumpBriefly();
    EXPECT_EQ(probe.changes, QStringList({ "beac", "beach" })) << "Return cancels the pending change";
}

TEST(SearchFieldViewTest, EscapeEmptiesReportsFocusLostAndGivesTheGridItsFocus)
{
    ManualClock clock;
    FieldProbe probe;
    probe.boxText = QStringLiteral("dog");
    int restores = 0;
    // The observer writes to a local through a reference, and the notification center outlives the
    // test. It has to be removed before the end, or a later notification would write to a variable
    // that is gone.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        notification::RestoreGridFocus, nullptr, [&](const Notification &) { ++restores; });
    SearchFieldView::Coordinator coordinator(probe.callbacks(), probe.box());
    // Leaves a change waiting when Escape is pressed. After a full second the only report is the
    // empty text, so "dogs" was cancelled and not just overtaken.
    coordinator.textDidChange(QStringLiteral("dogs"));
    coordinator.cancelOperation();
    clock.advance(1s);
    pumpBriefly();
    EXPECT_EQ(probe.changes, QStringList({ "" }));
    EXPECT_EQ(probe.boxText, QString());
    EXPECT_EQ(probe.focus, QList<bool>({ false }));
    EXPECT_EQ(restores, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(SearchFieldViewTest, FocusRequestsSearchTheirTextAtOnce)
{
    FieldProbe probe;
    SearchFieldView::Coordinator coordinator(probe.callbacks(), probe.box());
    postFocusSearchField(QStringLiteral("beach"));
    // The request is handled on the main queue, so it takes effect only while this pumps.
    test::pumpMainQueueUntil([&] { return !probe.changes.isEmpty(); });
    EXPECT_EQ(probe.changes, QStringList({ "beach" }));
    EXPECT_EQ(probe.boxText, QStringLiteral("beach"));

    NotificationCenter::defaultCenter().post(notification::FocusSearchField);
    // The count runs on from the first request. Two requests have been posted and three selections
    // are waited for, so one request tries for the focus more than once.
    test::pumpMainQueueUntil([&] { return probe.selections >= 3; });
    EXPECT_EQ(probe.changes.size(), 1) << "without a text the field only takes the focus";

    probe.inWindow = false;
    // The box now answers that it could not take the focus, and the request must end there:
    // neither the search nor the text shown may follow it.
    postFocusSearchField(QStringLiteral("sea"));
    pumpBriefly();
    EXPECT_EQ(probe.changes.size(), 1) << "a hidden field does nothing";
    EXPECT_EQ(probe.boxText, QStringLiteral("beach"));
}

// Makes a result whose total agrees with its images, named /p/0.jpg, /p/1.jpg and so on; a count
// of 0 gives an empty one. The explanation is what the field's help text later shows as
// understood.
SearchResultSet resultOf(const QString &text, int count, QStringList explanation = {})
{
    SearchResultSet set;
    set.query.rawText = text;
    set.query.explanation = explanation;
    for (int i = 0; i < count; ++i)
        set.images.append(ImageFile::make(QStringLiteral("/p/%1.jpg").arg(i), {}, {}, std::nullopt));
    set.total = count;
    return set;
}

TEST(GridSearchFieldTest, OnlyTheNewestTextReachesTheGrid)
{
    // Atomic because the search runs away from the main thread: the hook sleeps until the test,
    // still pumping the main queue, sets this.
    std::atomic<bool> release { false };
    QStringList presented;
    int clears = 0;
    std::optional<SearchResultSet> shown;
    GridSearchField::Hooks hooks;
    hooks.run = [&](const QString &text) -> std::optional<SearchResultSet> {
        // The field is given "  slow " with spaces. They must be gone by the time the text arrives
        // here, or it would not match and nothing would be slow.
        if (text == QStringLiteral("slow")) {
            while (!release)
                std::this_thread::sleep_for(1ms);
        }
        // No result at all means that the text holds no search, which is not the same as a search
        // that found nothing: the field then clears the grid instead of presenting an empty set.
        if (text == QStringLiteral(",,"))
            return std::nullopt;
        return resultOf(text, 3, { QStringLiteral("text: ") + text });
    };
    hooks.presentSearch = [&](const SearchResultSet &set) {
        presented.append(set.query.rawText);
        shown = set;
    };
    hooks.clearSearch = [&] {
        ++clears;
        shown.reset();
    };
    // The field reads back through this what the grid shows. Its help text follows from it:
    // suggestions while nothing is shown, and the explanation once there is a result.
    hooks.searchResults = [&] { return shown; };
    GridSearchField field(hooks);
    int applied = 0;
    QObject::connect(&field, &GridSearchField::searchApplied, [&] { ++applied; });

    EXPECT_EQ(field.helpText(),
        QStringLiteral("Search (Ctrl+F). Try: with text, people, 3 stars, red, october 2019, portrait, raw, "
                       "iso 3200, f/1.4, 50mm, or part of a file name."));
    field.searchTextChanged(QStringLiteral("  slow "));
    field.searchTextChanged(QStringLiteral("fast"));
    // "fast" has to be applied before "slow" is let go, so that the older answer is certain to
    // come second and must be recognised as stale.
    test::pumpMainQueueUntil([&] { return applied == 1; });
    release = true;
    test::pumpMainQueueUntil([&] { return false; }, 200ms);
    EXPECT_EQ(presented, QStringList({ "fast" })) << "the slow answer came late and was dropped";
    EXPECT_EQ(field.helpText(), QStringLiteral("Search (Ctrl+F) — understood: text: fast"));

    field.searchTextChanged(QStringLiteral(",,"));
    // Clearing counts as applying too, so the signal comes for a text without a search as well.
    test::pumpMainQueueUntil([&] { return applied == 2; });
    EXPECT_EQ(clears, 1) << "a text with no search leaves the search";
    // No pumping here: a text that is empty once trimmed does not go through the search at all,
    // and the clear has happened when the call returns.
    field.searchTextChanged(QStringLiteral(" "));
    EXPECT_EQ(clears, 2) << "an empty field clears at once";

}

TEST(GridSearchFieldTest, ClearingTheFieldDuringASlowSearchKeepsTheGridUnfiltered)
{
    std::atomic<bool> started { false };
    std::atomic<bool> release { false };
    std::optional<SearchResultSet> shown;
    int clears = 0;
    GridSearchField::Hooks hooks;
    hooks.run = [&](const QString &text) -> std::optional<SearchResultSet> {
        started = true;
        // Should an assertion end the test early, release would never be set; the deadline still
        // lets the searching thread finish.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return resultOf(text, 3, { QStringLiteral("text: ") + text });
    };
    hooks.presentSearch = [&](const SearchResultSet &set) { shown = set; };
    hooks.clearSearch = [&] {
        ++clears;
        shown.reset();
    };
    hooks.searchResults = [&] { return shown; };
    GridSearchField field(hooks);
    int applied = 0;
    QObject::connect(&field, &GridSearchField::searchApplied, [&] { ++applied; });

    field.searchTextChanged(QStringLiteral("beach"));
    // Waits until the hook is really running. Clearing earlier might stop the search before it
    // began, and there would be no late answer to drop.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return started.load(); }));
    field.searchTextChanged(QString());
    // Both counts are read without pumping, so the clear and its signal come from within the call.
    // The count of applied stays at one after the late answer, which is therefore dropped without
    // a signal too.
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(applied, 1);
    release = true;
    // The late answer arrives on the main queue; give it the time to be dropped.
    test::pumpMainQueueUntil([] { return false; }, 300ms);
    EXPECT_FALSE(shown) << "the answer to the text cleared away filtered the grid";
    EXPECT_EQ(applied, 1);

    // Opening another folder during a slow search: its answer stays away from the new folder.
    started = false;
    // Both flags go back, so the second search blocks in its turn and can be waited for in the
    // same way.
    release = false;
    field.searchTextChanged(QStringLiteral("sunset"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return started.load(); }));
    // Drops the running search though no new text has replaced it; the last text is still
    // "sunset". What was shown has been empty since the clear, so anything found in it below could
    // come only from that answer.
    field.cancelPendingSearches();
    release = true;
    test::pumpMainQueueUntil([] { return false; }, 300ms);
    EXPECT_FALSE(shown) << "a late answer replaced the folder just opened";
}

TEST(GridSearchFieldTest, TheModelAsksOnlyWhenItCanHelp)
{
    using A = ModelSearchAvailability;
    // A query with plain terms has words the model might read better. One made of filters alone,
    // like a rating of at least 3, is already understood and is refused below.
    SearchQuery words;
    words.terms = { QStringLiteral("a") };
    SearchQuery filters;
    filters.minRating = 3;
    // Three words are enough and two are not. Words are counted, not spaces, so the double space
    // does no harm.
    EXPECT_TRUE(GridSearchField::shouldAskModel(QStringLiteral("a  b c"), words, A::available));
    EXPECT_FALSE(GridSearchField::shouldAskModel(QStringLiteral("a b c"), words, A::deviceNotEligible));
    EXPECT_FALSE(GridSearchField::shouldAskModel(QStringLiteral("a b"), words, A::available));
    // Three words again, but 403 characters in all, so here it is the length that refuses it.
    EXPECT_FALSE(GridSearchField::shouldAskModel(QString(399, u'a') + QStringLiteral(" b c"), words, A::available));
    EXPECT_FALSE(GridSearchField::shouldAskModel(QStringLiteral("a b c"), filters, A::available));
}

TEST(GridSearchFieldTest, TheModelsAnswerReplacesTheGrammarsWhenItFoundImages)
{
    QStringList presented;
    int modelImages = 12;
    GridSearchField::Hooks hooks;
    hooks.run = [](const QString &text) -> std::optional<SearchResultSet> {
        SearchResultSet set = resultOf(text, 7);
        // The terms matter: for a query without any the model is not asked, and only the first
        // answer would ever come.
        set.query.terms = { text };
        return set;
    };
    hooks.presentSearch = [&](const SearchResultSet &set) {
        presented.append(QStringLiteral("%1:%2").arg(set.query.interpretedByModel ? "model" : "grammar").arg(set.total));
    };
    hooks.modelAvailability = [] { return ModelSearchAvailability::available; };
    hooks.runWithModel = [&](const QString &text, const SearchQuery &) -> std::optional<SearchResultSet> {
        SearchResultSet set = resultOf(text, modelImages);
        set.query.interpretedByModel = true;
        return set;
    };
    GridSearchField field(hooks);
    // Three words, so the model is asked. The grammar's 7 images are presented first and the
    // model's 12 take their place afterwards.
    field.searchTextChanged(QStringLiteral("dogs on beaches"));
    test::pumpMainQueueUntil([&] { return presented.size() == 2; });
    EXPECT_EQ(presented, QStringList({ "grammar:7", "model:12" }));

    presented.clear();
    // Safe to change between the searches, since both answers to the first one have arrived. The
    // model now finds nothing for the next text, and the grammar's 7 images must stay.
    modelImages = 0;
    field.searchTextChanged(QStringLiteral("cats on roofs"));
    test::pumpMainQueueUntil([&] { return !presented.isEmpty(); });
    // The second answer should not come, so there is no event to wait for; this gives it 200 ms in
    // which it could.
    test::pumpMainQueueUntil([] { return false; }, 200ms);
    EXPECT_EQ(presented, QStringList({ "grammar:7" })) << "an empty model answer never replaces images";
}

TEST(GridSearchFieldTest, FocusIsRecordedAndRefreshesTagNames)
{
    int refreshes = 0;
    GridSearchField::Hooks hooks;
    // The only hook set. Taking and losing the focus must therefore work without the others.
    hooks.refreshTagNames = [&] { ++refreshes; };
    GridSearchField field(hooks);
    QList<bool> seen;
    QObject::connect(&field, &GridSearchField::focusedChanged, [&](bool f) { seen.append(f); });
    field.focusChanged(true);
    field.focusChanged(false);
    EXPECT_EQ(seen, QList<bool>({ true, false }));
    // Two changes of focus and one refresh: only taking the focus asks for the names, not losing
    // it.
    EXPECT_EQ(refreshes, 1);
}

TEST(GridSearchFieldTest, TheFocusPrewarmsAModelThatMayReadAndCan)
{
    // Atomic, as the prewarming may run on another thread than the one that reads the count.
    std::atomic_int prewarms { 0 };
    ModelSearchAvailability availability = ModelSearchAvailability::modelNotReady;
    GridSearchField::Hooks hooks;
    hooks.modelAvailability = [&] { return availability; };
    hooks.prewarmModel = [&] { ++prewarms; };
    GridSearchField field(hooks);
    // The focus is taken three times in this test: here the model is not ready, next it is
    // available with the setting off, and last both allow it. Only the third may prewarm.
    field.focusChanged(true);
    field.focusChanged(false);
    Defaults::shared().setValue(QStringLiteral("TWSearchModelInterpretation"), false);
    availability = ModelSearchAvailability::available;
    field.focusChanged(true);
    field.focusChanged(false);
    // Removes the setting instead of writing true, so the last round also shows that the
    // interpretation is on by default, and nothing is left behind in the shared settings.
    Defaults::shared().remove(QStringLiteral("TWSearchModelInterpretation"));
    field.focusChanged(true);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return prewarms > 0; }));
    // The wait above ends at the first prewarming. This leaves time for one that the two earlier
    // rounds might wrongly have queued, so that the count of one means something.
    test::pumpMainQueueUntil([] { return false; }, 100ms);
    EXPECT_EQ(prewarms, 1) << "only while the switch is on and the model available";
}

} // namespace
} // namespace fq
