// The preset hover preview's debounce and generation rule, with the replaceable clock.
#include "commands/PresetHoverPreview.h"

#include "develop/DevelopPresets.h"
#include "platform/dispatch/Clock.h"
#include "platform/json/Json.h"
#include "support/MainQueuePump.h"
#include "utils/LogCapture.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace fq {
namespace {

// Drives a preview center with two fake surfaces, a hand-moved clock and a renderer that notes the
// pixel size it is asked for. A test highlights a preset, advances the clock and pumps the main
// queue, in that order, then reads what was rendered and which surface got the picture. A surface
// without a size stands for a viewer that does not show the image.
class RecordingSurface : public PresetHoverPreviewSurface
{
public:
    explicit RecordingSurface(std::optional<int> size)
        : size(size)
    { }
    std::optional<int> hoverPreviewPixelSize(const QString &) override { return size; }
    void prepareHoverPreview(const QString &) override { }
    // Keeps the number of the render, not the preset's name: the fixture's renderer tags its
    // pictures "1", "2" and so on.
    void showHoverPreview(const QImage &picture, const QString &) override { shown << picture.text(QStringLiteral("preset")); }
    void endHoverPreview() override { ++ended; }

    std::optional<int> size;
    QStringList shown;
    int ended = 0;
};

class PresetHoverPreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : { "Warm", "Cool" }) {
            const QString path = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".fqpreset"));
            RawDevelopPresets::StoredPreset preset { QString::fromLatin1(name), RawDevelopClipboard::Payload::neutral() };
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file is closed, and its buffer written out, when it goes out of scope at the end
            // of each pass.
            file.write(*json::write(preset.toJSON()));
            presets << path;
        }
        center.setFullscreen(fullscreen);
        center.setGrid(grid);
        // Read at the time of the call, so a test can change or clear the selection after SetUp.
        center.setSelectedImageProvider([this] { return selected; });
        center.setRenderer([this](const QString &, const RawDevelopClipboard::Payload &, int pixels) -> std::optional<QImage> {
            renders << pixels;
            QImage picture(4, 4, QImage::Format_RGBA8888);
            picture.setText(QStringLiteral("preset"), QString::number(renders.size()));
            return picture;
        });
    }
    // Moves the clock past the debounce and lets the render arrive.
    void rest(std::chrono::milliseconds step = std::chrono::milliseconds(PresetHoverPreviewCenter::debounceMs))
    {
        clock.advance(step);
        test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    QTemporaryDir dir;
    QStringList presets;
    // Declared before center, so it is built first and outlives it.
    ManualClock clock;
    PresetHoverPreviewCenter center;
    std::shared_ptr<RecordingSurface> fullscreen = std::make_shared<RecordingSurface>(1024);
    std::shared_ptr<RecordingSurface> grid = std::make_shared<RecordingSurface>(512);
    std::optional<QString> selected = QStringLiteral("/photos/a.jpg");
    QList<int> renders;
};

TEST_F(PresetHoverPreviewTest, OnlyThePresetRestedOnIsRenderedForTheFullScreenViewer)
{
    center.highlight(presets[0]);
    rest(std::chrono::milliseconds(100));
    center.highlight(presets[1]); // within 0.15 s: A never renders
    // The clock now stands at 200 ms, past the 150 ms when the first preset was due, but only 100
    // ms after the second was highlighted. The next 60 ms bring that one to 160 ms.
    rest(std::chrono::milliseconds(100));
    EXPECT_TRUE(renders.isEmpty());
    test::LogCapture log;
    rest(std::chrono::milliseconds(60));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !fullscreen->shown.isEmpty(); }));
    EXPECT_EQ(renders, QList<int> { 1024 }) << "the full-screen viewer wins, at 1024 px";
    EXPECT_TRUE(grid->shown.isEmpty());
    // The time taken varies, so the text is checked only up to "in ".
    EXPECT_TRUE(log.contains(QStringLiteral("👁 preset hover “Cool” on a.jpg @1024px in ")));

    // The same preset again changes nothing.
    center.highlight(presets[1]);
    rest();
    EXPECT_EQ(renders.size(), 1);
}

TEST_F(PresetHoverPreviewTest, LeavingThePresetsEndsThePreviewAtOnce)
{
    center.highlight(presets[0]);
    center.highlight(std::nullopt);
    // Neither clock nor queue has moved since the highlight, so both surfaces must be told within
    // the call itself.
    EXPECT_EQ(fullscreen->ended, 1);
    EXPECT_EQ(grid->ended, 1);
    rest();
    EXPECT_TRUE(renders.isEmpty());

    // A render still queued when the menu closes is never shown.
    center.highlight(presets[0]);
    // Advanced without pumping, so what the debounce queued is still waiting when endHover runs.
    clock.advance(std::chrono::milliseconds(PresetHoverPreviewCenter::debounceMs));
    center.endHover();
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(fullscreen->shown.isEmpty());
}

TEST_F(PresetHoverPreviewTest, NoSelectionOrUnreadablePresetShowsNothing)
{
    selected.reset();
    center.highlight(presets[0]);
    rest();
    EXPECT_TRUE(renders.isEmpty());

    selected = QStringLiteral("/photos/a.jpg");
    fullscreen->size.reset(); // the viewer does not show the image: the grid gets it
    QFile::remove(presets[1]);
    test::LogCapture log;
    center.highlight(presets[1]);
    rest();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return log.contains(QStringLiteral("⚠️ preset unreadable: Cool.fqpreset")); }));
    center.highlight(presets[0]);
    rest();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !grid->shown.isEmpty(); }));
    // One entry after three highlights: the one without a selection and the one with the deleted
    // file rendered nothing, and the last took the grid's 512.
    EXPECT_EQ(renders, QList<int> { 512 });
}

} // namespace
} // namespace fq
