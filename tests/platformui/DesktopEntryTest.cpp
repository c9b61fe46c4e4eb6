// Desktop entries: reading, finding by id, and the commands built from Exec lines and files.
#include "platform/ui/DesktopEntry.h"
#include "platform/ui/RecordingWorkspace.h"
#include "platform/ui/ScriptedUiServices.h"
#include "platform/ui/Workspace.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Checks how a desktop entry's text becomes commands to run, how entries are found by id, and how
// links, reveals and trashing are handled. parse reads the text, splitExec cuts the Exec line into
// arguments and commandsFor puts files in place of the field codes; all three give an empty
// optional when they refuse their input. The entry built here skips parse, so the substitution is
// tested alone with a known name, icon and path. The link and reveal tests go through a
// RecordingWorkspace, which takes the shared workspace's place and keeps what it was asked.
DesktopEntry entryWithExec(const QString &exec)
{
    DesktopEntry entry;
    entry.id = QStringLiteral("org.example.Editor.desktop");
    entry.name = QStringLiteral("Editor");
    entry.icon = QStringLiteral("editor");
    entry.filePath = QStringLiteral("/usr/share/applications/org.example.Editor.desktop");
    entry.exec = exec;
    return entry;
}

TEST(DesktopEntryTest, ParsesTheMainGroupOnly)
{
    // The text holds a backslash and an s, the desktop entry escape for a space, so Exec reads
    // "editor --new line %F". The translated name must not replace the plain one, and the keys of
    // the action group must not overwrite those of the main group.
    const QByteArray text = "# comment\n[Desktop Entry]\nType=Application\nName=Photo Editor\n"
                            "Name[it]=Editore\nExec=editor --new\\sline %F\nIcon=editor\n"
                            "[Desktop Action New]\nExec=other\nName=Other\n";
    const auto entry = DesktopEntry::parse(text, QStringLiteral("e.desktop"));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, QStringLiteral("Photo Editor"));
    EXPECT_EQ(entry->exec, QStringLiteral("editor --new line %F"));
    EXPECT_EQ(entry->icon, QStringLiteral("editor"));
}

TEST(DesktopEntryTest, RefusesHiddenLinksAndEntriesWithoutExec)
{
    // One reason for refusal per text: no Exec, hidden, a link instead of an application, and no
    // main group.
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\nName=A\n").has_value());
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\nExec=a\nHidden=true\n").has_value());
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\nType=Link\nExec=a\n").has_value());
    EXPECT_FALSE(DesktopEntry::parse("[Other]\nExec=a\n").has_value());
}

TEST(DesktopEntryTest, SplitsExecLinesWithTheirQuotingRules)
{
    struct Case {
        const char *exec;
        std::optional<QStringList> expected;
    };
    // Runs of spaces separate arguments and leave no empty ones. Inside quotes a backslash escapes
    // the next character, so \" gives a quote, \$ a dollar sign and \\d a backslash and d. An open
    // quote or an empty line gives no list at all.
    const Case cases[] = {
        {"editor %F", QStringList{"editor", "%F"}},
        {"  editor   -a  ", QStringList{"editor", "-a"}},
        {R"("/opt/My Editor/bin" --x "a \"b\" \$c \\d")",
            QStringList{"/opt/My Editor/bin", "--x", R"(a "b" $c \d)"}},
        {R"(editor "unterminated)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DesktopEntry::splitExec(QString::fromUtf8(c.exec)), c.expected) << c.exec;
}

TEST(DesktopEntryTest, FilesBecomeSeparateArgumentsWhateverTheyContain)
{
    // A shell would split this name at its spaces and run parts of it. It must come through as one
    // unchanged argument.
    const QString odd = QStringLiteral("/photos/a b; rm -rf ~ $(x) `y`.jpg");
    const QString plain = QStringLiteral("/photos/c.jpg");
    const QStringList files{odd, plain};
    const QString oddUrl = QUrl::fromLocalFile(odd).toString(QUrl::FullyEncoded);
    const QString plainUrl = QUrl::fromLocalFile(plain).toString(QUrl::FullyEncoded);
    struct Case {
        const char *exec;
        // One inner list per command to start, each with the program first and its arguments
        // after.
        QList<QStringList> expected;
    };
    // %F and %U put all files into one command, while %f and %u give one command per file, two
    // here. Without a file code the files are added at the end. %i becomes two arguments, --icon
    // and the icon's name, %% a single percent sign, and %d an empty argument.
    const Case cases[] = {
        {"editor --open %F", {{"editor", "--open", odd, plain}}},
        {"editor %U", {{"editor", oddUrl, plainUrl}}},
        {"editor -f %f", {{"editor", "-f", odd}, {"editor", "-f", plain}}},
        {"editor --file=%u", {{"editor", "--file=" + oddUrl}, {"editor", "--file=" + plainUrl}}},
        {"editor", {{"editor", odd, plain}}},
        {"editor %i %c %k 100%% %d %F",
            {{"editor", "--icon", "editor", "Editor",
                "/usr/share/applications/org.example.Editor.desktop", "100%", "", odd, plain}}},
    };
    for (const Case &c : cases) {
        const auto commands = entryWithExec(QString::fromUtf8(c.exec)).commandsFor(files);
        ASSERT_TRUE(commands.has_value()) << c.exec;
        EXPECT_EQ(*commands, c.expected) << c.exec;
    }
    // A single-file code with no files leaves its argument out.
    EXPECT_EQ(entryWithExec(QStringLiteral("editor %f")).commandsFor({}),
        (QList<QStringList>{{QStringLiteral("editor")}}));
    // An Exec line that cannot be split gives no commands, even when there are files to open.
    EXPECT_FALSE(entryWithExec(QStringLiteral("\"editor")).commandsFor(files).has_value());
}

TEST(DesktopEntryTest, FindsEntriesByIdInTheSearchFoldersInOrder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString first = root.filePath(QStringLiteral("home/applications"));
    const QString second = root.filePath(QStringLiteral("usr/applications"));
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second + QStringLiteral("/vendor")));
    // ASSERT_TRUE returns from the function it stands in, which works here because the lambda
    // returns nothing. It leaves the lambda only, not the test.
    const auto write = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(first + QStringLiteral("/app.desktop"), "[Desktop Entry]\nName=Mine\nExec=mine\n");
    write(second + QStringLiteral("/app.desktop"), "[Desktop Entry]\nName=System\nExec=sys\n");
    write(second + QStringLiteral("/vendor/tool.desktop"), "[Desktop Entry]\nName=T\nExec=t\n");
    const QStringList folders{first, second};

    auto found = DesktopEntry::find(QStringLiteral("app"), folders);
    ASSERT_TRUE(found.has_value());
    // Both folders have an app.desktop, and the earlier folder wins, so a user's entry can
    // override the system's. The missing ".desktop" ending was added to the id.
    EXPECT_EQ(found->name, QStringLiteral("Mine"));
    EXPECT_EQ(found->id, QStringLiteral("app.desktop"));

    // No file has this name: the dash stands for a subfolder, so the id leads to
    // vendor/tool.desktop in the second folder.
    found = DesktopEntry::find(QStringLiteral("vendor-tool.desktop"), folders);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, QStringLiteral("T"));

    EXPECT_FALSE(DesktopEntry::find(QStringLiteral("missing"), folders).has_value());
    EXPECT_FALSE(DesktopEntry::find(QStringLiteral("../usr/applications/app"), folders));
    // A full path to an entry file is accepted in place of an id.
    EXPECT_TRUE(DesktopEntry::find(second + QStringLiteral("/app.desktop"), folders).has_value());
}

TEST(WorkspaceTest, OnlyHttpAndHttpsLinksFromOutsideAreOpened)
{
    struct Case {
        const char *url;
        bool openable;
    };
    const Case cases[] = {
        {"https://example.com/x", true},
        {"HTTP://example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"fenquill-share://abc", false},
        {"https://", false},
        {"", false},
    };
    // While this lives, openUrl on the shared workspace reaches the recorder and no browser
    // starts.
    RecordingWorkspace workspace;
    for (const Case &c : cases) {
        const QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(Workspace::isOpenableLink(url), c.openable) << c.url;
        EXPECT_EQ(Workspace::shared().openUrl(url), c.openable) << c.url;
    }
    // Only the two openable cases were passed on; refused links leave no record.
    EXPECT_EQ(workspace.openedUrls.size(), 2);
}

// With no file manager to show a file, the user is told so (where the file is) and the log says
// it; when one answers, nothing is said.
TEST(WorkspaceTest, ShowingInAMissingFileManagerSaysSo)
{
    ScriptedUiServices ui;
    RecordingWorkspace workspace;
    QStringList warnings;
    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
    // reaches the local list through this static pointer.
    static QStringList *sink = nullptr;
    sink = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { sink->append(message); });
    Workspace::shared().revealInFileManager({ QStringLiteral("/photos/Trip/a.jpg") });
    EXPECT_TRUE(ui.alerts.empty());
    workspace.revealFails = true;
    Workspace::shared().revealInFileManager({ QStringLiteral("/photos/Trip/a.jpg") });
    // Restored before the checks, because ASSERT can return early and the handler would then write
    // to a list that no longer exists.
    qInstallMessageHandler(previous);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Can’t show “a.jpg” in the file manager"));
    EXPECT_TRUE(ui.alerts[0].informativeText.contains(QStringLiteral("/photos/Trip")));
    EXPECT_EQ(warnings.count(QStringLiteral("Workspace: no file manager could show /photos/Trip/a.jpg")), 1);
    // Both requests were recorded, the failed one included.
    EXPECT_EQ(workspace.revealed.size(), 2u);
}

TEST(WorkspaceTest, TrashingAMissingFileFailsNamingIt)
{
    // Only the failure is checked: a real move would write into the user's own Trash.
    QTemporaryDir dir;
    // The folder exists but the file was never made, so the move has to fail and its error must
    // name the file.
    const auto missing = Workspace::shared().moveToTrash(dir.filePath(QStringLiteral("photo.jpg")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().contains(QStringLiteral("photo.jpg")));
}

} // namespace
} // namespace fq
