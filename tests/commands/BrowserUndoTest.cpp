// Browser undo on temporary folders with a real QUndoStack: one gesture per command, apply only
// when the sidecar is still as expected, the snapshot hash check, created files to the Trash and
// back, and the snapshot sweep keeping every blob a command on the stack needs.
#include "commands/BrowserUndo.h"

#include "commands/FileMoves.h"
#include "commands/FileRenameService.h"
#include "platform/paths/AppPaths.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"
#include "support/SidecarLockRace.h"
#include "support/TestEnvironment.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QUndoStack>

#include <sys/stat.h>

namespace fq {
namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class BrowserUndoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(root.path() + QStringLiteral("/photos"));
        image = makeImage(QStringLiteral("IMG_1.CR2"));
        sidecar = root.path() + QStringLiteral("/photos/IMG_1.xmp");
        undo().undoManagerProvider.set([this] { return &stack; });
        BrowserUndo::Services services;
        services.beep = [this] { ++beeps; };
        undo().setServices(services);
        undo().install();
    }
    void TearDown() override
    {
        SidecarUndoHook::setTransactionFactory({});
        SidecarUndoHook::setFallbackRecorder({});
        undo().undoManagerProvider.set({});
        undo().setServices({});
        stack.clear();
        undo().clearSnapshots();
    }
    QString makeImage(const QString &name)
    {
        const QString path = root.path() + QStringLiteral("/photos/") + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    static BrowserUndo &undo() { return BrowserUndo::shared(); }
    void rate(const QString &target, int stars)
    {
        SidecarUndoHook::withNamedTransaction(
            QStringLiteral("Set Rating"), [&] { ASSERT_TRUE(service.setRating(stars, target)); });
    }

    ScriptedUiServices ui; // the alerts of refused and fruitless steps
    QTemporaryDir root;
    QUndoStack stack;
    QString image;
    QString sidecar;
    XMPRatingService service;
    int beeps = 0;
};

TEST_F(BrowserUndoTest, NamedGestureRestoresTheEarlierSidecarAndRedoesIt)
{
    rate(image, 2); // on the main thread the gesture registers before finish returns
    ASSERT_EQ(stack.count(), 1);
    const QByteArray afterFirst = readAll(sidecar);
    rate(image, 4);
    ASSERT_EQ(stack.count(), 2);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Set Rating"));
    const QByteArray afterSecond = readAll(sidecar);

    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(readAll(sidecar), afterFirst);
    EXPECT_EQ(service.rating(image), 2) << "the memo was dropped";
    EXPECT_EQ(stack.redoText(), QStringLiteral("Set Rating"));
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(readAll(sidecar), afterSecond);
    EXPECT_EQ(service.rating(image), 4);

    // The sidecar that did not exist before the first gesture goes; redo makes it from its blob.
    stack.undo();
    stack.undo();
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_FALSE(stack.canUndo());
    stack.redo();
    EXPECT_EQ(readAll(sidecar), afterFirst);
}

TEST_F(BrowserUndoTest, WritesOutsideTransactionsInOneTurnFormOneChange)
{
    const QString other = makeImage(QStringLiteral("IMG_2.CR2"));
    ASSERT_TRUE(service.setRating(1, image));
    ASSERT_TRUE(service.setColorLabel(QStringLiteral("Red"), image));
    ASSERT_TRUE(service.setRating(3, other));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stack.count() == 1; }));
    const BrowserUndo::Step &step = undo().undoSteps().last();
    EXPECT_EQ(step.actionName, QStringLiteral("Change"));
    EXPECT_EQ(step.files.size(), 2) << "the untouched acr candidates give no step";

    ASSERT_TRUE(service.setRating(5, image)); // a later turn: a second gesture
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stack.count() == 2; }));
    stack.undo();
    stack.undo();
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/photos/IMG_2.xmp")));
}

TEST_F(BrowserUndoTest, SameBytesRewrittenIsNoChangeAndRegistersNothing)
{
    writeAll(sidecar, "same");
    auto transaction = SidecarUndoHook::makeTransaction(QStringLiteral("Set Rating"));
    transaction->recordBefore(image);
    transaction->recordBefore(image); // reported twice, recorded once
    QFile::remove(sidecar);
    writeAll(sidecar, "same"); // new date, same bytes
    transaction->finish();
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(BrowserUndoTest, SidecarsChangedElsewhereAreSkippedAndAFruitlessUndoBeeps)
{
    QStringList images { image };
    for (int index = 2; index <= 4; ++index)
        images << makeImage(QStringLiteral("IMG_%1.CR2").arg(index));
    SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Rating"), [&] {
        for (const QString &each : images)
            ASSERT_TRUE(service.setRating(4, each));
    });
    ASSERT_EQ(stack.count(), 1);
    // Another program rewrites one sidecar after the gesture.
    const QString edited = root.path() + QStringLiteral("/photos/IMG_3.xmp");
    writeAll(edited, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");

    stack.undo();
    EXPECT_EQ(stack.count(), 1) << "the gesture stays, offered as redo";
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_TRUE(QFile::exists(edited)) << "a changed sidecar is never overwritten";
    EXPECT_EQ(beeps, 0);
    stack.redo();
    EXPECT_EQ(service.rating(images[3]), 4);

    // Every sidecar now changed: nothing to do, a beep, and the gesture is gone.
    for (const QString &each : images)
        writeAll(root.path() + QStringLiteral("/photos/") + QFileInfo(each).completeBaseName()
                + QStringLiteral(".xmp"),
            "changed");
    stack.undo();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(stack.count(), 0);
    EXPECT_FALSE(stack.canRedo());
}

// Another program's edit that keeps the file's length (four stars to five) is a change all the same.
TEST_F(BrowserUndoTest, AnotherProgramsEditOfTheSameLengthIsNotReverted)
{
    rate(image, 4);
    ASSERT_EQ(stack.count(), 1);
    const QByteArray ours = readAll(sidecar);
    const QRegularExpressionMatch rating
        = QRegularExpression(QStringLiteral("Rating\\W{1,3}(4)")).match(QString::fromLatin1(ours));
    ASSERT_TRUE(rating.hasMatch());
    QByteArray theirs = ours;
    theirs[rating.capturedStart(1)] = '5';
    ASSERT_NE(theirs, ours);
    ASSERT_EQ(theirs.size(), ours.size());
    writeAll(sidecar, theirs);

    stack.undo();
    EXPECT_EQ(readAll(sidecar), theirs);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(stack.count(), 0);
}

// Undo compares the sidecar with what the gesture left and puts it back as one step under the
// sidecar's lock: a rating written meanwhile is seen, and stays.
TEST_F(BrowserUndoTest, AnEditMadeWhileUndoWaitsIsNotPutBack)
{
    rate(image, 2);
    rate(image, 4);
    ASSERT_EQ(undo().undoSteps().size(), 2);
    const UndoGesture last { QStringLiteral("Set Rating"), undo().undoSteps().last().files, {} };
    bool applied = true;
    test::editWhileWriterWaits(
        sidecar, [&] { applied = undo().applyGesture(last.inverted()); },
        [&] { ASSERT_TRUE(service.setRating(5, image)); });
    EXPECT_FALSE(applied);
    EXPECT_EQ(service.rating(image), 5);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

TEST_F(BrowserUndoTest, BlobsAreContentAddressedOwnerOnlyAndCheckedBeforeRestoring)
{
    rate(image, 2);
    rate(image, 5);
    const QString folder = undo().snapshotFolder();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const QFileInfoList blobs = QDir(folder).entryInfoList(QDir::Files);
    ASSERT_EQ(blobs.size(), 2) << "one file per distinct content";
    for (const QFileInfo &blob : blobs) {
        EXPECT_EQ(blob.fileName().size(), 64 + 5);
        ASSERT_EQ(::stat(QFile::encodeName(blob.absoluteFilePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }

    // A blob whose bytes no longer match their hash is refused: the sidecar keeps what it holds.
    const QByteArray current = readAll(sidecar);
    const UndoGesture gesture = [&] {
        const auto steps = undo().undoSteps().last().files;
        return UndoGesture { QStringLiteral("Set Rating"), steps, {} };
    }();
    writeAll(undo().snapshotPath(*gesture.steps[0].expected.blob), "tampered");
    EXPECT_FALSE(undo().restoreSidecar(gesture.steps[0].expected, sidecar));
    EXPECT_EQ(readAll(sidecar), current);
    // A missing blob too.
    QFile::remove(undo().snapshotPath(*gesture.steps[0].expected.blob));
    EXPECT_FALSE(undo().restoreSidecar(gesture.steps[0].expected, sidecar));
    EXPECT_EQ(readAll(sidecar), current);
}

TEST_F(BrowserUndoTest, NoStackMeansTheGestureIsDroppedAndASecondStackIsNotBound)
{
    QUndoStack other;
    QUndoStack *offered = nullptr;
    undo().undoManagerProvider.set([&] { return offered; });
    rate(image, 1);
    EXPECT_FALSE(undo().canUndo());

    offered = &other;
    rate(image, 2);
    EXPECT_EQ(other.count(), 1);
    EXPECT_EQ(other.undoLimit(), BrowserUndo::depth);
    offered = &stack;
    rate(image, 3);
    EXPECT_EQ(other.count(), 2) << "registration stays on the first stack";
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(BrowserUndoTest, CreatedFileAndItsSidecarGoToTheTrashAndComeBack)
{
    const QString copy = makeImage(QStringLiteral("IMG_1 copy.CR2"));
    const QString copySidecar = root.path() + QStringLiteral("/photos/IMG_1 copy.xmp");
    writeAll(copySidecar, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    undo().registerCreation({ copy }, QStringLiteral("Duplicate"));
    ASSERT_EQ(stack.count(), 1);

    stack.undo();
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QFile::exists(copySidecar));
    stack.redo();
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_TRUE(QFile::exists(copySidecar)) << "the sidecar comes back with its file";
}

TEST_F(BrowserUndoTest, TrashedFileComesBackWhereItWasAndItsSidecarStays)
{
    writeAll(image, "raw bytes");
    writeAll(sidecar, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    const auto trashed = filemoves::moveToTrash(image);
    ASSERT_TRUE(trashed) << trashed.error().toStdString();
    undo().registerTrashing(image, trashed.value());
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Move to Trash"));

    EXPECT_TRUE(undo().undo());
    EXPECT_EQ(readAll(image), QByteArray("raw bytes"));
    EXPECT_FALSE(QFile::exists(trashed.value()));
    EXPECT_TRUE(QFile::exists(sidecar));
    EXPECT_TRUE(undo().redo());
    EXPECT_FALSE(QFile::exists(image));
    EXPECT_TRUE(QFile::exists(sidecar)) << "moving to the Trash leaves the sidecar in the folder";
    EXPECT_TRUE(undo().undo());
    EXPECT_EQ(readAll(image), QByteArray("raw bytes"));
}

// A gesture whose file is gone or whose place another file took is refused with an alert, and
// the other file is never acted on in its stead.
TEST_F(BrowserUndoTest, GestureWhoseFilesAreGoneOrReplacedIsRefusedWithAMessage)
{
    struct Case {
        const char *name;
        bool trashing; // else a Duplicate
        std::function<void(const QString &file, const QString &trashed)> meanwhile;
        const char *says;
    };
    const Case cases[] = {
        { "trashed file deleted from the Trash", true,
            [](const QString &, const QString &trashed) { QFile::remove(trashed); }, "is no longer in the Trash" },
        { "another file took the trashed file's name", true,
            [](const QString &file, const QString &) { writeAll(file, "newcomer"); }, "Another file now has the name" },
        { "the copy was deleted", false, [](const QString &file, const QString &) { QFile::remove(file); },
            "is no longer in its folder" },
        { "the copy was replaced by another file", false,
            [](const QString &file, const QString &) {
                // Made while the copy still exists, so it cannot reuse the copy's inode.
                writeAll(file + QStringLiteral(".new"), "newcomer");
                QFile::remove(file);
                QFile::rename(file + QStringLiteral(".new"), file);
            },
            "Another file now has the name" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUiServices ui;
        stack.clear();
        const QString file = makeImage(QStringLiteral("subject.jpg"));
        writeAll(file, "subject");
        QString trashedAt;
        if (c.trashing) {
            const auto trashed = filemoves::moveToTrash(file);
            ASSERT_TRUE(trashed);
            trashedAt = trashed.value();
            undo().registerTrashing(file, trashedAt);
        } else {
            undo().registerCreation({ file }, QStringLiteral("Duplicate"));
        }
        c.meanwhile(file, trashedAt);

        EXPECT_FALSE(undo().undo());
        ASSERT_EQ(ui.alerts.size(), 1u);
        EXPECT_EQ(ui.alerts[0].messageText,
            c.trashing ? QStringLiteral("Can’t Undo “Move to Trash”") : QStringLiteral("Can’t Undo “Duplicate”"));
        EXPECT_TRUE(ui.alerts[0].informativeText.contains(QLatin1String(c.says))) << ui.alerts[0].informativeText.toStdString();
        if (QFile::exists(file)) {
            EXPECT_EQ(readAll(file), QByteArray("newcomer")) << "the newcomer is left alone";
        }
        if (c.trashing && QFile::exists(trashedAt)) {
            EXPECT_EQ(readAll(trashedAt), QByteArray("subject")) << "the trashed file stays in the Trash";
        }
        EXPECT_EQ(beeps, 0);
        QFile::remove(file);
    }
}

// A step whose photo was renamed since has no sidecar left where the step put it: undo and redo
// write nothing beside where the photo was, and say why in words.
TEST_F(BrowserUndoTest, AStepWhosePhotoWasRenamedAwayIsRefusedInWords)
{
    const struct {
        const char *name;
        bool sidecarBefore; // else the gesture made the first sidecar
        bool undone; // the gesture was undone before the rename, and is redone after it
    } cases[] = {
        { "redo of a photo's first sidecar", false, true },
        { "redo of an edit of an existing sidecar", true, true },
        { "undo of a photo's first sidecar", false, false },
        { "undo of an edit of an existing sidecar", true, false },
    };
    int index = 0;
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        ui.alerts.clear();
        stack.clear();
        const QString name = QStringLiteral("A%1").arg(++index);
        const QString photo = makeImage(name + QStringLiteral(".CR2"));
        const QString oldSidecar = root.path() + QStringLiteral("/photos/") + name + QStringLiteral(".xmp");
        const QString newSidecar = root.path() + QStringLiteral("/photos/B%1.xmp").arg(index);
        if (each.sidecarBefore) {
            XMPMetadata labelled;
            labelled.basic = BasicXMPMetadata {};
            labelled.basic->label = QStringLiteral("Red");
            ASSERT_TRUE(XMPWriter::writeSidecar(labelled, photo)); // the writer itself records no undo
        }
        rate(photo, 4);
        ASSERT_EQ(stack.count(), 1);
        if (each.undone) {
            ASSERT_TRUE(undo().undo());
        }
        const QByteArray moved = readAll(oldSidecar);
        ASSERT_TRUE(FileRenameService().rename(photo, QStringLiteral("B%1").arg(index)));

        EXPECT_FALSE(each.undone ? undo().redo() : undo().undo());
        EXPECT_FALSE(QFile::exists(oldSidecar)) << "a sidecar beside no photo";
        EXPECT_EQ(readAll(newSidecar), moved) << "the renamed photo's sidecar was changed";
        ASSERT_EQ(ui.alerts.size(), 1u);
        EXPECT_EQ(ui.alerts[0].messageText,
            each.undone ? QStringLiteral("Can’t Redo “Set Rating”") : QStringLiteral("Can’t Undo “Set Rating”"));
        EXPECT_TRUE(ui.alerts[0].informativeText.contains(
            QStringLiteral("“%1.CR2” is no longer there (renamed, moved or removed)").arg(name)))
            << ui.alerts[0].informativeText.toStdString();
    }
}

// Nothing could be applied because every sidecar changed since: the user hears it and reads why.
TEST_F(BrowserUndoTest, AFruitlessUndoSaysWhichSidecarsChanged)
{
    rate(image, 4);
    writeAll(sidecar, "another program's");
    EXPECT_FALSE(undo().undo());
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Can’t Undo “Set Rating”"));
    EXPECT_TRUE(ui.alerts[0].informativeText.contains(QStringLiteral("“IMG_1.xmp” was changed after this step")))
        << ui.alerts[0].informativeText.toStdString();
    EXPECT_EQ(readAll(sidecar), QByteArray("another program's"));
}

TEST_F(BrowserUndoTest, SweepOverTheCapKeepsEveryBlobACommandStillNeeds)
{
    for (int stars = 1; stars <= 5; ++stars)
        rate(image, stars);
    // Cycling undo and redo used to push gestures still on the stack out of the keep set.
    for (int round = 0; round < 30; ++round) {
        stack.undo();
        stack.redo();
    }
    const QString folder = undo().snapshotFolder();
    // An unreferenced blob and a large sparse one bring the store over 256 MiB.
    writeAll(folder + QStringLiteral("/") + QString(64, QLatin1Char('a')) + QStringLiteral(".blob"), "x");
    QFile big(folder + QStringLiteral("/") + QString(64, QLatin1Char('b')) + QStringLiteral(".blob"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(300LL * 1024 * 1024));
    big.close();

    undo().sweepSnapshots({});
    // (a sweep queued by the last redo may have got there first)
    EXPECT_FALSE(QFile::exists(big.fileName()));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 5) << "the five states of the sidecar";
    for (int step = 0; step < 5; ++step)
        stack.undo();
    EXPECT_FALSE(QFile::exists(sidecar)) << "every gesture could still be undone";
    for (int step = 0; step < 5; ++step)
        stack.redo();
    EXPECT_EQ(service.rating(image), 5);
}

TEST_F(BrowserUndoTest, UnfinishedTransactionsKeepTheirBlobsThroughASweep)
{
    rate(image, 1);
    stack.clear();
    const QByteArray original = readAll(sidecar);
    auto transaction = SidecarUndoHook::makeTransaction(QStringLiteral("Set Rating"));
    transaction->recordBefore(image);
    undo().sweepSnapshots({}, 0);
    EXPECT_EQ(QDir(undo().snapshotFolder()).entryList(QDir::Files).size(), 1);
    SidecarUndoHook::withTransaction(transaction, [&] { ASSERT_TRUE(service.setRating(3, image)); });
    transaction->finish();
    transaction.reset();
    ASSERT_EQ(stack.count(), 1);
    stack.undo();
    EXPECT_EQ(readAll(sidecar), original);
}

TEST_F(BrowserUndoTest, HistoryKeepsTwentyFiveGesturesAndTheirBlobs)
{
    for (int index = 0; index < BrowserUndo::depth + 3; ++index)
        rate(image, index % 6);
    EXPECT_EQ(stack.count(), BrowserUndo::depth);
    undo().sweepSnapshots({}, 0);
    for (int index = 0; index < BrowserUndo::depth; ++index)
        ASSERT_TRUE(undo().undo()) << index;
}

// Two instances of the program sharing one home (a second process, or the same home on another
// computer): the one that starts later never empties the earlier one's undo snapshots, and sweeps
// only the stores no running instance owns.
constexpr char secondInstanceRootVariable[] = "FQ_SECOND_INSTANCE_ROOT";

// The body of the second instance: this test binary started again with the home set; it starts
// its browser undo as the launch work does, and ends.
TEST(BrowserUndoSecondInstance, Starts)
{
    const QString root = qEnvironmentVariable(secondInstanceRootVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "run by BrowserUndoInstancesTest";
    AppPaths::setRootForTesting(root);
    BrowserUndo::shared().install();
}

TEST(BrowserUndoInstancesTest, ASecondInstanceKeepsTheFirstOnesSnapshotsAndSweepsAbandonedOnes)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    AppPaths::setRootForTesting(home.path());
    QUndoStack stack;
    BrowserUndo &undo = BrowserUndo::shared();
    undo.undoManagerProvider.set([&stack] { return &stack; });
    undo.install();

    const QString image = home.filePath(QStringLiteral("photos/IMG_1.CR2"));
    const QString sidecar = home.filePath(QStringLiteral("photos/IMG_1.xmp"));
    QDir().mkpath(QFileInfo(image).path());
    writeAll(image, "raw");
    const QByteArray original = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    writeAll(sidecar, original);
    // What Reset XMP Metadata does: the sidecar goes, and Edit ▸ Undo is to bring it back.
    SidecarUndoHook::withNamedTransaction(QStringLiteral("Reset XMP Metadata"), [&] {
        SidecarUndoHook::willModify(image);
        ASSERT_TRUE(QFile::remove(sidecar));
    });
    ASSERT_EQ(stack.count(), 1);

    // An instance that crashed left its store and its lock; an earlier version left loose blobs.
    const QString stores = QFileInfo(undo.snapshotFolder()).path();
    const QString abandoned = stores + QStringLiteral("/0b5e55ed-dead-4000-8000-000000000000");
    QDir().mkpath(abandoned);
    writeAll(abandoned + QStringLiteral("/") + QString(64, u'c') + QStringLiteral(".blob"), "old");
    writeAll(abandoned + QStringLiteral(".lock"), QByteArray());
    const QString loose = stores + QStringLiteral("/") + QString(64, u'd') + QStringLiteral(".blob");
    writeAll(loose, "older");

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(secondInstanceRootVariable), home.path());
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=BrowserUndoSecondInstance.*") });
    ASSERT_TRUE(second.waitForFinished(120'000)) << "the second instance did not end";
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_FALSE(QFileInfo::exists(abandoned + QStringLiteral(".lock")));
    EXPECT_FALSE(QFileInfo::exists(loose));
    ASSERT_TRUE(undo.undo()) << "the second instance emptied this one's snapshots";
    EXPECT_EQ(readAll(sidecar), original);

    stack.clear();
    undo.undoManagerProvider.set({});
    SidecarUndoHook::setTransactionFactory({});
    SidecarUndoHook::setFallbackRecorder({});
    undo.clearSnapshots();
    AppPaths::setRootForTesting(test::testHomePath());
}

} // namespace
} // namespace fq
