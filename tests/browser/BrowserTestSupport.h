// What the browser suites share: a model over its own preferences, selection and sort store, and
// folders of generated files in a temporary directory.
#pragma once

#include "browser/BrowserHooks.h"
#include "browser/FolderManager.h"
#include "browser/GridSortStore.h"
#include "browser/SelectionManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace fq::test {

// Creates the file (and its folders) with the given bytes.
inline void writeFile(const QString &path, const QByteArray &bytes = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

inline QStringList namesOf(const QList<BrowserItem> &items)
{
    QStringList names;
    for (const BrowserItem &item : items)
        names.append(QFileInfo(item.url()).fileName());
    return names;
}

class BrowserFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_root.isValid());
        BrowserHooks::resetForTesting();
        m_defaults = std::make_unique<Defaults>(m_home.filePath("d.conf"));
        m_selection = std::make_unique<SelectionManager>(*m_defaults);
        m_sortStore = std::make_unique<GridSortStore>(*m_defaults);
    }
    void TearDown() override
    {
        m_manager.reset();
        BrowserHooks::resetForTesting();
    }

    FolderManager &manager()
    {
        if (!m_manager)
            m_manager = std::make_unique<FolderManager>(*m_defaults, *m_selection, *m_sortStore);
        return *m_manager;
    }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    // Waits for the open folder's scan to publish.
    void settle()
    {
        EXPECT_TRUE(pumpMainQueueUntil([&] { return !manager().isScanning(); }));
    }
    void pumpBriefly()
    {
        pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(30));
    }

    QTemporaryDir m_home;
    QTemporaryDir m_root;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<SelectionManager> m_selection;
    std::unique_ptr<GridSortStore> m_sortStore;
    std::unique_ptr<FolderManager> m_manager;
};

} // namespace fq::test
