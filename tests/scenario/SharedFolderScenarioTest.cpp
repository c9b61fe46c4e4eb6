// Two people over a shared folder, each the whole program in a process of their own with their own
// home and computer name: the owner shares a folder tree through the Share menu's dialog and hands
// the link over; the other person opens the link and joins as a person would. Permissions and
// Stop Sharing go through the folder's context menu, the window and the alert it opens; ratings are
// keys on the grid, and an original is asked for from the photo's own context menu.
#include "scenario/ShareSteps.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <iostream>
#include <optional>

namespace fq::testing_support {
namespace {

QByteArray photo(int hue)
{
    return plainPhoto(hue);
}

// A sidecar with a rating and, when given, an exposure.
QByteArray sidecar(int rating, std::optional<double> exposure = std::nullopt)
{
    return sidecarText(rating, exposure ? QStringLiteral(" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Exposure2012=\"%1\"")
                                              .arg(*exposure, 0, 'f', 2)
                                        : QString());
}

// The shared tree, three levels, one photo rated 1 on each.
const QStringList treePhotos { QStringLiteral("Trip/T1.jpg"), QStringLiteral("Trip/Day 1/D1.jpg"),
    QStringLiteral("Trip/Day 1/Selects/S1.jpg") };

const QString devicesRoot = QStringLiteral("From My Devices/");

// The file's inode: a file rewritten in place keeps it, one put in its place has another.
std::optional<ino_t> inodeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info.st_ino;
}

void printTiming(const char *step, const QElapsedTimer &clock)
{
    std::cout << "[ timing ] " << step << ": " << clock.elapsed() << " ms\n";
}

class SharedFolderScenario : public ShareScenario
{
protected:
    void SetUp() override
    {
        meet({ QStringLiteral("alice"), QStringLiteral("carol") });
        m_pictures = home(1) + QStringLiteral("/Pictures");
        for (qsizetype index = 0; index < treePhotos.size(); ++index) {
            const QString path = m_pictures + u'/' + treePhotos.at(index);
            ASSERT_TRUE(writeFile(path, photo(int(index) * 90)));
            ASSERT_TRUE(writeFile(path.chopped(4) + QStringLiteral(".xmp"), sidecar(1)));
        }
    }

    // The embedded library is one person's, on their own computers: it knows nobody else by
    // address, so only the library server has someone to share with.
    bool twoPeopleMeet() const { return GetParam() == Backend::Postgres; }
    static constexpr const char *onePerson = "the embedded library is one person's: nobody else to share with";

    QString trip(const QString &inside = {}) const
    {
        return m_pictures + QStringLiteral("/Trip") + (inside.isEmpty() ? QString() : u'/' + inside);
    }

    // The owner's computer signs in, turns the cloud library on and sends the tree's top folder;
    // with `wholeTree`, the folders below too, by browsing each.
    void ownerSendsTheTrip(bool wholeTree = false)
    {
        owner = start(1, QStringLiteral("studio"));
        signIn(*owner, QStringLiteral("alice"));
        owner->turnOnCloudLibrary();
        // Only the top folder is browsed: sharing it shares the levels below all the same.
        owner->open(trip());
        if (wholeTree) {
            owner->open(trip(QStringLiteral("Day 1")));
            owner->open(trip(QStringLiteral("Day 1/Selects")));
        }
        owner->waitSynced();
    }

    // The owner's computer sends the tree, then shares "Trip" with carol through Share ▸ Share
    // Current Folder…; the link the program shows for carol.
    QString ownerSharesTheTrip()
    {
        ownerSendsTheTrip();
        return shareTheTrip(QStringLiteral("carol@example.org"));
    }

    // Share ▸ Share Current Folder… on the owner's open "Trip" for the person; the link the program
    // shows, or none when nobody by that address uses the library (the folder is shared all the same).
    QString shareTheTrip(const QString &person)
    {
        askToShare(*owner, trip(), person);
        return linkOnceShared(*owner, QStringLiteral("Trip"));
    }

    // Carol's copy of a photo of the tree ("Trip/…"), or of its sidecar; empty while she has none.
    // Below "From My Devices", a copy on another computer of the owner's.
    static QJsonObject sharedCopy(const QJsonObject &copies, const QString &treePath, bool sidecarOfIt = false,
        const QString &root = QStringLiteral("Shared/"))
    {
        // A copy keeps the photo's name; its preview may be of another kind than the original.
        const QString stem = u'/' + treePath.chopped(4) + u'.';
        for (const QJsonValue &file : copies.value("files").toArray()) {
            const QString path = file.toObject().value("path").toString();
            const QString suffix = QFileInfo(path).suffix().toLower();
            if (!path.startsWith(root) || !path.contains(stem) || path.size() != path.indexOf(stem) + stem.size() + suffix.size())
                continue;
            if ((suffix == u"xmp") == sidecarOfIt)
                return file.toObject();
        }
        return {};
    }

    static bool holdsTheTree(const QJsonObject &copies, const QString &root = QStringLiteral("Shared/"))
    {
        return std::all_of(treePhotos.cbegin(), treePhotos.cend(), [&](const QString &treePath) {
            const QJsonObject copy = sharedCopy(copies, treePath, false, root);
            return copy.value("width").toInt() > 0;
        });
    }

    // The owner's other computer, on and signed in, until it holds a preview of every photo of
    // the tree below "From My Devices".
    std::unique_ptr<ProgramComputer> laptopHoldsTheTree()
    {
        std::unique_ptr<ProgramComputer> laptop = ownersLaptop();
        laptop->until({ { "cmd", "copies" } }, [](const QJsonObject &now) { return holdsTheTree(now, devicesRoot); },
            "the laptop holds a preview of every photo of the tree");
        return laptop;
    }

    // What lies below "From My Devices" on a computer, by path.
    static QStringList deviceCopyFiles(ProgramComputer &computer)
    {
        QStringList paths;
        for (const QJsonValue &file : computer.must({ { "cmd", "copies" }, { "pixels", false } }).value("files").toArray()) {
            if (file.toObject().value("path").toString().startsWith(devicesRoot))
                paths.append(file.toObject().value("path").toString());
        }
        return paths;
    }

    // Stop Sharing from the folder's menu, confirmed in its alert; until the tree is back in the
    // owner's own library for the `times`th time.
    void ownerStopsSharing(int times)
    {
        const QJsonObject item = contextMenu(*owner, { { "cmd", "folderMenu" }, { "folder", trip() }, { "item", "Stop Sharing" } });
        ASSERT_TRUE(item.value("enabled").toBool());
        owner->until({ { "cmd", "windows" } }, [](const QJsonObject &answer) { return windowTitled(answer, "Stop sharing “Trip”?"); },
            "the program asks before it stops sharing");
        owner->must({ { "cmd", "press" }, { "window", "Stop sharing “Trip”?" }, { "button", "Stop Sharing" } });
        owner->until({ { "cmd", "log" }, { "containing", "di nuovo solo nella libreria personale" } },
            [&](const QJsonObject &lines) { return lines.value("lines").toArray().size() >= times; }, "the tree is back in the owner's library");
    }

    // Carol opens the link, says Join, and waits for the whole tree with its previews.
    QJsonObject participantJoins(const QString &link)
    {
        participant = personOpensLink(2, QStringLiteral("carol-laptop"), QStringLiteral("carol"), link, QStringLiteral("Trip"));
        participant->must({ { "cmd", "press" }, { "window", "Join" }, { "button", "Join" } });
        return participant->until({ { "cmd", "copies" } }, [](const QJsonObject &copies) { return holdsTheTree(copies); },
            "carol holds a copy of every photo of the tree, with its preview");
    }

    // The copy's path on the participant's disk.
    static QString copyPath(const QJsonObject &copies, const QString &treePath)
    {
        const QJsonObject copy = sharedCopy(copies, treePath);
        return copy.isEmpty() ? QString() : copies.value("base").toString() + u'/' + copy.value("path").toString();
    }

    // A context menu's item ("itemMenu" on a cell, "folderMenu" on a folder), run. A grid
    // installing its cells again has no cell for a moment, and a folder just shared offers its
    // sharing items once the program has read the share: the person right-clicks again.
    static QJsonObject contextMenu(ProgramComputer &computer, const QJsonObject &command)
    {
        return onceItIsThere(computer, command);
    }

    static QJsonObject itemMenu(ProgramComputer &computer, const QString &name, const QString &item)
    {
        return contextMenu(computer, { { "cmd", "itemMenu" }, { "name", name }, { "item", item } });
    }

    // The owner makes the participant an editor in Manage People…, until her computer knows it.
    void ownerMakesParticipantEditor()
    {
        QElapsedTimer clock;
        clock.start();
        ASSERT_NO_FATAL_FAILURE(makeEditor(*owner, trip(), *participant));
        printTiming("carol's computer learned she may edit", clock);
    }

    // Until a row of the sidebar's shared or device sections titled `title` shows its mosaic.
    static void showsMosaic(ProgramComputer &computer, const QString &title, const char *what)
    {
        computer.until({ { "cmd", "sidebar" } },
            [&](const QJsonObject &answer) {
                for (const QJsonValue &row : answer.value("rows").toArray()) {
                    if (row.toObject().value("title").toString() == title && row.toObject().value("mosaic").toBool())
                        return true;
                }
                return false;
            },
            what);
    }

    QString m_pictures;
    std::unique_ptr<ProgramComputer> owner;
    std::unique_ptr<ProgramComputer> participant;
};

TEST_P(SharedFolderScenario, StopSharingTakesTheCopyAwayAndNoZoneComesBack)
{
    if (!twoPeopleMeet())
        GTEST_SKIP() << onePerson;
    const QString link = ownerSharesTheTrip();
    ASSERT_FALSE(link.isEmpty());
    ASSERT_TRUE(holdsTheTree(participantJoins(link)));

    QElapsedTimer clock;
    clock.start();
    const QJsonObject item = owner->must({ { "cmd", "folderMenu" }, { "folder", trip() }, { "item", "Stop Sharing" } });
    ASSERT_TRUE(item.value("enabled").toBool());
    owner->until({ { "cmd", "windows" } }, [](const QJsonObject &answer) { return windowTitled(answer, "Stop sharing “Trip”?"); },
        "the program asks before it stops sharing");
    owner->must({ { "cmd", "press" }, { "window", "Stop sharing “Trip”?" }, { "button", "Stop Sharing" } });
    participant->until({ { "cmd", "copies" } },
        [](const QJsonObject &copies) {
            return std::none_of(treePhotos.cbegin(), treePhotos.cend(),
                [&](const QString &treePath) { return !sharedCopy(copies, treePath).isEmpty(); });
        },
        "carol's copy goes");
    printTiming("stopped sharing, carol's copy gone", clock);
    owner->waitSynced();
    const QJsonArray recreated = owner->must({ { "cmd", "log" }, { "containing", "la ricreo" } }).value("lines").toArray();
    EXPECT_TRUE(recreated.isEmpty()) << QJsonDocument(recreated).toJson().toStdString();
    const QJsonObject own = owner->must({ { "cmd", "files" }, { "folder", trip() } });
    EXPECT_TRUE(hasRating(ProgramComputer::file(own, "T1.xmp").value("text").toString(), 1)) << "the owner's files stay";
}

// The viewer holds every level of a tree whose subfolders the owner never browsed; her rating is
// refused and her grid keeps drawing what the sidecar says; the owner's later edit, made in the
// same run, reaches her copy.
TEST_P(SharedFolderScenario, AViewerSeesTheWholeTreeAndTheOwnersLaterEditButCannotRate)
{
    if (!twoPeopleMeet())
        GTEST_SKIP() << onePerson;
    const QString link = ownerSharesTheTrip();
    ASSERT_FALSE(link.isEmpty());
    const QJsonObject copies = participantJoins(link);
    ASSERT_TRUE(holdsTheTree(copies));

    const QString selects = copyPath(copies, treePhotos.at(2));
    ASSERT_NO_FATAL_FAILURE(selectPhoto(*participant, selects));
    participant->must({ { "cmd", "key" }, { "key", "4" } });
    participant->until({ { "cmd", "windows" } },
        [](const QJsonObject &answer) { return windowTitled(answer, "This folder is shared with you as read-only"); },
        "the program says the rating cannot be given");
    participant->must({ { "cmd", "press" }, { "window", "This folder is shared with you as read-only" }, { "button", "OK" } });
    const QJsonObject grid = participant->must({ { "cmd", "grid" } });
    EXPECT_EQ(grid.value("ratings").toObject().value(QFileInfo(selects).fileName()).toInt(), 1)
        << "the grid draws the sidecar's stars: " << QJsonDocument(grid).toJson().toStdString();
    const QJsonObject kept = participant->must({ { "cmd", "files" }, { "folder", QFileInfo(selects).absolutePath() } });
    EXPECT_TRUE(hasRating(ProgramComputer::file(kept, QFileInfo(selects).completeBaseName() + QStringLiteral(".xmp")).value("text").toString(), 1))
        << QJsonDocument(kept).toJson().toStdString();

    // The owner rates the top photo in the same run, after sharing.
    QElapsedTimer clock;
    clock.start();
    ASSERT_NO_FATAL_FAILURE(selectPhoto(*owner, trip(QStringLiteral("T1.jpg"))));
    owner->must({ { "cmd", "key" }, { "key", "5" } });
    participant->until({ { "cmd", "copies" } },
        [](const QJsonObject &now) { return hasRating(sharedCopy(now, treePhotos.at(0), true).value("text").toString(), 5); },
        "the owner's rating reaches carol's copy", pushDeadlineMs);
    printTiming("the owner's edit reached the viewer", clock);
    const QJsonObject own = owner->must({ { "cmd", "files" }, { "folder", trip(QStringLiteral("Day 1/Selects")) } });
    EXPECT_TRUE(hasRating(ProgramComputer::file(own, "S1.xmp").value("text").toString(), 1)) << "the viewer's refused rating never reached the owner";
}

// The owner makes the viewer an editor in Manage People…; her next rating reaches the owner's own
// sidecar with neither program restarted.
TEST_P(SharedFolderScenario, AViewerMadeEditorRatesIntoTheOwnersSidecarWithoutARestart)
{
    if (!twoPeopleMeet())
        GTEST_SKIP() << onePerson;
    const QString link = ownerSharesTheTrip();
    ASSERT_FALSE(link.isEmpty());
    const QJsonObject copies = participantJoins(link);
    ASSERT_TRUE(holdsTheTree(copies));

    ASSERT_NO_FATAL_FAILURE(ownerMakesParticipantEditor());
    QElapsedTimer clock;
    clock.start();

    const QString selects = copyPath(copies, treePhotos.at(2));
    ASSERT_NO_FATAL_FAILURE(selectPhoto(*participant, selects));
    participant->must({ { "cmd", "key" }, { "key", "4" } });
    owner->until({ { "cmd", "files" }, { "folder", trip(QStringLiteral("Day 1/Selects")) } },
        [](const QJsonObject &files) { return hasRating(ProgramComputer::file(files, "S1.xmp").value("text").toString(), 4); },
        "carol's rating reaches the owner's sidecar", pushDeadlineMs);
    printTiming("carol's rating reached the owner's sidecar", clock);
    const QJsonObject grid = participant->must({ { "cmd", "grid" } });
    EXPECT_EQ(grid.value("ratings").toObject().value(QFileInfo(selects).fileName()).toInt(), 4);
}

// An editor's develop change, made by another program on her computer, reaches the owner's photo:
// the owner's feed says who edited it, and the develop it replaced waits in the photo's history.
// The shared folder shows the owner's mosaic in the editor's sidebar.
TEST_P(SharedFolderScenario, AnEditorsChangeIsInTheOwnersFeedAndTheReplacedDevelopInHistory)
{
    if (!twoPeopleMeet())
        GTEST_SKIP() << onePerson;
    // The owner developed S1 (exposure +1).
    ASSERT_TRUE(writeFile(trip(QStringLiteral("Day 1/Selects/S1.xmp")), sidecar(1, 1.0)));
    const QString link = ownerSharesTheTrip();
    ASSERT_FALSE(link.isEmpty());
    const QJsonObject copies = participantJoins(link);
    ASSERT_TRUE(holdsTheTree(copies));
    showsMosaic(*participant, QStringLiteral("Trip"), "carol's sidebar shows the shared folder's mosaic");
    ASSERT_NO_FATAL_FAILURE(ownerMakesParticipantEditor());

    // With S1's folder open on her computer, another program of carol's darkens her copy of S1,
    // saving the sidecar over itself: the same file, no entry of the folder changes.
    const QFileInfo selects(copyPath(copies, treePhotos.at(2)));
    participant->open(selects.absolutePath());
    const QString stamp = QStringLiteral(" xmp:ModifyDate=\"%1\"/>").arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    const QString copySidecar = selects.absolutePath() + QStringLiteral("/S1.xmp");
    const std::optional<ino_t> before = inodeOf(copySidecar);
    ASSERT_TRUE(before);
    ASSERT_TRUE(writeFile(copySidecar, QString::fromUtf8(sidecar(1, -1.0)).replace(QStringLiteral("/>"), stamp).toUtf8()));
    ASSERT_EQ(inodeOf(copySidecar), before) << "the sidecar was rewritten in place";

    QElapsedTimer clock;
    clock.start();
    owner->until({ { "cmd", "activity" } },
        [](const QJsonObject &answer) {
            for (const QJsonValue &event : answer.value("events").toArray()) {
                if (event.toObject().value("title").toString().endsWith(QStringLiteral(" edited S1.jpg"))
                    && event.toObject().value("detail").toString().contains(QStringLiteral("previous develop is in History")))
                    return true;
            }
            return false;
        },
        "the owner's feed says carol edited S1.jpg and the previous develop is in History", pushDeadlineMs);
    printTiming("carol's edit reached the owner's feed", clock);
    const QJsonObject history = owner->until({ { "cmd", "history" }, { "image", trip(QStringLiteral("Day 1/Selects/S1.jpg")) } },
        [](const QJsonObject &answer) { return !answer.value("versions").toArray().isEmpty(); }, "the owner's history of S1.jpg has a version");
    const QJsonObject kept = history.value("versions").toArray().first().toObject();
    EXPECT_DOUBLE_EQ(kept.value("exposure").toDouble(), 1.0) << "the owner's own develop";
    EXPECT_TRUE(kept.value("origin").toString().isEmpty());
    const QJsonObject own = owner->must({ { "cmd", "files" }, { "folder", trip(QStringLiteral("Day 1/Selects")) }, { "pixels", false } });
    const QString ownText = ProgramComputer::file(own, "S1.xmp").value("text").toString();
    EXPECT_TRUE(ownText.contains(QStringLiteral("-1.00"))) << "carol's develop is in the owner's sidecar:\n" << ownText.toStdString();
}

// Another program saves in place on each side and keeps the date the sidecar had: the owner's
// computer, with nothing of its own unsent, takes the editor's later save rather than keep its own.
TEST_P(SharedFolderScenario, InPlaceSavesThatKeepTheirDateEndTheSameOnBothComputers)
{
    if (!twoPeopleMeet())
        GTEST_SKIP() << onePerson;
    const QString stamp = QStringLiteral(" xmp:ModifyDate=\"2025-05-01T10:00:00Z\"/>");
    const auto dated = [&stamp](double exposure) { return QString::fromUtf8(sidecar(1, exposure)).replace(QStringLiteral("/>"), stamp).toUtf8(); };
    const QString ownSidecar = trip(QStringLiteral("Day 1/Selects/S1.xmp"));
    ASSERT_TRUE(writeFile(ownSidecar, dated(1.0)));
    const QString link = ownerSharesTheTrip();
    ASSERT_FALSE(link.isEmpty());
    const QJsonObject copies = participantJoins(link);
    ASSERT_TRUE(holdsTheTree(copies));
    ASSERT_NO_FATAL_FAILURE(ownerMakesParticipantEditor());
    const QFileInfo selects(copyPath(copies, treePhotos.at(2)));
    const QString copySidecar = selects.absolutePath() + QStringLiteral("/S1.xmp");
    const auto holdsExposure = [](const char *exposure) {
        return [exposure](const QJsonObject &files) {
            return ProgramComputer::file(files, "S1.xmp").value("text").toString().contains(QString::fromLatin1(exposure));
        };
    };

    // The owner's other program first: it reaches carol's copy.
    const std::optional<ino_t> ownInode = inodeOf(ownSidecar);
    ASSERT_TRUE(writeFile(ownSidecar, dated(0.5)));
    ASSERT_EQ(inodeOf(ownSidecar), ownInode) << "the sidecar was rewritten in place";
    participant->until({ { "cmd", "files" }, { "folder", selects.absolutePath() }, { "pixels", false } }, holdsExposure("0.50"),
        "the owner's save reaches carol's copy", pushDeadlineMs);

    // Then carol's, with the same date.
    const std::optional<ino_t> copyInode = inodeOf(copySidecar);
    ASSERT_TRUE(writeFile(copySidecar, dated(-1.0)));
    ASSERT_EQ(inodeOf(copySidecar), copyInode) << "the sidecar was rewritten in place";
    owner->until({ { "cmd", "files" }, { "folder", trip(QStringLiteral("Day 1/Selects")) }, { "pixels", false } }, holdsExposure("-1.00"),
        "carol's later save reaches the owner's sidecar", pushDeadlineMs);
    const QJsonObject copy = participant->must({ { "cmd", "files" }, { "folder", selects.absolutePath() }, { "pixels", false } });
    EXPECT_TRUE(holdsExposure("-1.00")(copy)) << "carol keeps her own save";
}

// The owner's other computer holds a preview of each photo of the tree; the original it asks for
// from the photo's menu comes from the computer that has it and lands beside the copy.
TEST_P(SharedFolderScenario, TheOwnersOtherComputerGetsTheOriginalBesideItsCopy)
{
    owner = start(1, QStringLiteral("studio"));
    signIn(*owner, QStringLiteral("alice"));
    owner->turnOnCloudLibrary();
    owner->open(trip());
    owner->waitSynced();

    std::unique_ptr<ProgramComputer> laptop = start(3, QStringLiteral("laptop"));
    laptop->turnOnCloudLibrary();
    if (GetParam() == Backend::Postgres) {
        laptop->waitSynced();
        signIn(*laptop, QStringLiteral("alice"));
    }
    const QString devices = QStringLiteral("From My Devices/");
    const QJsonObject copies = laptop->until({ { "cmd", "copies" } },
        [&](const QJsonObject &now) { return sharedCopy(now, treePhotos.at(0), false, devices).value("width").toInt() > 0; },
        "the laptop holds a preview of the top photo");
    const QJsonObject copy = sharedCopy(copies, treePhotos.at(0), false, devices);
    const QString copyPath = copies.value("base").toString() + u'/' + copy.value("path").toString();
    ASSERT_NE(QFileInfo(copyPath).suffix(), QStringLiteral("jpg")) << "the copy is a preview, not the original";
    laptop->open(QFileInfo(copyPath).absolutePath());
    laptop->until({ { "cmd", "grid" } },
        [&](const QJsonObject &grid) { return grid.value("ratings").toObject().contains(QFileInfo(copyPath).fileName()); },
        "the grid draws a cell for the copy");

    QElapsedTimer clock;
    clock.start();
    const QJsonObject item = itemMenu(*laptop, QFileInfo(copyPath).fileName(), QStringLiteral("Request Original from the Other Computer"));
    ASSERT_TRUE(item.value("enabled").toBool()) << QJsonDocument(item).toJson().toStdString();
    const QString original = QFileInfo(copyPath).absolutePath() + QStringLiteral("/T1.jpg");
    const QString relative = copy.value("path").toString().section(u'/', 0, -2) + QStringLiteral("/T1.jpg");
    laptop->until({ { "cmd", "copies" } },
        [&](const QJsonObject &now) {
            for (const QJsonValue &file : now.value("files").toArray()) {
                if (file.toObject().value("path").toString() == relative)
                    return file.toObject().value("width").toInt() == 360;
            }
            return false;
        },
        "the original lands beside the copy", programDeadlineMs);
    printTiming("the original reached the other computer", clock);
    QFile received(original);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), photo(0)) << "the owner's bytes, unchanged";
    showsMosaic(*laptop, QStringLiteral("Trip"), "the laptop's sidebar shows the studio's mosaic of the tree");
}

// The owner's laptop asks for the original of a photo of the shared tree from the photo's menu,
// and the owner approves it in the Cloud tab: it lands beside the laptop's copy, and the
// participant's computer, which did not ask, does not keep it.
TEST_P(SharedFolderScenario, AnOriginalTheLaptopAsksForReachesTheLaptopAlone)
{
    if (!twoPeopleMeet())
        GTEST_SKIP() << onePerson;
    const QString link = ownerSharesTheTrip();
    ASSERT_FALSE(link.isEmpty());
    const QJsonObject carols = participantJoins(link);
    ASSERT_TRUE(holdsTheTree(carols));
    std::unique_ptr<ProgramComputer> laptop = laptopHoldsTheTree();
    const QJsonObject copies = laptop->must({ { "cmd", "copies" }, { "pixels", false } });
    const QString top = copies.value("base").toString() + u'/' + sharedCopy(copies, treePhotos.at(0), false, devicesRoot).value("path").toString();
    laptop->open(QFileInfo(top).absolutePath());
    laptop->until({ { "cmd", "grid" } }, [&](const QJsonObject &grid) { return grid.value("ratings").toObject().contains(QFileInfo(top).fileName()); },
        "the grid draws a cell for the copy");

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(itemMenu(*laptop, QFileInfo(top).fileName(), QStringLiteral("Request Original from the Other Computer")).value("enabled").toBool());
    owner->must({ { "cmd", "click" }, { "name", "InspectorTab:Cloud" } });
    onceItIsThere(*owner, { { "cmd", "click" }, { "name", "CloudApprove" } });
    const QString original = QFileInfo(top).absolutePath() + QStringLiteral("/T1.jpg");
    laptop->until({ { "cmd", "files" }, { "folder", QFileInfo(top).absolutePath() }, { "pixels", false } },
        [](const QJsonObject &files) { return ProgramComputer::file(files, "T1.jpg").value("size").toInt() > 0; },
        "the approved original lands beside the laptop's copy", pushDeadlineMs);
    printTiming("approved, the original reached the laptop", clock);
    QFile received(original);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), photo(0)) << "the owner's bytes, unchanged";
    EXPECT_FALSE(windowTitled(laptop->must({ { "cmd", "windows" } }), QStringLiteral("did not arrive"))) << "no failure to tell";

    // Carol's computer hears of the original and leaves it ("… not kept here"), or, busy, reads
    // the share only after the original has left it: either way nothing of it is hers.
    participant->waitSynced();
    EXPECT_TRUE(participant->must({ { "cmd", "log" }, { "containing", "originale: T1.jpg ricevuto" } }).value("lines").toArray().isEmpty())
        << "carol's computer took the original";
    const QString carolsCopy = copyPath(carols, treePhotos.at(0));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(carolsCopy).absolutePath() + QStringLiteral("/T1.jpg")));
}

// The library goes away (the server stops; the embedded library's file is held by another
// program) while both computers rate the same photo, the owner first; the laptop also rates a
// photo of its copy alone (and, with the server, starts again while it is still away). Once the
// library answers, the laptop's owed edits go up by the rule of any edit: the newer rating wins on
// both sides.
TEST_P(SharedFolderScenario, AnEditMadeInACopyWhileTheLibraryIsAwayReachesTheOwnerOnceItAnswers)
{
    ownerSendsTheTrip(/*wholeTree=*/true);
    std::unique_ptr<ProgramComputer> laptop = laptopHoldsTheTree();
    laptop->waitSynced();
    const QJsonObject copies = laptop->must({ { "cmd", "copies" }, { "pixels", false } });
    const QString top = copies.value("base").toString() + u'/' + sharedCopy(copies, treePhotos.at(0), false, devicesRoot).value("path").toString();
    const QString day = copies.value("base").toString() + u'/' + sharedCopy(copies, treePhotos.at(1), false, devicesRoot).value("path").toString();

    std::unique_ptr<EmbeddedLibraryHold> hold;
    if (GetParam() == Backend::Postgres)
        ASSERT_TRUE(PostgresTestServer::shared()->stopServer());
    else
        hold = std::make_unique<EmbeddedLibraryHold>(m_dir.filePath(QStringLiteral("library")));
    rate(*owner, trip(QStringLiteral("Day 1/D1.jpg")), 3);
    owner->until({ { "cmd", "grid" } }, [](const QJsonObject &grid) { return grid.value("ratings").toObject().value("D1.jpg").toInt() == 3; },
        "the owner's rating is drawn");
    rate(*laptop, top, 4);
    rate(*laptop, day, 2);
    laptop->until({ { "cmd", "grid" } }, [&](const QJsonObject &grid) { return grid.value("ratings").toObject().value(QFileInfo(day).fileName()).toInt() == 2; },
        "the laptop's rating is drawn");
    if (hold) {
        // The figure counts what the library has not taken yet.
        laptop->until({ { "cmd", "status" } }, [](const QJsonObject &status) { return status.value("count").toInt() >= 2; },
            "the laptop counts the two edits it owes");
    }
    if (hold) {
        // The library answers again while the laptop runs on: nothing else the laptop does sends
        // the edits it owes.
        hold.reset();
    } else {
        // Started again while the server is still away: what it owes is remembered, and what it
        // tries at its start fails too.
        laptop.reset();
        laptop = start(3, QStringLiteral("laptop"));
        ASSERT_TRUE(PostgresTestServer::shared()->startServer());
    }

    owner->until({ { "cmd", "files" }, { "folder", trip() }, { "pixels", false } },
        [](const QJsonObject &files) { return hasRating(ProgramComputer::file(files, "T1.xmp").value("text").toString(), 4); },
        "the laptop's rating of its copy reaches the owner's sidecar");
    owner->until({ { "cmd", "files" }, { "folder", trip(QStringLiteral("Day 1")) }, { "pixels", false } },
        [](const QJsonObject &files) { return hasRating(ProgramComputer::file(files, "D1.xmp").value("text").toString(), 2); },
        "the laptop's newer rating wins over the owner's older one");
    laptop->until({ { "cmd", "copies" }, { "pixels", false } },
        [](const QJsonObject &now) { return hasRating(sharedCopy(now, treePhotos.at(1), true, devicesRoot).value("text").toString(), 2); },
        "the laptop keeps its newer rating");
    const QJsonObject rested = laptop->waitSynced();
    EXPECT_EQ(rested.value("count").toInt(), 0) << QJsonDocument(rested).toJson().toStdString();
}

// The owner's other computer holds a copy of the tree with an original it fetched and a rating
// it gave; the owner shares the tree and stops sharing it, twice. The copy follows the tree into
// its share zone and back: nothing of it goes, its layout and favourites stay, and edits still
// travel both ways.
TEST_P(SharedFolderScenario, SharingATreeKeepsItsCopyOnTheOwnersOtherComputer)
{
    ownerSendsTheTrip(/*wholeTree=*/true);
    std::unique_ptr<ProgramComputer> laptop = laptopHoldsTheTree();
    const QJsonObject copies = laptop->must({ { "cmd", "copies" }, { "pixels", false } });
    const QString top = copies.value("base").toString() + u'/' + sharedCopy(copies, treePhotos.at(0), false, devicesRoot).value("path").toString();
    const QString selects = copies.value("base").toString() + u'/' + sharedCopy(copies, treePhotos.at(2), false, devicesRoot).value("path").toString();
    laptop->open(QFileInfo(top).absolutePath());
    laptop->until({ { "cmd", "grid" } }, [&](const QJsonObject &grid) { return grid.value("ratings").toObject().contains(QFileInfo(top).fileName()); },
        "the grid draws a cell for the copy");
    ASSERT_TRUE(itemMenu(*laptop, QFileInfo(top).fileName(), QStringLiteral("Request Original from the Other Computer")).value("enabled").toBool());
    const QString original = QFileInfo(top).absolutePath() + QStringLiteral("/T1.jpg");
    laptop->until({ { "cmd", "files" }, { "folder", QFileInfo(top).absolutePath() }, { "pixels", false } },
        [](const QJsonObject &files) { return ProgramComputer::file(files, "T1.jpg").value("size").toInt() > 0; }, "the original lands beside the copy");
    rate(*laptop, selects, 4);
    owner->until({ { "cmd", "files" }, { "folder", trip(QStringLiteral("Day 1/Selects")) }, { "pixels", false } },
        [](const QJsonObject &files) { return hasRating(ProgramComputer::file(files, "S1.xmp").value("text").toString(), 4); },
        "the laptop's rating reaches the owner");
    laptop->waitSynced();
    const QStringList before = deviceCopyFiles(*laptop);
    const QJsonArray favourites = laptop->must({ { "cmd", "favorites" } }).value("folders").toArray();

    const QString person = twoPeopleMeet() ? QStringLiteral("carol@example.org") : QStringLiteral("nobody@example.org");
    QElapsedTimer clock;
    clock.start();
    shareTheTrip(person);
    // The owner rates inside the shared tree: the laptop's copy follows it into the share's zone.
    rate(*owner, trip(QStringLiteral("T1.jpg")), 5);
    laptop->until({ { "cmd", "copies" }, { "pixels", false } },
        [](const QJsonObject &now) { return hasRating(sharedCopy(now, treePhotos.at(0), true, devicesRoot).value("text").toString(), 5); },
        "the owner's rating in the shared tree reaches the laptop's copy", pushDeadlineMs);
    printTiming("shared, the owner's edit reached the other computer", clock);
    EXPECT_EQ(deviceCopyFiles(*laptop), before) << "nothing of the copy went when the tree was shared";
    ownerStopsSharing(1);
    shareTheTrip(person);
    ownerStopsSharing(2);
    owner->waitSynced();
    laptop->waitSynced();
    printTiming("shared and stopped twice", clock);
    EXPECT_EQ(deviceCopyFiles(*laptop), before) << "the copy keeps its layout and every file";
    EXPECT_EQ(laptop->must({ { "cmd", "favorites" } }).value("folders").toArray(), favourites);

    rate(*owner, trip(QStringLiteral("Day 1/D1.jpg")), 2);
    laptop->until({ { "cmd", "copies" }, { "pixels", false } },
        [](const QJsonObject &now) { return hasRating(sharedCopy(now, treePhotos.at(1), true, devicesRoot).value("text").toString(), 2); },
        "the owner's later rating still reaches the copy", pushDeadlineMs);
    rate(*laptop, selects, 3);
    owner->until({ { "cmd", "files" }, { "folder", trip(QStringLiteral("Day 1/Selects")) }, { "pixels", false } },
        [](const QJsonObject &files) { return hasRating(ProgramComputer::file(files, "S1.xmp").value("text").toString(), 3); },
        "the laptop's later rating still reaches the owner", pushDeadlineMs);
    QFile received(original);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), photo(0)) << "the fetched original stays";
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedFolderScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
