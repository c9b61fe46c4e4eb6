// What the settings suites share: a temporary preferences store and application data folder, the
// browsing model and search indexer over them, and the settings view's services with a counted
// cache clear.
#pragma once

#include "browser/BrowserHooks.h"
#include "browser/BrowserTestSupport.h"
#include "browser/FolderManager.h"
#include "browser/GridSortStore.h"
#include "browser/SelectionManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/paths/AppPaths.h"
#include "preferences/PreferencesServices.h"
#include "preferences/PreferencesView.h"
#include "search/SearchIndex.h"
#include "search/SearchIndexer.h"
#include "support/MainQueuePump.h"
#include "support/TestEnvironment.h"
#include "sync/LibrarySyncManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of
// QString, which these macros open when Qt is built with one. Inside fq it would not be found.
QT_BEGIN_NAMESPACE
// Readable failures: texts print as texts.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace fq::test {

// Holds the objects the settings view works on. They refer to each other by reference or plain
// pointer, so SetUp builds them from the bottom up and TearDown takes them down from the view.
class PreferencesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_root.isValid());
        // Comes before the managers below are built, as they are handed Defaults::shared().
        Defaults::setStoreForTesting(m_home.filePath(QStringLiteral("defaults.conf")));
        AppPaths::setRootForTesting(m_home.path());
        // The hooks and the sync manager are shared by the whole process and may carry state from
        // an earlier test.
        BrowserHooks::resetForTesting();
        LibrarySyncManager::shared().resetForTesting();
        m_selection = std::make_unique<SelectionManager>(Defaults::shared());
        m_sortStore = std::make_unique<GridSortStore>(Defaults::shared());
        m_folders = std::make_unique<FolderManager>(Defaults::shared(), *m_selection, *m_sortStore);
        m_index = std::make_unique<SearchIndex>(m_home.filePath(QStringLiteral("search.sqlite")));
        m_indexer = std::make_unique<SearchIndexer>(m_index.get());
        // With an empty function, a request to rebuild the catalog does nothing here.
        m_indexer->setCatalogRebuilder([] {});
    }
    void TearDown() override
    {
        // Goes first, because the view holds plain pointers to the folder manager and the indexer.
        m_view.reset();
        // The condition never holds, so this pumps for the full 20 ms and lets queued work run
        // while the indexer and index still exist.
        pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
        // Before the index, which it points to.
        m_indexer.reset();
        m_index.reset();
        m_folders.reset();
        BrowserHooks::resetForTesting();
        LibrarySyncManager::shared().resetForTesting();
        AppPaths::setRootForTesting(testHomePath());
    }

    // Lends the fixture's objects without giving up ownership. scanPlugins stays unset, which is
    // the case of a program without a plugin host; a test that needs one sets it on the returned
    // copy.
    PreferencesServices services()
    {
        PreferencesServices services;
        services.folderManager = m_folders.get();
        services.syncManager = &LibrarySyncManager::shared();
        services.searchIndexer = m_indexer.get();
        services.clearCache = [this] { ++m_cacheClears; };
        return services;
    }
    // Built on first use, so a test can first prepare entries or settings, or put its own view in
    // m_view.
    PreferencesView &view()
    {
        if (!m_view)
            m_view = std::make_unique<PreferencesView>(services());
        return *m_view;
    }
    // Looks only inside the pane now open, so select the pane first. Returns null if there is no
    // content, or no child with both this name and this type.
    template <class T = QWidget> T *find(const QString &name)
    {
        QWidget *content = view().currentPaneContent();
        return content ? content->findChild<T *>(name) : nullptr;
    }
    // Opens a folder of the browsing model and waits for its listing.
    void openFolder(const QString &folder)
    {
        m_folders->navigateTo(folder);
        // Waits for both conditions, since the right folder alone does not mean that its scan has
        // ended.
        EXPECT_TRUE(pumpMainQueueUntil(
            [&] { return m_folders->currentDirectory() == folder && !m_folders->isScanning(); }));
    }
    // Only joins the path; nothing is created.
    QString path(const QString &relative) const { return m_root.filePath(relative); }

    // The temporary folders are declared first and so destroyed last, after the objects that may
    // use files in them.
    QTemporaryDir m_home;
    QTemporaryDir m_root;
    std::unique_ptr<SelectionManager> m_selection;
    std::unique_ptr<GridSortStore> m_sortStore;
    std::unique_ptr<FolderManager> m_folders;
    std::unique_ptr<SearchIndex> m_index;
    std::unique_ptr<SearchIndexer> m_indexer;
    std::unique_ptr<PreferencesView> m_view;
    int m_cacheClears = 0;
};

} // namespace fq::test
