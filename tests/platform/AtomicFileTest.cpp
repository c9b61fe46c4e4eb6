/*
 * Exercises the atomic writers on a real temporary folder, looking at the result through contents,
 * permission bits, inodes and the folder listing. Two kinds of write are compared: the plain one
 * replaces whatever stands at the path, a symbolic link or read-only file included, while the
 * document one follows links, respects the owner's write bit and refuses a file changed since it
 * was read. Failures must leave the old file whole and no temporary beside it. The last test
 * covers the sweep that removes temporaries of writers that died.
 */
#include "platform/files/AtomicFile.h"
#include "platform/files/AtomicFileCopy.h"
#include "platform/files/BoundedFileReader.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fq;

namespace {

// Each test gets a folder of its own, which is removed with the fixture, so a listing shows just
// what that test made.
class AtomicFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString pathOf(const QString &name) const { return m_dir.filePath(name); }

    QByteArray contents(const QString &path) const
    {
        // The marker keeps a file that cannot be opened from passing as an empty one.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // Opening for writing empties an existing file, so this also resets one. The mode is set by
    // chmod after the write because the umask would cut bits from a mode given at creation, and
    // because 0444 must not get in the way of the write.
    void create(const QString &path, const QByteArray &bytes, mode_t mode) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    static mode_t modeOf(const QString &path)
    {
        struct stat info {
        };
        // A missing file gives 0, which matches none of the modes the tests expect.
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return 0;
        // The mask drops the file type and keeps the permission bits: 0100664 becomes 0664.
        return info.st_mode & 07777;
    }

    // Everything in the folder, hidden entries included: a left-over temporary shows up here.
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
};

TEST(AtomicFileCopy, PlacesTheWholeFileReplacingTheOldAndLeavesItAloneOnFailure)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.png"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new content");
    file.close();

    const QString destination = dir.filePath(QStringLiteral("deep/er/a.png"));
    // The function returns a value that is true on failure, so false means the copy succeeded; the
    // tests of AtomicFile below read the other way round.
    EXPECT_FALSE(copyItemAtomically(source, destination)) << "the folder is made";
    QFile placed(destination);
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), QByteArray("new content"));
    placed.close();
    EXPECT_TRUE(QFile::exists(source));

    QFile older(dir.filePath(QStringLiteral("older.png")));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("old");
    older.close();
    EXPECT_FALSE(copyItemAtomically(source, older.fileName())) << "an existing file is replaced";
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), QByteArray("new content"));
    older.close();

    // The source does not exist, while the destination still holds the content of the first copy
    // and must keep it.
    EXPECT_TRUE(copyItemAtomically(dir.filePath(QStringLiteral("missing.png")), destination));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), QByteArray("new content")) << "unchanged after a failed copy";
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("deep/er"))).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";
}

} // namespace

TEST_F(AtomicFileTest, CreatesNewFileWith0644)
{
    const QString target = pathOf("IMG_1.xmp");
    const auto result = AtomicFile::write(target, "<x:xmpmeta/>");
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_EQ(contents(target), "<x:xmpmeta/>");
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(entries(), QStringList { "IMG_1.xmp" });
}

TEST_F(AtomicFileTest, WritesAFileWhoseNameHasTheLongestLengthAllowed)
{
    // 255 and 253 bytes: the hidden temporary beside them cannot simply be ".<name>.XXXXXX".
    for (const QString &name : { QString(251, u'n') + QStringLiteral(".xmp"),
             QString(83, QChar(0x20AC)) + QStringLiteral(".xmp") }) {
        // The first name has 251 + 4 = 255 bytes. The second has only 87 characters, but 83 of
        // them take three bytes in UTF-8: 249 + 4 = 253. A dot in front and a seven-byte ending
        // would add 8, which gives 263 and 261, over the usual limit of 255 bytes for a name.
        const QString target = pathOf(name);
        const auto result = AtomicFile::write(target, "long");
        ASSERT_TRUE(result) << result.error().message.toStdString();
        EXPECT_EQ(contents(target), "long");
        EXPECT_EQ(entries(), QStringList { name });
        // Removed so that the listing of the next round again holds a single name.
        ASSERT_TRUE(QFile::remove(target));
    }
}

TEST_F(AtomicFileTest, ReplacesAndKeepsPermissions)
{
    const QString target = pathOf("shared.xmp");
    // 0664 differs from the 0644 of a new file, so the check can tell permissions that were kept
    // from those a fresh file would get.
    create(target, "old", 0664);
    ASSERT_TRUE(AtomicFile::write(target, "new contents"));
    EXPECT_EQ(contents(target), "new contents");
    EXPECT_EQ(modeOf(target), 0664u);

    create(target, "old", 0600);
    // Empty content is a valid write: the file stays and has no bytes, and its mode is kept as
    // well.
    ASSERT_TRUE(AtomicFile::write(target, QByteArray()));
    EXPECT_EQ(contents(target), QByteArray());
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(entries(), QStringList { "shared.xmp" });
}

TEST_F(AtomicFileTest, ExplicitModeWinsOverTheReplacedFile)
{
    const QString target = pathOf("token");
    create(target, "old", 0644);
    ASSERT_TRUE(AtomicFile::write(target, "secret", 0600u));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(contents(target), "secret");
}

TEST_F(AtomicFileTest, FailuresLeaveTargetAndNoTemporary)
{
    create(pathOf("plain"), "a file, not a folder", 0644);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    const QStringList before = entries();

    struct Case {
        const char *name;
        QString path;
    } cases[] = {
        { "target is a directory", pathOf("folder") },
        { "parent is a regular file", pathOf("plain/child.xmp") },
        { "parent does not exist", pathOf("missing/child.xmp") },
        { "trailing slash", pathOf("new/") },
        { "empty path", QString() },
    };
    for (const Case &c : cases) {
        // Both writers have to fail in the same way, so the five cases make ten writes.
        for (const bool document : { false, true }) {
            const auto result = document ? AtomicFile::writeDocument(c.path, "new")
                                         : AtomicFile::write(c.path, "new");
            ASSERT_FALSE(result) << c.name << (document ? " (document)" : "");
            EXPECT_NE(result.error().errorNumber, 0) << c.name;
            // readOnly is kept for files whose permission bits forbid writing, so these failures
            // must not set it.
            EXPECT_FALSE(result.error().readOnly) << c.name;
            // Every string contains the empty one, so the check would prove nothing for the empty
            // path.
            if (!c.path.isEmpty()) {
                EXPECT_TRUE(result.error().message.contains(c.path)) << c.name;
            }
            EXPECT_EQ(entries(), before) << c.name;
        }
    }
    EXPECT_EQ(contents(pathOf("plain")), "a file, not a folder");
    EXPECT_TRUE(QFileInfo(pathOf("folder")).isDir());
}

TEST_F(AtomicFileTest, WriteErrorKeepsOldFile)
{
    // A file-size limit makes write() fail even for root, where permission tricks do not.
    const QString target = pathOf("big.xmp");
    create(target, "old sidecar", 0644);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, write() returns EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so the process may raise it again. The 64 KiB written below
    // are far over these 4096 bytes.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    const auto result = AtomicFile::write(target, QByteArray(64 * 1024, 'x'));

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // Asserted only now, with the limit and the handler back in place; leaving the test earlier
    // would pass the limit on to the tests after it.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().errorNumber, EFBIG);
    EXPECT_TRUE(result.error().message.contains(target));
    EXPECT_EQ(contents(target), "old sidecar");
    EXPECT_EQ(entries(), QStringList { "big.xmp" });
}

TEST_F(AtomicFileTest, ReplacesASymbolicLinkItself)
{
    const QString real = pathOf("real.xmp");
    const QString link = pathOf("link.xmp");
    create(real, "real", 0644);
    ASSERT_TRUE(QFile::link(real, link));
    // The plain write puts a new file where the link stood and leaves the file it pointed to
    // alone. writeDocument() does the opposite, as a later test shows.
    ASSERT_TRUE(AtomicFile::write(link, "replaced"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(link), "replaced");
    EXPECT_EQ(contents(real), "real");
}

// --- documents: files the user keeps, which other applications share ---

// A save another program made after the writer read the document is not replaced, however it
// saved: the write is refused as changed meanwhile and leaves no temporary. An unchanged document
// is written.
TEST_F(AtomicFileTest, ADocumentAnotherProgramSavedAfterTheReadIsNotReplaced)
{
    enum class Save { none, renamedOver, writtenInto, madeWhereNoneWas, timesOnly };
    const struct {
        const char *name;
        Save save;
        bool existed;
    } cases[] = {
        { "unchanged", Save::none, true },
        { "nothing there, still nothing", Save::none, false },
        { "another file renamed over it", Save::renamedOver, true },
        { "written into, same length", Save::writtenInto, true },
        { "made where there was none", Save::madeWhereNoneWas, false },
        { "touched, the same bytes", Save::timesOnly, true },
    };
    int index = 0;
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        const QString path = pathOf(QStringLiteral("doc%1.xmp").arg(++index));
        if (each.existed)
            create(path, "theirs v1", 0644);
        // A default DocumentRead stands for a document that was not there at the time of reading.
        DocumentRead read;
        if (each.existed) {
            FileSignature signature;
            // The signature comes from the same call as the bytes, so the two describe one state
            // of the file.
            const std::optional<QByteArray> bytes = readBoundedRegularFile(path, 1 << 20, nullptr, &signature);
            ASSERT_TRUE(bytes);
            read = DocumentRead { signature, *bytes };
        }
        QByteArray expected = "ours";
        // The hook runs inside writeDocument(), before the new file takes the place of the old,
        // which lets the test save in between as another program would. An ASSERT in it leaves
        // only the lambda.
        AtomicFile::setBeforeReplacingForTesting([&](const QString &) {
            switch (each.save) {
            case Save::none:
                return;
            case Save::renamedOver:
                // Writing a second file and renaming it gives the path a different inode, the way
                // programs that save atomically do it.
                create(path + QStringLiteral(".new"), "theirs v2", 0644);
                ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);
                expected = "theirs v2";
                return;
            case Save::writtenInto:
            case Save::madeWhereNoneWas: {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                // "theirs v2" is as long as "theirs v1", both nine bytes, so the size alone cannot
                // reveal the change.
                file.write("theirs v2");
                expected = "theirs v2";
                return;
            }
            case Save::timesOnly: {
                // Only the times move, ten seconds ahead, and the bytes stay the same. Such a
                // document still counts as changed, and the write is refused.
                const struct timespec later[2] = { { ::time(nullptr) + 10, 0 }, { ::time(nullptr) + 10, 0 } };
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
                expected = "theirs v1";
                return;
            }
            }
        });
        const auto written = AtomicFile::writeDocument(path, "ours", read);
        // The hook refers to locals of this round, so it is cleared before they go out of scope.
        AtomicFile::setBeforeReplacingForTesting({});
        // Only the two rows in which nobody else saved may succeed; one replaces the document and
        // the other creates it.
        EXPECT_EQ(written.has_value(), each.save == Save::none);
        if (!written) {
            EXPECT_TRUE(written.error().changedMeanwhile) << written.error().message.toStdString();
        }
        EXPECT_EQ(contents(path), expected);
        EXPECT_TRUE(entries().filter(QRegularExpression(QStringLiteral("^\\."))).isEmpty()) << "a temporary was left";
    }
}

TEST_F(AtomicFileTest, DocumentReplacesAndKeepsPermissions)
{
    const QString target = pathOf("IMG_1.xmp");
    create(target, "old", 0664);
    // No DocumentRead is passed here, and the existing document is replaced without having been
    // read first.
    const auto result = AtomicFile::writeDocument(target, "new");
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(modeOf(target), 0664u);

    const QString fresh = pathOf("IMG_2.xmp");
    ASSERT_TRUE(AtomicFile::writeDocument(fresh, "created"));
    EXPECT_EQ(contents(fresh), "created");
    EXPECT_EQ(modeOf(fresh), 0644u);
    EXPECT_EQ(entries(), (QStringList { "IMG_1.xmp", "IMG_2.xmp" }));
}

// The tests run as root in CI, where the system lets every file be written: the refusal must come
// from the permission bits the user set, whoever runs the program.
TEST_F(AtomicFileTest, DocumentTheUserMadeReadOnlyIsRefusedAndUntouched)
{
    struct Case {
        const char *name;
        // The owner's write bit decides. 0466 lets group and others write but gives the owner only
        // the read bit, so it is refused like 0444.
        mode_t mode;
    } cases[] = {
        { "0444", 0444 },
        { "0400", 0400 },
        { "0555", 0555 },
        { "group and others may write, the owner not", 0466 },
    };
    for (const Case &c : cases) {
        const QString target = pathOf("IMG_1.xmp");
        create(target, "the user's own bytes", c.mode);
        // The inode is kept for comparison: a replacement by rename would give the path a new one
        // even if bytes and mode came out the same.
        struct stat before {
        };
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &before), 0);

        // The question asked in advance, the resolved target and the write itself must agree, or a
        // caller could offer an edit that then fails.
        EXPECT_FALSE(AtomicFile::isWritableDocument(target)) << c.name;
        const auto target2 = AtomicFile::documentTarget(target);
        ASSERT_FALSE(target2) << c.name;
        EXPECT_TRUE(target2.error().readOnly) << c.name;
        const auto result = AtomicFile::writeDocument(target, "replaced");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().errorNumber, EACCES) << c.name;
        EXPECT_TRUE(result.error().readOnly) << c.name;
        EXPECT_TRUE(result.error().message.contains(target)) << c.name;

        EXPECT_EQ(contents(target), "the user's own bytes") << c.name;
        struct stat after {
        };
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": the file was replaced";
        EXPECT_EQ(modeOf(target), c.mode) << c.name;
        EXPECT_EQ(entries(), QStringList { "IMG_1.xmp" }) << c.name;
        // The file is made writable and removed so that the next mode starts from a new one.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        ASSERT_TRUE(QFile::remove(target));
    }
    // The plain write is for the program's own files and keeps replacing them.
    const QString own = pathOf("cache.bin");
    create(own, "old", 0444);
    // Replacing needs no write permission on the old file, as the new one takes over its name in
    // the folder.
    ASSERT_TRUE(AtomicFile::write(own, "new"));
    EXPECT_EQ(contents(own), "new");
}

TEST_F(AtomicFileTest, DocumentWritesThroughASymbolicLink)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("library/2023"));
    const QString real = pathOf("library/2023/IMG_1.xmp");
    // 0640 is not what a new file would get, so the mode check below shows that it was taken from
    // the real file.
    create(real, "the other application's file", 0640);
    const QString link = pathOf("IMG_1.xmp");
    // A relative link, read against the link's folder, through a second link.
    ASSERT_EQ(
        ::symlink("library/2023/IMG_1.xmp", QFile::encodeName(pathOf("hop.xmp")).constData()), 0);
    ASSERT_EQ(::symlink("hop.xmp", QFile::encodeName(link).constData()), 0);

    const auto target = AtomicFile::documentTarget(link);
    ASSERT_TRUE(target) << target.error().message.toStdString();
    // Both sides are made canonical because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(QFileInfo(*target).canonicalFilePath(), QFileInfo(real).canonicalFilePath());

    const auto result = AtomicFile::writeDocument(link, "edited");
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(pathOf("hop.xmp")).isSymLink());
    // The link still points to the second link and not straight to the file, so the chain was
    // followed but not rewritten.
    EXPECT_EQ(QFile::symLinkTarget(link), pathOf("hop.xmp"));
    EXPECT_EQ(contents(real), "edited");
    EXPECT_EQ(modeOf(real), 0640u);
    // The temporary went into the target's folder, and nothing was left anywhere.
    EXPECT_EQ(entries(), (QStringList { "IMG_1.xmp", "hop.xmp", "library" }));
    EXPECT_EQ(QDir(pathOf("library/2023"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "IMG_1.xmp" });
}

TEST_F(AtomicFileTest, DocumentLinkToAReadOnlyMissingOrLoopingTargetIsRefused)
{
    const QString readOnly = pathOf("locked.xmp");
    create(readOnly, "locked", 0444);
    ASSERT_TRUE(QFile::link(readOnly, pathOf("to-locked.xmp")));
    ASSERT_EQ(::symlink("gone.xmp", QFile::encodeName(pathOf("dangling.xmp")).constData()), 0);
    // Each link points to the other, so following them never reaches a file and must end in ELOOP.
    ASSERT_EQ(::symlink("loop-b.xmp", QFile::encodeName(pathOf("loop-a.xmp")).constData()), 0);
    ASSERT_EQ(::symlink("loop-a.xmp", QFile::encodeName(pathOf("loop-b.xmp")).constData()), 0);
    const QStringList before = entries();

    struct Case {
        const char *name;
        QString path;
        // The error number tells the three refusals apart: the file's permissions, a target that
        // is gone, and a chain of links without an end.
        int errorNumber;
    } cases[] = {
        { "link to a read-only file", pathOf("to-locked.xmp"), EACCES },
        { "link to a missing file", pathOf("dangling.xmp"), ENOENT },
        { "links in a cycle", pathOf("loop-a.xmp"), ELOOP },
    };
    for (const Case &c : cases) {
        const auto result = AtomicFile::writeDocument(c.path, "replaced");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().errorNumber, c.errorNumber) << c.name;
        // The path must still be a link after the refusal; falling back to replacing the link
        // would fail here.
        EXPECT_TRUE(QFileInfo(c.path).isSymLink()) << c.name;
    }
    EXPECT_EQ(contents(readOnly), "locked");
    EXPECT_EQ(entries(), before);
}

TEST_F(AtomicFileTest, DocumentKeepsItsOwnerWhenRootWritesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    const QString target = pathOf("IMG_1.xmp");
    create(target, "old", 0644);
    // A new file written by root belongs to root. Once it has replaced the old one, the ids match
    // only if the writer handed them over.
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 4321, 4321), 0);
    ASSERT_TRUE(AtomicFile::writeDocument(target, "new"));
    struct stat status {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u) << "the photographer could no longer write their own sidecar";
    EXPECT_EQ(status.st_gid, 4321u);
    EXPECT_EQ(contents(target), "new");
}

// A writer killed mid-write leaves its hidden temporary; the next sweep of the folder takes it, and
// only it: not another writer's live one, not a fresh one, not another file of a similar name.
TEST_F(AtomicFileTest, StaleTemporariesOfAKilledWriterAreRemovedAndNothingElse)
{
    // Sets both times back by the given number of seconds. AT_SYMLINK_NOFOLLOW makes it act on a
    // link itself and not on its target.
    const auto age = [this](const QString &name, int seconds) {
        const struct timespec times[2] = { { ::time(nullptr) - seconds, 0 }, { ::time(nullptr) - seconds, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(pathOf(name)).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Five seconds past the limit, so the files are clearly old enough whatever time the test
    // takes.
    const int stale = AtomicFile::staleTemporaryAge + 5;
    // A real leftover: a writer process killed with SIGKILL while its temporary existed.
    QByteArray name = QFile::encodeName(pathOf(QStringLiteral(".IMG_1.xmp.XXXXXX")));
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The child creates the file, locks it and kills itself. SIGKILL cannot be caught, so no
        // destructor or test code runs in the child, and the system drops the lock with the
        // process while the file stays.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        ::flock(fd, LOCK_EX);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    // mkostemp() filled in the name in the child's memory only, so the parent has to find the file
    // by listing the folder.
    const QStringList killed = entries();
    ASSERT_EQ(killed.size(), 1);
    age(killed.front(), stale);

    const struct {
        const char *name;
        // The age in seconds given to each file. Each row fails one condition of the sweep: too
        // young, another ending before the suffix, a suffix of the wrong form, not hidden, or a
        // suffix with a character that is neither letter nor digit.
        int age;
    } kept[] = {
        { ".IMG_2.xmp.Ab12Cd", 1 }, // a writer may be on it this instant
        { ".notes.txt.Ab12Cd", stale }, // not a sidecar's
        { ".IMG_3.xmp.lock", stale },
        { "IMG_4.xmp.Ab12Cd", stale }, // not hidden: never ours
        { ".IMG_5.xmp.Ab-2Cd", stale },
    };
    for (const auto &each : kept) {
        create(pathOf(QLatin1String(each.name)), "x", 0644);
        age(QLatin1String(each.name), each.age);
    }
    // The sweep is asked for ".xmp" in lower case and must take this one too, so the ending is
    // compared without regard to case.
    create(pathOf(QStringLiteral(".IMG_6.XMP.Zz99zz")), "x", 0644);
    age(QStringLiteral(".IMG_6.XMP.Zz99zz"), stale);
    // Another process's live temporary, old but held.
    const QString held = pathOf(QStringLiteral(".IMG_7.xmp.Hh77hh"));
    create(held, "x", 0644);
    age(QStringLiteral(".IMG_7.xmp.Hh77hh"), stale);
    // flock() locks belong to the open file and not to the process, so this descriptor blocks the
    // sweep although both run in the same process.
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // A link of the pattern is never followed nor removed.
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral(".IMG_2.xmp.Ab12Cd")), pathOf(QStringLiteral(".IMG_8.xmp.Ll88ll"))));

    // The two are the file of the killed writer and the upper-case one. The held file matches in
    // name and age and is spared for its lock.
    EXPECT_EQ(AtomicFile::removeStaleTemporaries(m_dir.path(), QStringLiteral(".xmp")), 2);
    ::close(holder);
    // The held file and the link join the five kept ones, so seven names must remain; they are
    // sorted to match the listing.
    QStringList expected { QStringLiteral(".IMG_7.xmp.Hh77hh"), QStringLiteral(".IMG_8.xmp.Ll88ll") };
    for (const auto &each : kept)
        expected.append(QLatin1String(each.name));
    expected.sort();
    EXPECT_EQ(entries(), expected) << "the killed writer's and the upper-case sidecar's went";
}
