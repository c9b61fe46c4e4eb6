// Renaming an image with its companion sidecars and aliases, the name checks, and the rollback
// when a companion cannot follow; nothing is ever overwritten.
#include "commands/FileRenameService.h"
#include "commands/RenameJournal.h"

#include "develop/ImageAliases.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"
#include "support/SidecarLockRace.h"
#include "utils/LogCapture.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

namespace fq {
namespace {

using Kind = FileRenameError::Kind;

// Works on real files in a temporary folder. GoogleTest builds a new fixture for each test, so
// names such as IMG_7.CR2 can be reused between tests; within one test the files add up. The
// helpers take names relative to dir, and the folder is removed when the fixture goes.
class FileRenameServiceTest : public ::testing::Test
{
protected:
    // Opening with WriteOnly empties an existing file, so a second call with the same name
    // replaces its bytes. A name with a folder in it needs that folder to exist already. The open
    // is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    QString make(const QString &name, const QByteArray &bytes = "x")
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A missing file and an empty one both give empty bytes, so the files compared here are
    // written with some content, and absence is checked through names().
    QByteArray read(const QString &name)
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // QDir::System makes the list include links that lead nowhere. Files whose names begin with a
    // dot are left out, because QDir::Hidden is not asked for. Sorting by name lets two lists be
    // compared directly.
    QStringList names() { return QDir(dir.path()).entryList(QDir::Files | QDir::System, QDir::Name); }

    QTemporaryDir dir;
    FileRenameService service;
};

TEST_F(FileRenameServiceTest, NameChecks)
{
    const QString image = make(QStringLiteral("IMG_1.jpg"));
    // The meaning of result depends on error. With no error it is the expected file name; with an
    // error it is the text expected in the error's fileName, and an empty value means that text is
    // not checked.
    struct Case {
        QString typed;
        std::optional<Kind> error;
        QString result;
    };
    // 251 letters and the 4 bytes of ".jpg" make 255 bytes, which is accepted; one letter more
    // makes 256 and is refused. The limit counts bytes, not characters: 126 letters of two UTF-8
    // bytes each are 252, and with the extension 256, so that name is refused at only 130
    // characters.
    const QString longest(251, QLatin1Char('a'));
    // What is typed is a stem: blanks around it are trimmed and the image's extension is added
    // even when the text already ends with it. A change of letter case alone counts as a new name,
    // while the identical stem is reported as unchanged.
    const Case cases[] = {
        { QStringLiteral("  Holiday \n"), std::nullopt, QStringLiteral("Holiday.jpg") },
        { QStringLiteral("Holiday.jpg"), std::nullopt, QStringLiteral("Holiday.jpg.jpg") },
        { QStringLiteral("IMG_1"), Kind::unchanged, {} },
        { QStringLiteral("img_1"), std::nullopt, QStringLiteral("img_1.jpg") },
        { QStringLiteral("   "), Kind::emptyName, {} },
        { QStringLiteral("a/b"), Kind::invalidName, QStringLiteral("/ :") },
        { QStringLiteral("a:b"), Kind::invalidName, QStringLiteral("/ :") },
        { QStringLiteral(".hidden"), Kind::invalidName, QStringLiteral(".") },
        { QStringLiteral(".."), Kind::invalidName, QStringLiteral(".") },
        { longest, std::nullopt, longest + QStringLiteral(".jpg") },
        { longest + QLatin1Char('a'), Kind::tooLong, {} },
        { QString(126, QChar(0xE9)), Kind::tooLong, {} }, // 252 bytes plus ".jpg"
    };
    for (const Case &each : cases) {
        const auto result = FileRenameService::validatedDestination(image, each.typed);
        if (each.error) {
            ASSERT_FALSE(result) << each.typed.toStdString();
            EXPECT_EQ(result.error().kind, *each.error) << each.typed.toStdString();
            // For an invalid name, fileName carries the characters that are not allowed. "a/b" and
            // "a:b" both report "/ :", whichever of the two was typed, and a leading dot reports
            // ".".
            if (!each.result.isEmpty()) {
                EXPECT_EQ(result.error().fileName, each.result);
            }
        } else {
            ASSERT_TRUE(result) << each.typed.toStdString();
            // The answer is a full path in the image's own folder, not just a name, so a caller
            // can hand it on as the destination.
            EXPECT_EQ(result.value(), dir.filePath(each.result));
        }
    }
}

TEST_F(FileRenameServiceTest, CompanionsAndAliasesFollowTheImage)
{
    const QString image = make(QStringLiteral("IMG_7.CR2"));
    make(QStringLiteral("IMG_7.xmp"), "plain");
    make(QStringLiteral("IMG_7.acr"), "heavy");
    make(QStringLiteral("IMG_7(1).xmp"), "tagged");
    // The two near misses fix where a companion name ends. "(1)" directly after the stem belongs
    // to the image, but a space before the bracket or a dash makes it another file's name. Both
    // must keep their name and their bytes.
    make(QStringLiteral("IMG_7 (2).xmp"), "not a companion");
    make(QStringLiteral("IMG_7-edit.xmp"), "not a companion");
    // The link stores the bare name IMG_7.CR2, relative to its folder. After the rename it would
    // lead nowhere unless its target is rewritten too.
    ASSERT_TRUE(QFile::link(QStringLiteral("IMG_7.CR2"), dir.filePath(QStringLiteral("IMG_7 copy.CR2"))));
    // The three are IMG_7.xmp, IMG_7.acr and IMG_7(1).xmp.
    EXPECT_EQ(FileRenameService::companionSidecars(image).size(), 3);

    QStringList posted;
    auto token = NotificationCenter::defaultCenter().addObserver(notification::ImageFileRenamed, nullptr,
        [&](const Notification &note) { posted << note.userInfo.value(QString(userInfoKey::newURL)).toString(); });
    const auto renamed = service.rename(image, QStringLiteral("Trip"));
    // The observer writes into the local list posted, so it is removed before the first ASSERT
    // that could leave the test and end that list's life.
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(renamed) << renamed.error().description().toStdString();
    EXPECT_EQ(renamed.value(), dir.filePath(QStringLiteral("Trip.CR2")));
    EXPECT_EQ(read(QStringLiteral("Trip.xmp")), "plain");
    EXPECT_EQ(read(QStringLiteral("Trip.acr")), "heavy");
    EXPECT_EQ(read(QStringLiteral("Trip(1).xmp")), "tagged");
    EXPECT_EQ(read(QStringLiteral("IMG_7 (2).xmp")), "not a companion");
    EXPECT_EQ(read(QStringLiteral("IMG_7-edit.xmp")), "not a companion");
    // The alias keeps its own name, "IMG_7 copy.CR2"; only its target changes, and it stays a
    // relative one.
    EXPECT_EQ(aliasOrigin(dir.filePath(QStringLiteral("IMG_7 copy.CR2"))), QStringLiteral("Trip.CR2"));
    // Nothing pumps the main queue between the rename and this check, so a notification that was
    // merely queued would be missing here.
    EXPECT_EQ(posted, QStringList { renamed.value() }) << "posted at once on the main thread";
}

// File names holding "%1" or "%2" reach the log as they are.
TEST_F(FileRenameServiceTest, TheLogLineKeepsBothNames)
{
    // The markers sit in the names to catch chained QString::arg calls. If the old name went into
    // "%1 → %2" first, its own "%2" would be a marker for the next call, and the new name would
    // appear inside the old one.
    const QString image = make(QStringLiteral("IMG%2.jpg"));
    make(QStringLiteral("IMG%2.xmp"), "plain");
    test::LogCapture log;
    const auto renamed = service.rename(image, QStringLiteral("Trip%1"));
    ASSERT_TRUE(renamed) << renamed.error().description().toStdString();
    // The counts are part of the expected line: one sidecar, IMG%2.xmp, moved along, and no link
    // led to the image.
    EXPECT_TRUE(log.contains(QStringLiteral("🏷️ RENAME: IMG%2.jpg → Trip%1.jpg (sidecar: 1, alias: 0)")))
        << log.text().toStdString();
}

// Every name under which the sidecar lookup finds an image's sidecar follows the image, in its
// own form; a sidecar the lookup gives to another image stays.
TEST_F(FileRenameServiceTest, EverySidecarFormTheLookupFindsFollowsTheImage)
{
    struct Case {
        const char *image;
        QStringList others; // further files of the folder
        const char *sidecar;
        const char *renamedSidecar; // empty: the sidecar is another image's and stays
    };
    // The new stem replaces the old one and the rest of the sidecar's name is kept as spelled.
    // "DSC_0002.JPG.xmp" becomes "Trip.JPG.xmp" although the image ends in ".jpg", and
    // "dsc_0002.xmp" becomes "Trip.xmp" although its stem differs in case.
    const Case cases[] = {
        { "DSC_0002.jpg", {}, "DSC_0002.xmp", "Trip.xmp" },
        { "DSC_0002.jpg", {}, "DSC_0002.jpg.xmp", "Trip.jpg.xmp" },
        { "DSC_0002.jpg", {}, "DSC_0002.XMP", "Trip.XMP" },
        { "DSC_0002.jpg", {}, "dsc_0002.xmp", "Trip.xmp" },
        { "DSC_0002.jpg", {}, "DSC_0002.JPG.xmp", "Trip.JPG.xmp" },
        { "DSC_0002.jpg", {}, "DSC_0002.acr", "Trip.acr" },
        // Beside a raw file of the same stem the image's sidecar carries its extension, and the
        // plain name is the raw file's.
        { "IMG_7.jpg", { QStringLiteral("IMG_7.CR2") }, "IMG_7.jpg.xmp", "Trip.jpg.xmp" },
        { "IMG_7.jpg", { QStringLiteral("IMG_7.CR2") }, "IMG_7.JPG.XMP", "Trip.JPG.XMP" },
        { "IMG_7.jpg", { QStringLiteral("IMG_7.CR2") }, "IMG_7.xmp", "" },
        // A plain name moving next to a raw file of the new stem takes the image's extension,
        // rather than becoming the raw file's sidecar.
        { "DSC_0002.jpg", { QStringLiteral("Trip.NEF") }, "DSC_0002.xmp", "Trip.jpg.xmp" },
    };
    for (const Case &each : cases) {
        const QString form = QStringLiteral("%1 with %2").arg(each.image, each.sidecar);
        SCOPED_TRACE(form.toStdString());
        // Cases reuse the same stems with different sidecar forms, so each gets its own folder. A
        // sidecar left by one case could otherwise be found by the next.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const auto place = [&](const QString &name, const QByteArray &bytes) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        place(QString::fromLatin1(each.image), "image");
        for (const QString &other : each.others)
            place(other, "other");
        place(QString::fromLatin1(each.sidecar), "sidecar");
        const QString image = folder.filePath(QString::fromLatin1(each.image));
        XMPSidecarManager lookup;
        const bool ownSidecar = *each.renamedSidecar != 0;
        // The files were placed without going through the sidecar manager, so anything it
        // remembers for this path is dropped before it is asked.
        XMPSidecarManager::invalidateMemo(image);
        // Checks the table before the rename: the lookup must find a sidecar in just those cases
        // that expect one to move. Otherwise a sidecar left behind would say nothing about the
        // rename.
        ASSERT_EQ(lookup.findSidecar(image).has_value(), ownSidecar);

        const auto renamed = service.rename(image, QStringLiteral("Trip"));
        ASSERT_TRUE(renamed) << renamed.error().description().toStdString();
        XMPSidecarManager::invalidateMemo(renamed.value());
        const auto found = lookup.findSidecar(renamed.value());
        if (!ownSidecar) {
            // With IMG_7.CR2 in the folder, IMG_7.xmp belongs to the raw file. Renaming IMG_7.jpg
            // must leave it in place, or the raw file would lose its edits to Trip.jpg.
            EXPECT_TRUE(QFile::exists(folder.filePath(QString::fromLatin1(each.sidecar))));
            continue;
        }
        EXPECT_FALSE(QFile::exists(folder.filePath(QString::fromLatin1(each.sidecar))));
        ASSERT_TRUE(found.has_value());
        // The name comes from a lookup for the renamed image, not from a listing. A sidecar that
        // moved to a name the lookup does not give to Trip.jpg would fail here, as would Trip.xmp
        // beside Trip.NEF.
        EXPECT_EQ(path::lastComponent(*found), QString::fromLatin1(each.renamedSidecar));
        QFile moved(*found);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), "sidecar");
    }
}

TEST_F(FileRenameServiceTest, ATakenCompanionNameMovesEverythingBack)
{
    // Trip.CR2 and Trip.xmp are both free, so the image by itself could be renamed. The clash
    // comes from the second sidecar alone, and the whole rename has to be taken back for it.
    const QString image = make(QStringLiteral("IMG_7.CR2"), "image");
    make(QStringLiteral("IMG_7.xmp"), "plain");
    make(QStringLiteral("IMG_7.acr"), "heavy");
    make(QStringLiteral("Trip.acr"), "someone else's");
    const QStringList before = names();

    const auto renamed = service.rename(image, QStringLiteral("Trip"));
    ASSERT_FALSE(renamed);
    // The error names the file that stands in the way, Trip.acr, not the image or the name that
    // was typed.
    EXPECT_EQ(renamed.error(), (FileRenameError { Kind::destinationExists, QStringLiteral("Trip.acr"), {} }));
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read(QStringLiteral("Trip.acr")), "someone else's");
    EXPECT_EQ(read(QStringLiteral("IMG_7.CR2")), "image");
    EXPECT_EQ(read(QStringLiteral("IMG_7.xmp")), "plain");
}

TEST_F(FileRenameServiceTest, DanglingLinkOrFileAtTheDestinationBlocksTheRename)
{
    const QString image = make(QStringLiteral("IMG_1.jpg"), "mine");
    // The target does not exist, so a check that follows the link would call the name free. The
    // entry itself takes the name, and replacing it would destroy someone's link.
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), dir.filePath(QStringLiteral("Taken.jpg"))));
    auto renamed = service.rename(image, QStringLiteral("Taken"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind, Kind::destinationExists);
    make(QStringLiteral("Other.jpg"), "theirs");
    renamed = service.rename(image, QStringLiteral("Other"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(read(QStringLiteral("Other.jpg")), "theirs");
    EXPECT_EQ(read(QStringLiteral("IMG_1.jpg")), "mine");

    // With the source gone and "Gone" free, the refusal can only come from the missing image, and
    // the error then carries the old name.
    QFile::remove(image);
    renamed = service.rename(image, QStringLiteral("Gone"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), (FileRenameError { Kind::sourceMissing, QStringLiteral("IMG_1.jpg"), {} }));
}

// A sidecar write and a rename of its photo never split the edit: a rename waits for a write
// that is between its read and its write and carries the result; a write that waited while the
// rename moved everything says so and leaves nothing under the old name.
TEST_F(FileRenameServiceTest, ARenameAndASidecarWriteNeverSplitTheEdit)
{
    // A complete packet with a rating of 2. The edits below ask for 4 and 5, so the value read
    // afterwards tells whether the old state or the edit survived.
    const QByteArray rated = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                             "rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='2'/></rdf:RDF></x:xmpmeta>";
    {
        const QString image = make(QStringLiteral("IMG_1.CR2"));
        const QString sidecar = make(QStringLiteral("IMG_1.xmp"), rated);
        std::optional<Expected<QString, FileRenameError>> renamed;
        // The first callable has to wait while the second does its work on the same sidecar. Here
        // the rename waits for the rating.
        test::editWhileWriterWaits(
            sidecar, [&] { renamed = service.rename(image, QStringLiteral("IMG_2")); },
            [&] { ASSERT_TRUE(XMPRatingService().setRating(4, image)); });
        ASSERT_TRUE(renamed && *renamed);
        EXPECT_EQ(names(), (QStringList { "IMG_2.CR2", "IMG_2.xmp" }));
        // Reading 4 rather than 2 shows that the rename carried the finished write along, not the
        // sidecar as it was when the rename was asked for.
        EXPECT_EQ(XMPRatingService().rating(dir.filePath(QStringLiteral("IMG_2.CR2"))), 4);
    }
    {
        const QString image = make(QStringLiteral("IMG_3.CR2"));
        const QString sidecar = make(QStringLiteral("IMG_3.xmp"), rated);
        std::optional<Expected<void, XMPRatingFailure>> rating;
        // The roles are swapped: the rating waits and the rename goes first, so by the time the
        // rating may write, its photo has the name IMG_4.CR2.
        test::editWhileWriterWaits(
            sidecar, [&] { rating = XMPRatingService().setRating(5, image); },
            [&] { ASSERT_TRUE(service.rename(image, QStringLiteral("IMG_4"))); });
        ASSERT_TRUE(rating && !*rating) << "a rating lost to the rename was reported done";
        // The failure can hold more than one kind of error, so the write error is taken out first.
        // ImageMoved tells the caller that the photo went elsewhere, not that writing as such
        // failed.
        const auto *error = std::get_if<XMPWriteError>(&rating->error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, XMPWriteError::Code::ImageMoved);
        // The files of the first half are still in the folder, hence four names. What matters is
        // that no IMG_3.xmp was created.
        EXPECT_EQ(names(), (QStringList { "IMG_2.CR2", "IMG_2.xmp", "IMG_4.CR2", "IMG_4.xmp" }));
        EXPECT_EQ(read(QStringLiteral("IMG_4.xmp")), rated);
    }
    // The condition is never true, so the pump runs for its full 20 milliseconds and work queued
    // for the main thread is handled before this test ends.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// An edit that begins while a rename holds the sidecar's lock, its photo and sidecar already
// moved: it waits, then finds its photo gone and is refused, rather than saved into a new sidecar
// under the old name beside no photo.
TEST_F(FileRenameServiceTest, AnEditThatBeginsDuringARenameIsRefusedNotSavedBesideNothing)
{
    const QByteArray rated = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                             "rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='2'/></rdf:RDF></x:xmpmeta>";
    const struct {
        const char *name;
        std::function<bool(const QString &image)> saved;
    } edits[] = {
        { "keywords", [](const QString &image) { return bool(XMPWriter::writeSubjectKeywords({ QStringLiteral("sea") }, image)); } },
        { "rating", [](const QString &image) { return bool(XMPRatingService().setRating(4, image)); } },
        { "develop settings",
            [](const QString &image) {
                // Where no metadata can be read for the old name, the edit goes on with an empty
                // set instead of stopping. The refusal therefore has to come from the write.
                XMPMetadata metadata = XMPSidecarManager().readMetadata(image).value_or(XMPMetadata {});
                metadata.cameraRawSettings = CameraRawSettings {};
                metadata.cameraRawSettings->exposure2012 = 1.25;
                return bool(XMPWriter::writeSidecar(metadata, image));
            } },
        { "orientation", [](const QString &image) { return bool(XMPOrientationService().rotate(image, 1)); } },
    };
    for (const auto &edit : edits) {
        const QTemporaryDir folder;
        const QString image = folder.filePath(QStringLiteral("IMG_1.CR2"));
        const QString sidecar = folder.filePath(QStringLiteral("IMG_1.xmp"));
        for (const auto &[path, bytes] : { std::pair(image, QByteArray("raw")), std::pair(sidecar, rated) }) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        std::optional<bool> saved;
        std::thread writer;
        FileRenameService renamer;
        FileRenameService::Services services;
        // Called once the photo and its sidecar moved, while the rename still holds their locks.
        services.rekeyCache = [&](const QString &, const QString &) {
            // The count is taken before the edit's thread starts. A higher count later means that
            // the edit has come to this sidecar's lock, and only then may the rename go on. The
            // deadline ends the wait if that never happens.
            const int users = XMPWriter::SidecarLock::usersForTesting(sidecar);
            writer = std::thread([&] { saved = edit.saved(image); });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (XMPWriter::SidecarLock::usersForTesting(sidecar) <= users && !saved
                && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        };
        renamer.setServices(services);

        const auto renamed = renamer.rename(image, QStringLiteral("IMG_2"));
        // The thread is joined after the rename has returned and let go of its locks. Joining
        // inside the callback would wait for an edit that itself waits for the rename.
        writer.join();
        ASSERT_TRUE(renamed) << edit.name;
        ASSERT_TRUE(saved) << edit.name;
        EXPECT_FALSE(*saved) << edit.name << ": reported saved";
        // Hidden files are listed too, so a leftover temporary file or journal fails the test just
        // as a new IMG_1.xmp would.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList { "IMG_2.CR2", "IMG_2.xmp" }))
            << edit.name;
        QFile moved(folder.filePath(QStringLiteral("IMG_2.xmp")));
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), rated) << edit.name;
    }
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// A rename journal that does not read, or that names something outside its folder, is never
// acted on: it goes once it is old and nobody holds it, and the files it names stay.
TEST_F(FileRenameServiceTest, ARenameJournalThatDoesNotHoldIsRemovedAndReachesNothing)
{
    // The journals lie in inner, one level below dir, so "../outside.jpg" leads to a real file
    // whose bytes can be checked afterwards.
    QDir(dir.path()).mkpath(QStringLiteral("inner"));
    const QString inner = dir.filePath(QStringLiteral("inner"));
    make(QStringLiteral("outside.jpg"), "outside");
    make(QStringLiteral("inner/photo.jpg"), "photo");
    // Each journal breaks one thing: it does not parse, it moves a file from outside the folder,
    // it moves one to the outside, or it names an alias outside.
    const QByteArray journals[] = {
        "not a journal",
        R"({"moves":[["../outside.jpg","photo2.jpg"]],"photoDevice":"1","photoInode":"1","aliases":[]})",
        R"({"moves":[["photo.jpg","../taken.jpg"]],"photoDevice":"1","photoInode":"1","aliases":[]})",
        R"({"moves":[["photo.jpg","other.jpg"]],"photoDevice":"1","photoInode":"1","aliases":["../outside.jpg"]})",
    };
    for (const QByteArray &journal : journals) {
        const QString path = dir.filePath(QStringLiteral("inner/.__rename_journal__photo.jpg.Xy34Zw"));
        make(QStringLiteral("inner/.__rename_journal__photo.jpg.Xy34Zw"), journal);
        // Sets both times of the journal one hour back, because a recent journal could belong to a
        // rename that is still running and would be left alone.
        const struct timespec old[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
        test::LogCapture log;
        // The zero says that no interrupted rename was finished. The journal still goes, and the
        // log says why.
        EXPECT_EQ(renamejournal::finishInterrupted(inner), 0) << journal.constData();
        EXPECT_FALSE(QFile::exists(path)) << journal.constData();
        EXPECT_TRUE(log.contains(QStringLiteral("unreadable rename journal"))) << journal.constData();
        EXPECT_EQ(read(QStringLiteral("outside.jpg")), "outside") << journal.constData();
        EXPECT_EQ(read(QStringLiteral("inner/photo.jpg")), "photo") << journal.constData();
        // No photo2.jpg or other.jpg has appeared, so not even the harmless half of a refused
        // journal was carried out.
        EXPECT_EQ(QDir(inner).entryList(QDir::Files), QStringList { QStringLiteral("photo.jpg") }) << journal.constData();
    }
}

} // namespace
} // namespace fq
