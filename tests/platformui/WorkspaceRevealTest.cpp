// Show in File Manager on a desktop without a file manager on the session bus: the folder goes to
// xdg-open, and when nothing can open it the person is told where the item is.
#include "platform/ui/ScriptedUiServices.h"
#include "platform/ui/Workspace.h"
#include "support/MainQueuePump.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>

namespace fq {
namespace {

class WorkspaceRevealTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = qgetenv("PATH");
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // No session bus and only the opener below on the path.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_dir.filePath("no-bus")));
        qputenv("PATH", QFile::encodeName(m_dir.filePath("bin")));
        QFile photo(m_dir.filePath("IMG_0001.jpg"));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    }
    void TearDown() override
    {
        qputenv("PATH", m_path);
        if (m_bus.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
    }
    // An xdg-open that notes the folder it was given and exits with `code`.
    void installOpener(int code)
    {
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bin")));
        QFile script(m_dir.filePath("bin/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\necho \"$1\" > '" + QFile::encodeName(m_dir.filePath("opened")) + "'\nexit "
            + QByteArray::number(code) + "\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    QString openedFolder() const
    {
        QFile note(m_dir.filePath("opened"));
        return note.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(note.readAll()).trimmed() : QString();
    }

    QTemporaryDir m_dir;
    QByteArray m_path;
    QByteArray m_bus;
    ScriptedUiServices m_ui;
};

TEST_F(WorkspaceRevealTest, AnOpenerThatFindsNothingIsSaidInAnAlert)
{
    installOpener(3); // xdg-open's "no method available"
    const QString photo = m_dir.filePath("IMG_0001.jpg");
    Workspace::shared().revealInFileManager({ photo });
    ASSERT_TRUE(test::pumpMainQueueUntil([this] { return !m_ui.alerts.empty(); }));
    EXPECT_EQ(openedFolder(), m_dir.path());
    EXPECT_EQ(m_ui.alerts[0].messageText, QStringLiteral("Can’t show “IMG_0001.jpg” in the file manager"));
    EXPECT_TRUE(m_ui.alerts[0].informativeText.contains(m_dir.path()));
}

TEST_F(WorkspaceRevealTest, AFolderOpenedSaysNothing)
{
    installOpener(0);
    Workspace::shared().revealInFileManager({ m_dir.filePath("IMG_0001.jpg") });
    ASSERT_TRUE(test::pumpMainQueueUntil([this] { return !openedFolder().isEmpty(); }));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(m_ui.alerts.empty());
}

TEST_F(WorkspaceRevealTest, NoOpenerAtAllIsSaidAtOnce)
{
    Workspace::shared().revealInFileManager({ m_dir.filePath("IMG_0001.jpg") });
    EXPECT_EQ(m_ui.alerts.size(), 1u);
}

} // namespace
} // namespace fq
