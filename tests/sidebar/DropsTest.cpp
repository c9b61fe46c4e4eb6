// Drops: the drop target's decisions from QMimeData and the copy into a folder zone.
#include "platform/notifications/NotificationCenter.h"
#include "platform/ui/ScriptedUiServices.h"
#include "sidebar/DropTarget.h"
#include "sidebar/FolderDropZones.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Builds the payload of a file drag; the caller owns it. The internal marker is added beside the
// file URLs, so an internal drag carries the same files as an outside one and only the extra
// format tells them apart.
std::unique_ptr<QMimeData> filesDrag(const QStringList &paths, bool internal = false)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    if (internal)
        data->setData(QLatin1String(internalDragFormat), "skiagrid");
    return data;
}

// Further files in the same drag are dropped without refusing it.
TEST(DropTargetTest, FileDropsDeliverTheFirstFile)
{
    auto data = filesDrag({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg")});
    const DropDecision decision = decideFileDrop(*data, false);
    EXPECT_TRUE(decision.accepted);
    EXPECT_EQ(decision.fileURL, QStringLiteral("/p/a.jpg"));
}

// The flag alone changes the answer for the same data. The check during the drag and the decision
// at the drop must agree, or a target would invite a drop that it then refuses.
TEST(DropTargetTest, InternalDragsAreRefusedUnlessAccepted)
{
    auto data = filesDrag({QStringLiteral("/p/a.jpg")}, /*internal=*/true);
    EXPECT_FALSE(decideFileDrop(*data, false).accepted);
    EXPECT_FALSE(canAcceptFileDrag(*data, false));
    EXPECT_TRUE(decideFileDrop(*data, true).accepted);
    EXPECT_TRUE(canAcceptFileDrag(*data, true));
}

TEST(DropTargetTest, EmptyDropsAreRefusedAndTextsBecomePaths)
{
    QMimeData empty;
    EXPECT_FALSE(decideFileDrop(empty, false).accepted);

    // Text is accepted even when no path can be read from it, so accepted does not imply a fileURL
    // and callers have to test both. URLs are reduced to their decoded path: %20 becomes a space,
    // and a web address loses its scheme and host.
    const std::pair<const char *, std::optional<QString>> texts[] = {
        {"/Users/x/a.jpg", QStringLiteral("/Users/x/a.jpg")},
        {"file:///tmp/b%20c.jpg", QStringLiteral("/tmp/b c.jpg")},
        {"https://example.com/d/e.jpg", QStringLiteral("/d/e.jpg")},
        {"not a path", std::nullopt},
    };
    for (const auto &[text, expected] : texts) {
        QMimeData data;
        data.setText(QString::fromUtf8(text));
        const DropDecision decision = decideFileDrop(data, false);
        EXPECT_TRUE(decision.accepted) << text;
        EXPECT_EQ(decision.fileURL, expected) << text;
    }
}

// Each test gets its own temporary folder with empty src and dst inside, which QTemporaryDir
// removes when the fixture is destroyed.
class DropCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkdir(QStringLiteral("src"));
        QDir(m_dir.path()).mkdir(QStringLiteral("dst"));
    }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // A failed open ends only this helper; the failure is recorded, but the calling test goes on.
    // The file is closed, and its data flushed, when it leaves scope.
    void write(const QString &relative, const QByteArray &bytes)
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A file that cannot be opened reads as empty, so compare with non-empty contents to prove
    // that a file exists.
    QByteArray read(const QString &relative)
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
};

// Both a.jpg and "a (copy).jpg" are taken, so the third candidate, "a (copy 2).jpg", is used. The
// three different contents show which file ended up where.
TEST_F(DropCopyTest, TakesTheNextFreeCopyNameAndOverwritesNothing)
{
    write(QStringLiteral("src/a.jpg"), "new");
    write(QStringLiteral("dst/a.jpg"), "one");
    write(QStringLiteral("dst/a (copy).jpg"), "two");
    const DropCopyOutcome outcome = copyIntoFolder(path(QStringLiteral("src/a.jpg")), path(QStringLiteral("dst")));
    ASSERT_EQ(outcome.kind, DropCopyOutcome::Kind::Copied) << outcome.error.toStdString();
    EXPECT_EQ(outcome.destination, path(QStringLiteral("dst/a (copy 2).jpg")));
    EXPECT_EQ(read(QStringLiteral("dst/a (copy 2).jpg")), QByteArray("new"));
    EXPECT_EQ(read(QStringLiteral("dst/a.jpg")), QByteArray("one"));
    EXPECT_EQ(read(QStringLiteral("dst/a (copy).jpg")), QByteArray("two"));
}

// Three sources are ignored: an extension outside the copyable ones, a directory, and a file that
// does not exist. A file already in the target folder gets its own kind, so it can be told apart
// from those.
TEST_F(DropCopyTest, ChecksIgnoreWhatIsNotCopied)
{
    write(QStringLiteral("src/raw.nef"), "x");
    write(QStringLiteral("dst/b.jpg"), "x");
    using Kind = DropCopyOutcome::Kind;
    EXPECT_EQ(checkDropCopy(path(QStringLiteral("src/raw.nef")), path(QStringLiteral("dst")))->kind, Kind::Ignored);
    EXPECT_EQ(checkDropCopy(path(QStringLiteral("src")), path(QStringLiteral("dst")))->kind, Kind::Ignored);
    EXPECT_EQ(checkDropCopy(path(QStringLiteral("src/gone.jpg")), path(QStringLiteral("dst")))->kind, Kind::Ignored);
    EXPECT_EQ(checkDropCopy(path(QStringLiteral("dst/b.jpg")), path(QStringLiteral("dst")))->kind, Kind::SameFolder);
}

TEST_F(DropCopyTest, ACopyAnnouncesItselfAndRescansTheShownFolder)
{
    write(QStringLiteral("src/a.JPG"), "img");
    QVariantMap posted;
    auto token = NotificationCenter::defaultCenter().addObserver(QStringLiteral("FileCopiedToFolder"),
        nullptr, [&](const Notification &note) { posted = note.userInfo; });
    int refreshes = 0;
    std::optional<DropCopyOutcome> result;
    FolderDropActions actions;
    const QString folder = path(QStringLiteral("dst"));
    // Reports the copy's destination as the folder on show, which is the case where a rescan is
    // expected.
    actions.currentDirectory = [folder] { return std::optional<QString>(folder); };
    actions.refreshCurrentDirectory = [&] { ++refreshes; };
    actions.finished = [&](const DropCopyOutcome &outcome) { result = outcome; };
    copyDroppedFile(path(QStringLiteral("src/a.JPG")), folder, actions);
    // The outcome arrives through the finished callback, so the main queue has to run until it is
    // there. The assertion also keeps the lines below from reading an empty optional.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return result.has_value(); }));
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(result->kind, DropCopyOutcome::Kind::Copied);
    EXPECT_EQ(posted.value(QStringLiteral("folderURL")).toString(), folder);
    // The name keeps its upper-case extension; matching against the copyable extensions ignores
    // case but does not rewrite it.
    EXPECT_EQ(posted.value(QStringLiteral("fileName")).toString(), QStringLiteral("a.JPG"));
    EXPECT_EQ(refreshes, 1);
}

TEST_F(DropCopyTest, AFailedCopyShowsOneAlert)
{
    write(QStringLiteral("src/a.jpg"), "img");
    // Never passed to the copy, yet its alerts list receives the message, so constructing it is
    // what redirects alerts. It has to exist before the copy starts.
    ScriptedUiServices ui;
    std::optional<DropCopyOutcome> result;
    FolderDropActions actions;
    actions.finished = [&](const DropCopyOutcome &outcome) { result = outcome; };
    // SetUp does not create this folder, and the copy does not create it either, which is what
    // makes it fail. Only finished is set here, so the failure path has to work without the other
    // two callbacks.
    copyDroppedFile(path(QStringLiteral("src/a.jpg")), path(QStringLiteral("missing-folder")), actions);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->kind, DropCopyOutcome::Kind::Failed);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Copy Failed"));
    // Only the prefix is compared; the reason after it is left open.
    EXPECT_TRUE(ui.alerts[0].informativeText.startsWith(QStringLiteral("Could not copy file: ")));
}

} // namespace
} // namespace fq
