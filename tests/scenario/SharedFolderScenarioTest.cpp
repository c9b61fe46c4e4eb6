// Two people over a shared folder, each the whole program in a process of their own with their own
// home and computer name: the owner shares a folder tree through the Share menu's dialog and hands
// the link over; the other person opens the link and joins as a person would. Permissions and
// Stop Sharing go through the folder's context menu, the window and the alert it opens; ratings are
// keys on the grid, and an original is asked for from the photo's own context menu.
#include "app/node/ProgramComputer.h"
#include "cloud/PostgresTestServer.h"
#include "scenario/ScenarioSupport.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace fq::testing_support {
namespace {

QByteArray photo(int hue)
{
    QImage image(360, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// A sidecar with a rating and, when given, an exposure.
QByteArray sidecar(int rating, std::optional<double> exposure = std::nullopt)
{
    const QString develop = exposure ? QStringLiteral(" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Exposure2012=\"%1\"")
                                           .arg(*exposure, 0, 'f', 2)
                                     : QString();
    return QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\"%2/>"
                          "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>\n")
        .arg(rating)
        .arg(develop)
        .toUtf8();
}

// The shared tree, three levels, one photo rated 1 on each.
const QStringList treePhotos { QStringLiteral("Trip/T1.jpg"), QStringLiteral("Trip/Day 1/D1.jpg"),
    QStringLiteral("Trip/Day 1/Selects/S1.jpg") };

// A change on one computer reaches the other on the push signal; a minute covers the sanitizers
// on a shared machine.
constexpr int pushDeadlineMs = 60000;

void printTiming(const char *step, const QElapsedTimer &clock)
{
    std::cout << "[ timing ] " << step << ": " << clock.elapsed() << " ms\n";
}

class SharedFolderScenario : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Postgres) {
            FQ_REQUIRE_POSTGRES();
            m_database = PostgresTestServer::shared()->createDatabase();
            ASSERT_FALSE(m_database.isEmpty());
            ASSERT_TRUE(PostgresTestServer::shared()->addUser(m_database, QStringLiteral("alice"), QStringLiteral("alice@example.org")));
            ASSERT_TRUE(PostgresTestServer::shared()->addUser(m_database, QStringLiteral("carol"), QStringLiteral("carol@example.org")));
        }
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

    QString home(int computer) const { return m_dir.filePath(QStringLiteral("computer-%1").arg(computer)); }
    QString trip(const QString &inside = {}) const
    {
        return m_pictures + QStringLiteral("/Trip") + (inside.isEmpty() ? QString() : u'/' + inside);
    }

    std::unique_ptr<ProgramComputer> start(int computer, const QString &hostName)
    {
        ProgramComputer::Setup setup;
        setup.program = QStringLiteral(FQ_PROGRAM_NODE);
        setup.home = home(computer);
        setup.hostName = hostName;
        for (int other = 1; other <= 3; ++other) {
            if (other != computer)
                setup.hidden.append(home(other));
        }
        if (GetParam() == Backend::Embedded)
            setup.sharedLibrary = m_dir.filePath(QStringLiteral("library"));
        return std::make_unique<ProgramComputer>(setup);
    }

    void signIn(ProgramComputer &computer, const QString &user)
    {
        if (GetParam() == Backend::Postgres)
            computer.signIn(PostgresTestServer::shared()->connectionText(m_database, user), user, {});
    }

    // The owner's computer sends the tree, then shares "Trip" with carol through Share ▸ Share
    // Current Folder…; the link the program shows for carol.
    QString ownerSharesTheTrip()
    {
        owner = start(1, QStringLiteral("studio"));
        signIn(*owner, QStringLiteral("alice"));
        owner->turnOnCloudLibrary();
        // Only the top folder is browsed: sharing it shares the levels below all the same.
        owner->open(trip());
        owner->waitSynced();
        const QJsonObject item = owner->must({ { "cmd", "menu" }, { "menu", "Share" }, { "item", "Share Current Folder via the Cloud Library…" } });
        EXPECT_TRUE(item.value("enabled").toBool()) << "the cloud library is on: folders can be shared";
        owner->until({ { "cmd", "windows" } }, [](const QJsonObject &answer) { return windowTitled(answer, "Share “Trip”"); },
            "the share dialog opens");
        owner->must({ { "cmd", "type" }, { "window", "Share “Trip”" }, { "text", "carol@example.org" } });
        owner->must({ { "cmd", "choose" }, { "window", "Share “Trip”" }, { "item", "Can view" } });
        owner->must({ { "cmd", "press" }, { "window", "Share “Trip”" }, { "button", "Share" } });
        const QJsonObject shown = owner->until({ { "cmd", "windows" } },
            [](const QJsonObject &answer) { return windowTitled(answer, "“Trip” Is Shared") || windowTitled(answer, "Sharing “Trip” failed"); },
            "the program shows the link, or why not");
        QString link;
        for (const QJsonValue &window : shown.value("windows").toArray()) {
            for (const QJsonValue &text : window.toObject().value("texts").toArray()) {
                const QUrl url(text.toString(), QUrl::StrictMode);
                if (url.isValid() && !url.scheme().isEmpty() && !text.toString().contains(u' '))
                    link = text.toString();
            }
        }
        EXPECT_FALSE(link.isEmpty()) << "the program shows a link: " << QJsonDocument(shown).toJson().toStdString();
        if (!link.isEmpty())
            owner->must({ { "cmd", "press" }, { "window", "“Trip” Is Shared" }, { "button", "Close" } });
        return link;
    }

    static bool windowTitled(const QJsonObject &answer, const QString &title)
    {
        for (const QJsonValue &window : answer.value("windows").toArray()) {
            if (window.toObject().value("title").toString() == title)
                return true;
            for (const QJsonValue &text : window.toObject().value("texts").toArray()) {
                if (text.toString().contains(title))
                    return true;
            }
        }
        return false;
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

    static bool holdsTheTree(const QJsonObject &copies)
    {
        return std::all_of(treePhotos.cbegin(), treePhotos.cend(), [&](const QString &treePath) {
            const QJsonObject copy = sharedCopy(copies, treePath);
            return copy.value("width").toInt() > 0;
        });
    }

    // Carol opens the link, says Join, and waits for the whole tree with its previews.
    QJsonObject participantJoins(const QString &link)
    {
        participant = start(2, QStringLiteral("carol-laptop"));
        participant->turnOnCloudLibrary();
        if (GetParam() == Backend::Postgres) {
            participant->waitSynced();
            signIn(*participant, QStringLiteral("carol"));
        }
        participant->waitSynced();
        participant->must({ { "cmd", "open" }, { "paths", QJsonArray { link } } });
        participant->until({ { "cmd", "windows" } }, [](const QJsonObject &answer) { return windowTitled(answer, "Join"); },
            "the program asks whether to join");
        participant->must({ { "cmd", "press" }, { "window", "Join" }, { "button", "Join" } });
        return participant->until({ { "cmd", "copies" } }, holdsTheTree, "carol holds a copy of every photo of the tree, with its preview");
    }

    // The copy's path on the participant's disk.
    static QString copyPath(const QJsonObject &copies, const QString &treePath)
    {
        const QJsonObject copy = sharedCopy(copies, treePath);
        return copy.isEmpty() ? QString() : copies.value("base").toString() + u'/' + copy.value("path").toString();
    }

    // The person opens the photo's folder and clicks the photo, as the open request does.
    static void selectPhoto(ProgramComputer &computer, const QString &path)
    {
        computer.open(QFileInfo(path).absolutePath());
        computer.must({ { "cmd", "open" }, { "paths", QJsonArray { path } } });
        computer.until({ { "cmd", "grid" } },
            [&](const QJsonObject &grid) {
                const QString name = QFileInfo(path).fileName();
                return grid.value("selected").toArray().contains(name) && grid.value("ratings").toObject().contains(name);
            },
            "the photo is selected and its cell drawn");
    }

    // Until the participant's computer has read that she may edit (copies start read-only).
    void participantMayEdit()
    {
        participant->until({ { "cmd", "log" }, { "containing", QStringLiteral("permesso lettura e scrittura") } },
            [](const QJsonObject &lines) { return !lines.value("lines").toArray().isEmpty(); },
            "carol's computer reads that she may edit", pushDeadlineMs);
    }

    // The owner makes the participant an editor in Manage People…, until her computer knows it.
    void ownerMakesParticipantEditor()
    {
        const QString people = QStringLiteral("“Trip” — Shared With");
        const QJsonObject item = owner->must({ { "cmd", "folderMenu" }, { "folder", trip() }, { "item", "Manage People…" } });
        ASSERT_TRUE(item.value("enabled").toBool());
        owner->until({ { "cmd", "windows" } },
            [&](const QJsonObject &answer) { return windowTitled(answer, people) && windowTitled(answer, QStringLiteral("Accepted")); },
            "the owner's window lists carol, who accepted");
        QElapsedTimer clock;
        clock.start();
        owner->must({ { "cmd", "choose" }, { "window", people }, { "item", "Can edit" } });
        participantMayEdit();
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

    QTemporaryDir m_dir;
    QString m_database;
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

    // With S1's folder open on her computer, another program of carol's darkens her copy of S1.
    const QFileInfo selects(copyPath(copies, treePhotos.at(2)));
    participant->open(selects.absolutePath());
    const QString stamp = QStringLiteral(" xmp:ModifyDate=\"%1\"/>").arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    ASSERT_TRUE(writeFile(selects.absolutePath() + QStringLiteral("/S1.xmp"), QString::fromUtf8(sidecar(1, -1.0)).replace(QStringLiteral("/>"), stamp).toUtf8()));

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
    const QJsonObject item = laptop->must(
        { { "cmd", "itemMenu" }, { "name", QFileInfo(copyPath).fileName() }, { "item", "Request Original from the Other Computer" } });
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

INSTANTIATE_TEST_SUITE_P(Backends, SharedFolderScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
