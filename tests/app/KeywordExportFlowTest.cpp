// "Export Recognized Tags to XMP…" as the program runs it: the threshold pop-up with its line, the
// progress sheet, the browser check at the start of the write loop, and the report.
#include "app/KeywordExportFlow.h"

#include "commands/FolderCommandScope.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/ScriptedUiServices.h"
#include "search/SearchIndex.h"
#include "search/SearchKeywordExport.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace fq {
namespace {

using namespace std::chrono_literals;

// Settings, index and photos share one temporary folder, and m_ui records alerts, sheets and beeps
// while answering from a script. The browsing provider lets a test move the browser away at a
// chosen question, which is how the flow's own folder check is exercised.
class KeywordExportFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The export keeps the chosen threshold in the settings, so the tests use a store of their
        // own.
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_index = std::make_unique<SearchIndex>(m_dir.filePath(QStringLiteral("search.sqlite")));
        QDir().mkpath(folder());
        // The browser shows the photos' folder until `m_browserLeavesAfter` questions were asked.
        FolderCommandScope::setBrowsingProviderForTesting([this] {
            FolderCommandScope::Browsing browsing;
            // The count goes up before the comparison: with a limit of 3, questions 1 to 3 see the
            // photos' folder and the fourth sees its parent.
            browsing.currentDirectory = ++m_browserQuestions > m_browserLeavesAfter ? m_dir.path() : folder();
            return browsing;
        });
    }
    void TearDown() override
    {
        // A sheet let go of on the worker is deleted through the main queue.
        test::pumpMainQueueUntil([] { return false; }, 200ms);
        // The provider captures this fixture, so it has to go before the fixture does.
        FolderCommandScope::setBrowsingProviderForTesting({});
        m_index.reset();
    }
    QString folder() const { return m_dir.filePath(QStringLiteral("Photos")); }
    // Photos analysed with these labels and confidences.
    QStringList photos(int count, const QList<SearchLabel> &labels)
    {
        QStringList paths;
        QList<SearchFileStub> files;
        QList<std::pair<QString, SearchVisionRecord>> results;
        for (int i = 0; i < count; ++i) {
            // Two digits padded with zeros: p00.jpg, p01.jpg and so on up to p11.jpg for twelve
            // photos.
            const QString path = folder() + QStringLiteral("/p%1.jpg").arg(i, 2, 10, QChar(u'0'));
            QFile(path).open(QIODevice::WriteOnly);
            paths.append(path);
            files.append({ path, folder(), 1, 1 });
            SearchVisionRecord record;
            record.tags = labels;
            results.append({ path, record });
        }
        m_index->upsertFiles(files);
        m_index->writeVisionResults(results, kSearchVisionVersion);
        return paths;
    }
    int sidecars() const { return int(QDir(folder()).entryList({ QStringLiteral("*.xmp") }, QDir::Files).size()); }
    QByteArray sidecarOf(const QString &photo) const
    {
        // replace() changes the string it is called on, hence the copy. A sidecar that does not
        // exist reads as empty bytes, so a contains() check on it is false.
        QFile file(QString(photo).replace(QStringLiteral(".jpg"), QStringLiteral(".xmp")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // Declared first and so destroyed last: the folder is removed after the index that keeps its
    // database in it.
    QTemporaryDir m_dir;
    std::unique_ptr<SearchIndex> m_index;
    ScriptedUiServices m_ui;
    // Atomic because the question at the start of the write loop can come from a worker thread.
    std::atomic<int> m_browserQuestions { 0 };
    // High enough that the browser stays put unless a test lowers it.
    int m_browserLeavesAfter = 1000;
};

TEST_F(KeywordExportFlowTest, TheChosenThresholdIsWrittenBehindASheetThatCountsByFives)
{
    // Twelve is not a multiple of five, so the final progress step is a short one. At 0.50, dog
    // (0.9) passes and grass (0.4) does not, giving 12 keywords and not 24.
    const QStringList paths = photos(12, { { "dog", 0.9 }, { "grass", 0.4 } });
    // The last value is the index into the pop-up's items, where 2 is "Only tags above 0.50".
    m_ui.alertAnswers.push_back({ 0, false, 2 }); // "Add Keywords" at 0.50
    exportRecognizedTags(paths, *m_index);
    // The first alert is the question and the second the report, so two alerts mean the run is
    // over.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return m_ui.alerts.size() == 2; }));

    const AlertRequest &ask = m_ui.alerts[0];
    EXPECT_EQ(ask.messageText, QStringLiteral("Add recognized tags as keywords?"));
    EXPECT_EQ(ask.popUpItems,
        QStringList({ "Every recognized tag (0.10 and above)", "Only tags above 0.30", "Only tags above 0.50",
            "Only tags above 0.80" }));
    EXPECT_EQ(ask.popUpIndex, 2) << "the line followed the chosen item";
    EXPECT_EQ(ask.popUpNote, QStringLiteral("12 photos · 12 new keywords"));
    // The choice outlives the command as the current threshold.
    EXPECT_DOUBLE_EQ(SearchKeywordExport::currentThreshold(), 0.5);

    ASSERT_EQ(m_ui.progressSheets.size(), 1u);
    const ScriptedUiServices::Progress &sheet = *m_ui.progressSheets[0];
    EXPECT_EQ(sheet.title, QStringLiteral("Writing keywords into the sidecars…"));
    // The opening zero, every fifth photo, then the total, which is reported although 12 falls
    // between two steps.
    EXPECT_EQ(sheet.updates, (std::vector<std::pair<int, int>> { { 0, 12 }, { 5, 12 }, { 10, 12 }, { 12, 12 } }));
    EXPECT_TRUE(sheet.dismissed) << "closed before the report";

    EXPECT_EQ(m_ui.alerts[1].messageText, QStringLiteral("12 keywords added to 12 photos"));
    EXPECT_EQ(sidecars(), 12);
    EXPECT_TRUE(sidecarOf(paths[0]).contains("dog"));
    EXPECT_FALSE(sidecarOf(paths[0]).contains("grass")) << "below the chosen threshold";
}

TEST_F(KeywordExportFlowTest, ABrowserThatMovedOnBeforeTheLoopWritesNothingAndReportsNothing)
{
    const QStringList paths = photos(3, { { "dog", 0.9 } });
    // Asked when the command starts, at its entry and after the confirmation: the loop's question
    // finds another folder.
    m_browserLeavesAfter = 3;
    // No answer is scripted, so the question gets the default reply, which goes ahead; otherwise
    // no sheet would appear below.
    exportRecognizedTags(paths, *m_index);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !m_ui.progressSheets.empty() && m_ui.progressSheets[0]->dismissed; }));
    // This condition should stay false. The wait gives a report sent by mistake time to arrive
    // before the count is checked.
    test::pumpMainQueueUntil([&] { return m_ui.alerts.size() > 1; }, 300ms);
    EXPECT_EQ(m_ui.alerts.size(), 1u) << "no report";
    // Just the opening update: the loop stopped before it counted a photo.
    EXPECT_EQ(m_ui.progressSheets[0]->updates.size(), 1u);
    EXPECT_EQ(sidecars(), 0);
    // The tags are not marked as exported, since nothing reached a sidecar.
    EXPECT_EQ(m_index->visionTagsByPath(paths).value(paths[0]).value(0).exportedAt, std::nullopt);
}

TEST_F(KeywordExportFlowTest, AThresholdThatLeavesNothingIsKeptAndNothingRuns)
{
    // 0.4 lies under the 0.80 chosen below, so confirming leaves no keyword to write.
    const QStringList paths = photos(2, { { "dog", 0.4 } });
    m_ui.alertAnswers.push_back({ 0, false, 3 }); // 0.80
    exportRecognizedTags(paths, *m_index);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !m_ui.alerts.empty(); }));
    test::pumpMainQueueUntil([&] { return m_ui.alerts.size() > 1; }, 300ms);
    EXPECT_EQ(m_ui.alerts[0].popUpNote, QStringLiteral("0 photos · 0 new keywords"));
    // The threshold is stored even though the export had nothing to do.
    EXPECT_DOUBLE_EQ(SearchKeywordExport::currentThreshold(), 0.8);
    EXPECT_TRUE(m_ui.progressSheets.empty());
    EXPECT_EQ(m_ui.alerts.size(), 1u);
    EXPECT_EQ(sidecars(), 0);

    // Nothing chosen: an empty selection beeps; photos never analysed say so.
    exportRecognizedTags({}, *m_index);
    // The beep is checked without pumping, so it must happen within the call itself.
    EXPECT_EQ(m_ui.beeps, 1);
    // This path was never added through photos(), so the index holds no analysis for it.
    exportRecognizedTags({ folder() + QStringLiteral("/new.jpg") }, *m_index);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return m_ui.alerts.size() == 2; }));
    EXPECT_EQ(m_ui.alerts[1].messageText, QStringLiteral("These photos have not been analyzed yet"));
    // A plain message: without tags there is no threshold to offer.
    EXPECT_TRUE(m_ui.alerts[1].popUpItems.isEmpty());
}

} // namespace
} // namespace fq
