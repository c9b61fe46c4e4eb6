// Two people over a gallery shared through the cloud library, each the whole program in a process
// of their own with their own home, login and computer name: alice selects photos and chooses
// Share ▸ Share Gallery via the Cloud Library…, picks who may open it in the sheet and publishes;
// on the library server she keeps it to invited people and invites bob from Published Galleries.
// Bob opens the link she passes on, agrees, and finds her photos in the received gallery's window.
#include "app/node/ProgramComputer.h"
#include "cloud/PostgresTestServer.h"
#include "scenario/ScenarioSupport.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

namespace fq::testing_support {
namespace {

const QStringList galleryPhotos { QStringLiteral("Lake 1.jpg"), QStringLiteral("Lake 2.jpg"), QStringLiteral("Lake 3.jpg") };
const QString galleryTitle = QStringLiteral("Lakes for Bob");
const QString sheetTitle = QStringLiteral("Share Gallery via the Cloud Library");

class SharedGalleryScenario : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Postgres) {
            FQ_REQUIRE_POSTGRES();
            m_database = databaseWithPeople({ QStringLiteral("alice"), QStringLiteral("bob") });
            ASSERT_FALSE(m_database.isEmpty());
        }
        m_lakes = home(1) + QStringLiteral("/Pictures/Lakes");
        for (qsizetype index = 0; index < galleryPhotos.size(); ++index)
            ASSERT_TRUE(writeFile(m_lakes + u'/' + galleryPhotos.at(index), plainPhoto(int(index) * 100, QSize(480, 320))));
    }

    QString home(int computer) const { return m_dir.filePath(QStringLiteral("computer-%1").arg(computer)); }

    // On the embedded library the two people are two logins over one library folder; on the
    // server, two accounts.
    std::unique_ptr<ProgramComputer> start(int computer, const QString &hostName, const QString &user)
    {
        ProgramComputer::Setup setup;
        setup.program = QStringLiteral(FQ_PROGRAM_NODE);
        setup.home = home(computer);
        setup.hostName = hostName;
        setup.hidden.append(home(computer == 1 ? 2 : 1));
        setup.user = user;
        if (GetParam() == Backend::Embedded)
            setup.sharedLibrary = m_dir.filePath(QStringLiteral("library"));
        auto started = std::make_unique<ProgramComputer>(setup);
        if (GetParam() == Backend::Postgres) {
            started->signIn(PostgresTestServer::shared()->connectionText(m_database, user), user, {});
            // Links are looked up in the library the program has reopened for the account.
            started->until({ { "cmd", "log" }, { "containing", QStringLiteral("dopo il cambio di account della libreria cloud") } },
                [](const QJsonObject &lines) { return !lines.value("lines").toArray().isEmpty(); },
                "the program follows the account");
        }
        return started;
    }

    // Presses the button once the window enables it (the sheet checks the account first).
    static void pressWhenEnabled(ProgramComputer &computer, const QString &window, const QString &button)
    {
        const QDeadlineTimer deadline(programDeadlineMs);
        QJsonObject answer;
        do {
            answer = computer.node().send({ { "cmd", "press" }, { "window", window }, { "button", button } });
            if (answer.value("ok").toBool())
                return;
            QThread::msleep(300);
        } while (!deadline.hasExpired());
        ADD_FAILURE() << "never could press " << button.toStdString() << " in " << window.toStdString() << ": "
                      << QJsonDocument(answer).toJson().toStdString();
    }

    // Alice shares the Lakes photos with the access the sheet offers as `access`; the link the
    // sheet shows.
    QString aliceSharesTheLakes(const QString &access)
    {
        alice->open(m_lakes);
        alice->until({ { "cmd", "grid" } }, [](const QJsonObject &grid) { return grid.value("items").toArray().size() == 3; },
            "the three photos are listed");
        EXPECT_TRUE(alice->must({ { "cmd", "menu" }, { "menu", "Edit" }, { "item", "Select All" } }).value("enabled").toBool());
        const QJsonObject item = alice->must({ { "cmd", "menu" }, { "menu", "Share" }, { "item", sheetTitle + QStringLiteral("…") } });
        EXPECT_TRUE(item.value("enabled").toBool()) << "galleries can be shared with people";
        const QJsonObject sheet = alice->until({ { "cmd", "windows" } },
            [](const QJsonObject &answer) { return !windowShowing(answer, sheetTitle).isEmpty(); }, "the publish sheet opens");
        EXPECT_TRUE(shows(windowShowing(sheet, sheetTitle), QStringLiteral("3 photos")));
        alice->must({ { "cmd", "type" }, { "window", sheetTitle }, { "text", galleryTitle } });
        alice->must({ { "cmd", "choose" }, { "window", sheetTitle }, { "item", access } });
        pressWhenEnabled(*alice, sheetTitle, QStringLiteral("Publish"));
        const QJsonObject done = alice->until({ { "cmd", "windows" } },
            [](const QJsonObject &answer) {
                const QJsonObject window = windowShowing(answer, sheetTitle);
                return shows(window, QStringLiteral("Copy Link")) || shows(window, QStringLiteral("Retry"));
            },
            "the sheet says the gallery is published, or why not");
        QString link;
        for (const QJsonValue &text : windowShowing(done, sheetTitle).value("texts").toArray()) {
            const QUrl url(text.toString(), QUrl::StrictMode);
            if (url.isValid() && !url.scheme().isEmpty() && !text.toString().contains(u' '))
                link = text.toString();
        }
        EXPECT_FALSE(link.isEmpty()) << "the sheet shows the link: " << QJsonDocument(done).toJson().toStdString();
        EXPECT_TRUE(shows(windowShowing(done, sheetTitle), QStringLiteral("3 of 3 photos uploaded")));
        // Her own link opens her gallery here, read from her own library with nothing to accept.
        alice->must({ { "cmd", "press" }, { "window", sheetTitle }, { "button", "Open Link" } });
        alice->until({ { "cmd", "windows" } },
            [](const QJsonObject &answer) {
                const QJsonObject window = windowShowing(answer, galleryTitle);
                return window.value("title").toString() == galleryTitle && shows(window, QStringLiteral("3 photos"));
            },
            "alice's own gallery opens with its photos");
        alice->must({ { "cmd", "press" }, { "window", sheetTitle }, { "button", "Done" } });
        return link;
    }

    // Alice invites bob from Share ▸ Published Galleries…: the row, Invite…, his address.
    void aliceInvitesBob()
    {
        alice->must({ { "cmd", "menu" }, { "menu", "Share" }, { "item", "Published Galleries…" } });
        alice->until({ { "cmd", "windows" } },
            [](const QJsonObject &answer) { return shows(windowShowing(answer, QStringLiteral("Published Galleries")), galleryTitle); },
            "the gallery is listed");
        alice->must({ { "cmd", "pick" }, { "window", "Published Galleries" }, { "item", galleryTitle } });
        alice->must({ { "cmd", "press" }, { "window", "Published Galleries" }, { "button", "Invite…" } });
        const QString prompt = QStringLiteral("Invite someone to “%1”").arg(galleryTitle);
        alice->until({ { "cmd", "windows" } }, [&](const QJsonObject &answer) { return !windowShowing(answer, prompt).isEmpty(); },
            "the program asks whom to invite");
        alice->must({ { "cmd", "type" }, { "window", prompt }, { "text", "bob@example.org" } });
        alice->must({ { "cmd", "press" }, { "window", prompt }, { "button", "Invite" } });
        const QJsonObject told = alice->until({ { "cmd", "windows" } },
            [](const QJsonObject &answer) {
                return !windowShowing(answer, QStringLiteral("Invited ")).isEmpty()
                    || !windowShowing(answer, QStringLiteral("Couldn't invite")).isEmpty();
            },
            "the program says whether bob is invited");
        EXPECT_FALSE(windowShowing(told, QStringLiteral("Invited ")).isEmpty()) << QJsonDocument(told).toJson().toStdString();
        alice->must({ { "cmd", "press" }, { "window", "Invited " }, { "button", "OK" } });
    }

    // Bob opens the link, says Open, and waits for the gallery's window with its photos; that
    // window's texts.
    QJsonObject bobOpens(const QString &link)
    {
        bob->must({ { "cmd", "open" }, { "paths", QJsonArray { link } } });
        const QString question = QStringLiteral("Open “%1”?").arg(galleryTitle);
        const QJsonObject asked = bob->until({ { "cmd", "windows" } },
            [&](const QJsonObject &answer) { return !windowShowing(answer, question).isEmpty(); },
            "the program asks whether to open the gallery");
        EXPECT_TRUE(shows(windowShowing(asked, question), GetParam() == Backend::Postgres ? QStringLiteral("alice@example.org") : QString()))
            << "the question names who shares it: " << QJsonDocument(asked).toJson().toStdString();
        bob->must({ { "cmd", "press" }, { "window", question }, { "button", "Open" } });
        const QJsonObject shown = bob->until({ { "cmd", "windows" } },
            [](const QJsonObject &answer) {
                const QJsonObject window = windowShowing(answer, galleryTitle);
                return shows(window, QStringLiteral("3 photos")) || shows(window, QStringLiteral("Try Again"));
            },
            "bob's window shows the gallery, or why not");
        return windowShowing(shown, galleryTitle);
    }

    QTemporaryDir m_dir;
    QString m_database;
    QString m_lakes;
    std::unique_ptr<ProgramComputer> alice;
    std::unique_ptr<ProgramComputer> bob;
};

TEST_P(SharedGalleryScenario, BobOpensTheGalleryAliceSharedWithHim)
{
    alice = start(1, QStringLiteral("alice-studio"), QStringLiteral("alice"));
    // The embedded library finds nobody by address: there the gallery goes to anyone with its link.
    const bool invitation = GetParam() == Backend::Postgres;
    const QString link = aliceSharesTheLakes(invitation ? QStringLiteral("Invited people only") : QStringLiteral("Anyone with the link"));
    ASSERT_FALSE(link.isEmpty());

    bob = start(2, QStringLiteral("bob-laptop"), QStringLiteral("bob"));
    if (invitation) {
        // The link alone opens nothing for someone not yet invited, and the program says why.
        bob->must({ { "cmd", "open" }, { "paths", QJsonArray { link } } });
        const QString refused = QStringLiteral("The Link Can’t Be Opened");
        const QJsonObject told = bob->until({ { "cmd", "windows" } },
            [&](const QJsonObject &answer) { return !windowShowing(answer, refused).isEmpty(); }, "the program says the link leads nowhere");
        EXPECT_TRUE(shows(windowShowing(told, refused), QStringLiteral("The cloud library answered: the share admits only invited people (10).")))
            << QJsonDocument(told).toJson().toStdString();
        bob->must({ { "cmd", "press" }, { "window", refused }, { "button", "OK" } });
        ASSERT_NO_FATAL_FAILURE(aliceInvitesBob());
    }
    const QJsonObject window = bobOpens(link);
    EXPECT_EQ(window.value("title").toString(), galleryTitle);
    for (const QString &name : galleryPhotos)
        EXPECT_TRUE(shows(window, name)) << name.toStdString() << ": " << QJsonDocument(window).toJson().toStdString();
    EXPECT_FALSE(shows(window, QStringLiteral("Try Again")));
    const QJsonArray accepted = bob->must({ { "cmd", "log" }, { "containing", "accetto la condivisione" } }).value("lines").toArray();
    EXPECT_FALSE(accepted.isEmpty()) << "bob joined alice's share, not a copy of his own";
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedGalleryScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
