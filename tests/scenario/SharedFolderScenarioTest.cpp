// Two people over a shared folder, each the whole program in a process of their own with their own
// home and computer name: the owner shares a folder tree through the Share menu's dialog and hands
// the link over; the other person opens the link and joins as a person would. Permissions and
// Stop Sharing go through the folder's context menu and the alert it opens.
#include "app/node/ProgramComputer.h"
#include "cloud/PostgresTestServer.h"
#include "scenario/ScenarioSupport.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <iostream>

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

QByteArray sidecar(int rating)
{
    return QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\"/>"
                          "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>\n")
        .arg(rating)
        .toUtf8();
}

// The shared tree, three levels, one photo rated 1 on each.
const QStringList treePhotos { QStringLiteral("Trip/T1.jpg"), QStringLiteral("Trip/Day 1/D1.jpg"),
    QStringLiteral("Trip/Day 1/Selects/S1.jpg") };

void printTiming(const char *step, const QElapsedTimer &clock)
{
    std::cout << "[ timing ] " << step << ": " << clock.elapsed() << " ms\n";
}

class SharedFolderScenario : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Embedded)
            GTEST_SKIP() << "the embedded library knows nobody by address: the invitation finds no one to share with";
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
        setup.hidden = { home(computer == 1 ? 2 : 1) };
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
        // The library holds the folders the owner has browsed.
        for (const QString &folder : { trip(QStringLiteral("Day 1/Selects")), trip(QStringLiteral("Day 1")), trip() })
            owner->open(folder);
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
    static QJsonObject sharedCopy(const QJsonObject &copies, const QString &treePath, bool sidecarOfIt = false)
    {
        // A copy keeps the photo's name; its preview may be of another kind than the original.
        const QString stem = u'/' + treePath.chopped(4) + u'.';
        for (const QJsonValue &file : copies.value("files").toArray()) {
            const QString path = file.toObject().value("path").toString();
            const QString suffix = QFileInfo(path).suffix().toLower();
            if (!path.startsWith(QStringLiteral("Shared/")) || !path.contains(stem) || path.size() != path.indexOf(stem) + stem.size() + suffix.size())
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

    QTemporaryDir m_dir;
    QString m_database;
    QString m_pictures;
    std::unique_ptr<ProgramComputer> owner;
    std::unique_ptr<ProgramComputer> participant;
};

TEST_P(SharedFolderScenario, StopSharingTakesTheCopyAwayAndNoZoneComesBack)
{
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

INSTANTIATE_TEST_SUITE_P(Backends, SharedFolderScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
