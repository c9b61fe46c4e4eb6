// Accessibility: identifiers, kinds and codes of the items, the reveal rule, slider steps, check
// rows, the profile list's rows, the Qt tree under the offscreen platform, and the wide footer
// button that saves an sRGB TIFF instead of cancelling.
#include "EditorTestSupport.h"

#include "editor/FQRawEditWidget.h"
#include "editor/RawEditAccessible.h"
#include "support/MainQueuePump.h"

#include <QtGui/QAccessible>

#include <gtest/gtest.h>

namespace fq {
namespace {

using K = FQRawAXItemKind;

// A host that offers a primary action. Its only purpose here is to make the wide "footer.srgb"
// button exist: the first test has no host and expects that item to be missing.
struct PrimaryActionHost : FQCameraRawHost {
    std::optional<QString> editViewPrimaryActionTitle(FQRawEditView &) override
    {
        return QStringLiteral("Export");
    }
};

// Returns a pointer into the given vector, or null when no item has the identifier. With a
// temporary from axItems() the pointer is good only until the end of that full expression, so keep
// the vector or copy the item.
const FQRawAXItem *find(const std::vector<FQRawAXItem> &items, const QString &identifier)
{
    for (const FQRawAXItem &item : items)
        if (item.identifier == identifier)
            return &item;
    return nullptr;
}

// A decoded view in a low, 700-point window, with a counter for Cancel. The callback captures
// this, so the fixture must not be copied or moved once built.
struct AXFixture : test::ViewFixture {
    int cancels = 0;
    AXFixture()
    {
        // The height is set before the view is made, so the first layout already has the panel
        // that needs scrolling.
        port.h = 700;
        makeDecoded();
        view->callbacks.onCancel = [this] { ++cancels; };
    }
};

TEST(RawEditAccessibilityTest, ItemsIdentifiersKindsAndCodes)
{
    AXFixture f;
    const std::vector<FQRawAXItem> items = f.view->axItems();
    // The codes are the numbers axPerformCode() takes, and the tests below press 4 and 9 directly.
    // The preview and the sliders carry 0; sliders are changed through axSetSlider() instead.
    struct Case {
        const char *identifier;
        K kind;
        int code;
    } cases[] = { { "preview", K::Preview, 0 }, { "tool.pan", K::Tool, 25 },
        { "tool.straighten", K::Tool, 28 }, { "header.preset", K::PopUp, 20 },
        { "slider.Exposure", K::Slider, 0 }, { "colorGrading.open", K::Button, 21 },
        { "hslCurves.power", K::PowerToggle, 24 }, { "denoise", K::CheckRow, 31 },
        { "lut.domain", K::Stepper, 13 }, { "ofx.gear", K::Button, 16 },
        { "profile", K::PopUp, 4 }, { "reset", K::Button, 1 },
        { "footer.saveHDR", K::Button, 6 }, { "footer.cancel", K::Button, 30 } };
    for (const Case &c : cases) {
        const FQRawAXItem *item = find(items, QString::fromLatin1(c.identifier));
        // ASSERT leaves the test on a missing item, so the dereferences below never see null.
        ASSERT_TRUE(item) << c.identifier;
        EXPECT_EQ(item->kind, c.kind) << c.identifier;
        EXPECT_EQ(item->code, c.code) << c.identifier;
    }
    EXPECT_FALSE(find(items, QStringLiteral("slider.Saturation")));
    EXPECT_FALSE(find(items, QStringLiteral("footer.srgb"))); // no primary action
    // Profile rows are items only while the list is open; ChecksAndProfileRows opens it and finds
    // them.
    EXPECT_FALSE(find(items, QStringLiteral("profile.row.0")));
    EXPECT_EQ(find(items, QStringLiteral("slider.Exposure"))->value, QStringLiteral("0.00"));
    EXPECT_EQ(find(items, QStringLiteral("tool.pan"))->on, true);
    EXPECT_EQ(find(items, QStringLiteral("preview"))->label, QStringLiteral("a.dng"));
    EXPECT_FALSE(find(items, QStringLiteral("ofx.params"))->enabled);
}

TEST(RawEditAccessibilityTest, SlidersRevealThemselvesAndStep)
{
    AXFixture f;
    // 700 points tall: the panel body is taller than its viewport.
    FQRawAXItem grain = *find(f.view->axItems(), QStringLiteral("slider.Grain"));
    // Both items are copied out of the temporary list. The copy also serves as the "before" state
    // that axRefreshItem() updates in place further down.
    FQRawAXItem profile = *find(f.view->axItems(), QStringLiteral("profile"));
    // An item scrolled out of the panel's viewport is still listed, but with an empty visible
    // rectangle. Grain is in view at the start and the profile row is not, so the reveal below has
    // something to do.
    EXPECT_TRUE(profile.visibleRect.isEmpty());
    EXPECT_FALSE(grain.visibleRect.isEmpty());
    f.view->axPerformCode(4); // opening the profile list reveals its row first
    ASSERT_TRUE(f.view->axRefreshItem(profile));
    EXPECT_FALSE(profile.visibleRect.isEmpty());
    // The panel scrolls just far enough to put the row's bottom edge 8 points above the bottom of
    // the viewport.
    EXPECT_FLOAT_EQ(profile.rect.bottom, f.view->currentLayout().panelViewport.bottom - 8);
    EXPECT_TRUE(f.view->profiles().open);
    // The value is clamped, not rounded.
    f.view->axSetSlider(0, 0.05);
    // The second step starts from the value read back, so 0.05 + 0.05 must give 0.1. A setter that
    // snapped to a coarser grid would lose or gain part of a step here.
    f.view->axSetSlider(0, f.view->axSliderValue(0) + 0.05);
    EXPECT_NEAR(f.view->axSliderValue(0), 0.1, 1e-6);
    // Slider 0 ends at 5, so 99 is cut down to that.
    f.view->axSetSlider(0, 99);
    EXPECT_FLOAT_EQ(f.view->axSliderValue(0), 5);
    // NaN does not reach the stored value: it lands on the slider's lower end, −100. Only sliders
    // 0 and 3 are set in this test, so the "slider.Contrast" change expected below comes from this
    // call.
    f.view->axSetSlider(3, std::nan(""));
    EXPECT_FLOAT_EQ(f.view->axSliderValue(3), -100);
    EXPECT_TRUE(f.port.valueChanges.contains(QStringLiteral("slider.Contrast")));
    // No expectation follows; the test only needs a call with this index to return normally.
    f.view->axSetSlider(42, 1);
}

TEST(RawEditAccessibilityTest, ChecksAndProfileRows)
{
    AXFixture f;
    // Names and paths are parallel lists, one entry for each row. A row's code is 100 plus its
    // index, so row 1 is pressed with 101.
    f.view->setColorProfileNames({ QStringLiteral("sRGB (default)"), QStringLiteral("Other") },
        { QString(), QString() });
    f.view->axPerformCode(9);
    EXPECT_TRUE(f.view->values().printSimulation);
    f.view->axPerformCode(4);
    std::vector<FQRawAXItem> items = f.view->axItems();
    ASSERT_TRUE(find(items, QStringLiteral("profile.row.1")));
    EXPECT_EQ(find(items, QStringLiteral("profile.row.1"))->code, 101);
    EXPECT_EQ(find(items, QStringLiteral("profile.row.0"))->kind, K::ProfileRow);
    // Picking a row does two things: it selects the profile and closes the list. The rows then
    // vanish from a newly fetched item list, while the vector fetched above stays as it was.
    f.view->axPerformCode(101);
    EXPECT_FALSE(f.view->profiles().open);
    EXPECT_EQ(f.view->profiles().index(), 1);
    EXPECT_FALSE(find(f.view->axItems(), QStringLiteral("profile.row.1")));
    // A tool pressed through accessibility arms it.
    f.view->axPerformCode(27);
    EXPECT_EQ(f.view->activeToolID(), QStringLiteral("crop"));
}

// The wide footer button saves an sRGB TIFF: pressing it through accessibility (or the pointer)
// starts an export in mode 1 and never performs Cancel.
TEST(RawEditAccessibilityTest, SaveTIFFsRGBSavesInsteadOfCancelling)
{
    AXFixture f;
    auto host = std::make_shared<PrimaryActionHost>();
    // The host has to be set before the items are fetched, because the sRGB button is listed only
    // with a primary action.
    f.view->setHost(host);
    const FQRawAXItem *srgb = nullptr;
    // The vector is kept in a local because srgb points into it until the press below.
    const std::vector<FQRawAXItem> items = f.view->axItems();
    srgb = find(items, QStringLiteral("footer.srgb"));
    ASSERT_TRUE(srgb);
    EXPECT_EQ(srgb->code, FQRawEditView::kButtonSaveTIFFsRGB);
    EXPECT_EQ(srgb->label, QStringLiteral("Save TIFF sRGB"));
    f.view->axPerformCode(srgb->code);
    EXPECT_EQ(f.cancels, 0);
    // The press only starts the export, so the view is still saving when the call returns.
    EXPECT_TRUE(f.view->isSaving());
    EXPECT_TRUE(f.view->lastExportDestination().endsWith(QStringLiteral("/a_dev.tif")));
    // The export finishes through the main queue. Waiting for it here keeps the fixture alive
    // until the save is over.
    ASSERT_TRUE(test::pumpMainQueueUntil([&f] { return !f.view->isSaving(); }));
}

TEST(RawEditAccessibilityTest, QtTreeRolesNamesAndActions)
{
    auto sources = std::make_shared<test::FakeSources>();
    sources->full = test::FakeSources::raster(400, 300, 0.3f);
    FQRawEditView::Options options;
    options.sources = sources;
    FQRawEditWidget widget(
        std::make_unique<FQRawEditView>(QStringLiteral("/photos/a.dng"), std::nullopt, options));
    widget.resize(1000, 1200);
    // The decoded image arrives through the main queue, so the tree is examined only after the
    // full-resolution image is there.
    ASSERT_TRUE(test::pumpMainQueueUntil([&widget] { return widget.view().images().haveFullRes; }));
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(&widget);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->role(), QAccessible::Grouping);
    EXPECT_EQ(view->text(QAccessible::Name), QStringLiteral("RAW editor"));
    ASSERT_GT(view->childCount(), 30);
    EXPECT_EQ(view->child(0)->role(), QAccessible::Graphic);
    QAccessibleInterface *exposure = rawEditAccessibleElement(view, QStringLiteral("slider.Exposure"));
    ASSERT_TRUE(exposure);
    EXPECT_EQ(exposure->role(), QAccessible::Slider);
    EXPECT_EQ(exposure->text(QAccessible::Help), QStringLiteral("Double-click the row to reset"));
    // One increase action moves exposure by a single step, from 0 to 0.05, whereas
    // setCurrentValue() below sets an absolute value.
    exposure->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(widget.view().axSliderValue(0), 0.05, 1e-6);
    exposure->valueInterface()->setCurrentValue(1.5);
    EXPECT_FLOAT_EQ(widget.view().axSliderValue(0), 1.5);
    // Elements keep their identity while their item stays.
    EXPECT_EQ(rawEditAccessibleElement(view, QStringLiteral("slider.Exposure")), exposure);
    QAccessibleInterface *film = rawEditAccessibleElement(view, QStringLiteral("filmSimulation"));
    ASSERT_TRUE(film);
    EXPECT_EQ(film->role(), QAccessible::CheckBox);
    EXPECT_FALSE(film->state().checked);
    film->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The same interface is asked again without a new lookup, so its state has to be read from the
    // view each time and not stored when the element is made.
    EXPECT_TRUE(film->state().checked);
    QAccessibleInterface *pan = rawEditAccessibleElement(view, QStringLiteral("tool.pan"));
    EXPECT_EQ(pan->role(), QAccessible::RadioButton);
    EXPECT_TRUE(pan->state().selected);
}

} // namespace
} // namespace fq
