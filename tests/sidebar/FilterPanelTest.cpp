// The facet filter panel offscreen over a model of its own: the rows it lists and its clicks.
#include "browser/BrowserHooks.h"
#include "browser/FolderManager.h"
#include "browser/GridSortStore.h"
#include "browser/SelectionManager.h"
#include "platform/defaults/Defaults.h"
#include "sidebar/FilterPanelView.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace fq {
namespace {

using ::testing::UnorderedElementsAre;

class FilterPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        BrowserHooks::resetForTesting();
        m_defaults = std::make_unique<Defaults>(m_home.filePath("d.conf"));
        m_selection = std::make_unique<SelectionManager>(*m_defaults);
        m_sortStore = std::make_unique<GridSortStore>(*m_defaults);
        m_folders = std::make_unique<FolderManager>(*m_defaults, *m_selection, *m_sortStore);
    }
    void TearDown() override
    {
        m_folders.reset();
        BrowserHooks::resetForTesting();
    }

    QTemporaryDir m_home;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<SelectionManager> m_selection;
    std::unique_ptr<GridSortStore> m_sortStore;
    std::unique_ptr<FolderManager> m_folders;
};

TEST_F(FilterPanelTest, ListsTheCountedFacetsAndTogglesTheClickedRow)
{
    FacetCounts counts;
    counts.fileTypes = {{QStringLiteral("JPEG image"), 2}, {QStringLiteral("PNG image"), 1}};
    counts.dateCreated = {{QStringLiteral("Today"), 3}};
    // A name from outside is listed as it is, markup included.
    counts.colorProfiles = {{QStringLiteral("<b>sRGB</b>"), 3}};
    m_folders->filterState().applyFacetCounts(counts, false);

    FilterPanelView panel(*m_folders);
    EXPECT_THAT(panel.rowTexts(Facet::FileType),
        UnorderedElementsAre(QStringLiteral("JPEG image (2)"), QStringLiteral("PNG image (1)")));
    EXPECT_THAT(panel.rowTexts(Facet::DateCreated), UnorderedElementsAre(QStringLiteral("Today (3)")));
    EXPECT_THAT(panel.rowTexts(Facet::ColorProfile),
        UnorderedElementsAre(QStringLiteral("<b>sRGB</b> (3)")));
    EXPECT_TRUE(panel.rowTexts(Facet::Resolution).isEmpty());

    const auto &types = m_folders->filterState().fileTypes();
    const qsizetype png = types[0].name == QStringLiteral("PNG image") ? 0 : 1;
    panel.toggleRow(Facet::FileType, png);
    EXPECT_TRUE(m_folders->filterState().fileTypes()[png].isSelected);
    EXPECT_FALSE(m_folders->filterState().fileTypes()[1 - png].isSelected);
    panel.toggleRow(Facet::FileType, png);
    EXPECT_FALSE(m_folders->filterState().fileTypes()[png].isSelected);
    // Rows past the end are ignored.
    panel.toggleRow(Facet::FileType, 5);
    panel.toggleRow(Facet::FileType, -1);
    EXPECT_EQ(m_folders->filterState().fileTypes().size(), 2);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(30));
}

// Ticking a row far down the list, and then folding a section above it, leave the list where it was
// scrolled; the page shown is the new one, with the tick drawn.
TEST_F(FilterPanelTest, ATickKeepsTheListScrolled)
{
    FacetCounts counts;
    for (int type = 0; type < 40; ++type)
        counts.fileTypes.insert(QStringLiteral("Type %1").arg(type, 2, 10, QLatin1Char('0')), type + 1);
    counts.dateCreated = {{QStringLiteral("Today"), 3}};
    m_folders->filterState().applyFacetCounts(counts, false);
    FilterPanelView panel(*m_folders);
    panel.resize(250, 400);
    panel.show();
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(30));
    auto *scroll = panel.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 300);
    bar->setValue(300);
    const QWidget *before = scroll->widget();

    panel.toggleRow(Facet::FileType, 30);
    ASSERT_TRUE(m_folders->filterState().fileTypes()[30].isSelected);
    test::pumpMainQueueUntil([&] { return scroll->widget() != before; });
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(bar->value(), 300);
    EXPECT_GT(bar->maximum(), 300);

    // A section below the view folds at its header's click: the list is shorter but what is in view stays.
    const auto headers = scroll->widget()->findChildren<QToolButton *>();
    const auto dates = std::find_if(headers.begin(), headers.end(),
        [](const QToolButton *button) { return button->text() == QStringLiteral("Date Created"); });
    ASSERT_NE(dates, headers.end());
    ASSERT_TRUE(m_folders->filterState().isExpanded(Facet::DateCreated));
    (*dates)->click();
    EXPECT_FALSE(m_folders->filterState().isExpanded(Facet::DateCreated));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(bar->value(), 300);

    // Scrolled to the end, a tick keeps the end in view.
    const int end = bar->maximum();
    bar->setValue(end);
    panel.toggleRow(Facet::FileType, 39);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(bar->maximum(), end);
    EXPECT_EQ(bar->value(), end);
}

// The open folder goes while its counts are shown (a shared copy taken away, a disk pulled, another
// program deleting it): its rows go with its photos, and no ticked row of them is left to filter by.
TEST_F(FilterPanelTest, TheRowsGoWithTheOpenFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString trip = root.filePath(QStringLiteral("Shared/Trip"));
    ASSERT_TRUE(QDir().mkpath(trip));
    const auto write = [&trip](const QString &name, const QByteArray &bytes) {
        QFile file(trip + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QStringLiteral("a.jpg"), {});
    write(QStringLiteral("b.jpg"), {});
    write(QStringLiteral("c.png"), {});
    write(QStringLiteral("a.xmp"),
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>"
        "</rdf:RDF></x:xmpmeta>");

    FilterPanelView panel(*m_folders);
    panel.resize(250, 600);
    panel.show();
    const FilterState &state = m_folders->filterState();
    const auto shownCounts = [&panel] {
        QStringList counts;
        if (const QWidget *page = panel.findChild<QScrollArea *>()->widget()) {
            for (const QLabel *label : page->findChildren<QLabel *>()) {
                if (label->isVisibleTo(&panel) && label->text().startsWith(u'('))
                    counts.append(label->text());
            }
        }
        return counts;
    };
    m_folders->navigateTo(trip);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        return panel.rowTexts(Facet::FileType) == QStringList({QStringLiteral("JPEG image (2)"), QStringLiteral("PNG image (1)")})
            && state.ratingFilters().size() == 1 && !shownCounts().isEmpty();
    })) << panel.rowTexts(Facet::FileType).join(u',').toStdString();
    panel.toggleRow(Facet::FileType, 0);
    ASSERT_TRUE(state.fileTypes()[0].isSelected);

    ASSERT_TRUE(QDir(trip).removeRecursively());
    // The folder's watch sees it go; its rescan lists nothing.
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return !m_folders->isScanning() && m_folders->currentItems().isEmpty(); }));
    const auto nothingCounted = [&] {
        for (int facet = 0; facet < facetCount; ++facet) {
            if (state.rowCount(Facet(facet)) != 0)
                return false;
        }
        return shownCounts().isEmpty();
    };
    EXPECT_TRUE(test::pumpMainQueueUntil(nothingCounted))
        << panel.rowTexts(Facet::FileType).join(u',').toStdString() << " shown: "
        << shownCounts().join(u',').toStdString();
    EXPECT_TRUE(m_folders->filteredItems().isEmpty());
    EXPECT_EQ(m_folders->currentDirectory(), trip);
}

// A window minimised and restored brings the panel back as it was: the user's choices stay. A
// panel hidden and shown again (another sidebar pane between) counts anew.
TEST_F(FilterPanelTest, RestoringTheWindowKeepsTheChoices)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const char *name : { "a.jpg", "b.jpg", "c.png" }) {
        QFile file(root.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    FilterPanelView panel(*m_folders);
    panel.resize(250, 600);
    panel.show();
    const FilterState &state = m_folders->filterState();
    m_folders->navigateTo(root.path());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return panel.rowTexts(Facet::FileType).size() == 2 && !state.isUpdating(); }));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(300));
    panel.toggleRow(Facet::FileType, 0);
    ASSERT_TRUE(state.fileTypes()[0].isSelected);

    panel.setWindowState(Qt::WindowMinimized);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    panel.setWindowState(Qt::WindowNoState);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(state.fileTypes().size(), 2);
    EXPECT_TRUE(state.fileTypes()[0].isSelected) << "restored, not shown anew";

    panel.hide();
    panel.show();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return state.fileTypes().size() == 2 && !state.fileTypes()[0].isSelected; }))
        << "shown anew, counted anew";
}

} // namespace
} // namespace fq
