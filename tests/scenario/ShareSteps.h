// The steps of a person who shares a folder or joins one, for the scenarios of several computers
// that begin that way: the computers of one test, each the program in a process of its own with
// its own home and computer name, on the embedded library or on the test server.
#pragma once

#include "app/node/ProgramComputer.h"
#include "cloud/PostgresTestServer.h"
#include "scenario/ScenarioSupport.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace fq::testing_support {

inline bool windowTitled(const QJsonObject &answer, const QString &title)
{
    return !windowShowing(answer, title).isEmpty();
}

// The text of the windows that reads as a link; empty when none does.
inline QString linkShown(const QJsonObject &windows)
{
    for (const QJsonValue &window : windows.value("windows").toArray()) {
        for (const QJsonValue &text : window.toObject().value("texts").toArray()) {
            const QUrl url(text.toString(), QUrl::StrictMode);
            if (url.isValid() && !url.scheme().isEmpty() && !text.toString().contains(u' '))
                return text.toString();
        }
    }
    return {};
}

// The command, sent again until the program takes it: a button appears once the program has
// heard what it is for.
inline QJsonObject onceItIsThere(ProgramComputer &computer, const QJsonObject &command)
{
    const QDeadlineTimer deadline(programDeadlineMs);
    QJsonObject answer;
    do {
        answer = computer.send(command);
        if (answer.value("ok").toBool())
            return answer;
        QThread::msleep(300);
    } while (!deadline.hasExpired());
    ADD_FAILURE() << QJsonDocument(command).toJson().toStdString() << " -> " << QJsonDocument(answer).toJson().toStdString();
    return answer;
}

// The sidebar's row titled `title` in the section ("favorites" or "sharing"); empty when there is
// none.
inline QJsonObject sidebarRow(const QJsonObject &sidebar, const QString &section, const QString &title)
{
    for (const QJsonValue &row : sidebar.value("rows").toArray()) {
        if (row.toObject().value("section").toString() == section && row.toObject().value("title").toString() == title)
            return row.toObject();
    }
    return {};
}

// A change on one computer reaches the other on the push signal; a minute covers the sanitizers
// on a shared machine.
inline constexpr int pushDeadlineMs = 60000;

class ShareScenario : public ::testing::TestWithParam<Backend>
{
protected:
    // On the server, each login has an account with the address login@example.org.
    void meet(const QStringList &logins)
    {
        if (GetParam() != Backend::Postgres)
            return;
        FQ_REQUIRE_POSTGRES();
        m_database = databaseWithPeople(logins);
        ASSERT_FALSE(m_database.isEmpty());
    }

    QString home(int computer) const { return m_dir.filePath(QStringLiteral("computer-%1").arg(computer)); }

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

    // Settings ▸ Cloud Library on the server; the embedded library needs no sign-in.
    void signIn(ProgramComputer &computer, const QString &user)
    {
        if (GetParam() == Backend::Postgres)
            computer.signIn(PostgresTestServer::shared()->connectionText(m_database, user), user, {});
    }

    // The owner's other computer ("laptop", computer 3), with the cloud library on and, on the
    // server, signed in as alice.
    std::unique_ptr<ProgramComputer> ownersLaptop()
    {
        std::unique_ptr<ProgramComputer> laptop = start(3, QStringLiteral("laptop"));
        laptop->turnOnCloudLibrary();
        if (GetParam() == Backend::Postgres) {
            laptop->waitSynced();
            signIn(*laptop, QStringLiteral("alice"));
        }
        return laptop;
    }

    // The computer signs in, turns the cloud library on and sends the folder.
    void sendFolder(ProgramComputer &computer, const QString &user, const QString &folder)
    {
        signIn(computer, user);
        computer.turnOnCloudLibrary();
        computer.open(folder);
        computer.waitSynced();
    }

    // Share ▸ Share Current Folder… on the open folder, for the person, up to pressing Share.
    static void askToShare(ProgramComputer &computer, const QString &folder, const QString &person)
    {
        const QString dialog = QStringLiteral("Share “%1”").arg(QFileInfo(folder).fileName());
        computer.open(folder);
        const QJsonObject item = computer.must({ { "cmd", "menu" }, { "menu", "Share" }, { "item", "Share Current Folder via the Cloud Library…" } });
        EXPECT_TRUE(item.value("enabled").toBool()) << "the cloud library is on: folders can be shared";
        computer.until({ { "cmd", "windows" } }, [&](const QJsonObject &answer) { return windowTitled(answer, dialog); }, "the share dialog opens");
        computer.must({ { "cmd", "type" }, { "window", dialog }, { "text", person } });
        computer.must({ { "cmd", "choose" }, { "window", dialog }, { "item", "Can view" } });
        computer.must({ { "cmd", "press" }, { "window", dialog }, { "button", "Share" } });
    }

    // Until the program shows the folder's link, which it answers (the dialog closed); empty when
    // it said instead that nobody by that address uses the library (the folder shared all the same).
    static QString linkOnceShared(ProgramComputer &computer, const QString &folderName)
    {
        const QString shared = QStringLiteral("“%1” Is Shared").arg(folderName);
        const QString failed = QStringLiteral("Sharing “%1” failed").arg(folderName);
        const QJsonObject shown = computer.until({ { "cmd", "windows" } },
            [&](const QJsonObject &answer) { return windowTitled(answer, shared) || windowTitled(answer, failed); },
            "the program shows the link, or why not");
        if (windowTitled(shown, failed)) {
            EXPECT_TRUE(windowTitled(shown, QStringLiteral("The folder is shared"))) << QJsonDocument(shown).toJson().toStdString();
            computer.must({ { "cmd", "press" }, { "window", failed }, { "button", "OK" } });
            return {};
        }
        const QString link = linkShown(shown);
        EXPECT_FALSE(link.isEmpty()) << "the program shows a link: " << QJsonDocument(shown).toJson().toStdString();
        if (!link.isEmpty())
            computer.must({ { "cmd", "press" }, { "window", shared }, { "button", "Close" } });
        return link;
    }

    // The person's computer, on, signed in and in step, opens the link until the program asks
    // whether to join.
    std::unique_ptr<ProgramComputer> personOpensLink(int computer, const QString &hostName, const QString &user, const QString &link,
        const QString &folderName)
    {
        std::unique_ptr<ProgramComputer> person = start(computer, hostName);
        person->turnOnCloudLibrary();
        person->waitSynced();
        signIn(*person, user);
        person->waitSynced();
        openLink(*person, link, folderName);
        return person;
    }

    // The person opens the link on their computer until the program asks whether to join.
    static void openLink(ProgramComputer &computer, const QString &link, const QString &folderName)
    {
        computer.must({ { "cmd", "open" }, { "paths", QJsonArray { link } } });
        computer.until({ { "cmd", "windows" } },
            [&](const QJsonObject &answer) { return windowTitled(answer, QStringLiteral("Join “%1”?").arg(folderName)); },
            "the program asks whether to join");
    }

    // The person opens the photo's folder and clicks the photo, as the open request does. The
    // folder read again as the request opens it may drop the selection it just took (seen while
    // the library is away): the person then clicks again.
    static void selectPhoto(ProgramComputer &computer, const QString &path)
    {
        const QString name = QFileInfo(path).fileName();
        computer.open(QFileInfo(path).absolutePath());
        const QDeadlineTimer deadline(programDeadlineMs);
        QJsonObject grid;
        do {
            computer.must({ { "cmd", "open" }, { "paths", QJsonArray { path } } });
            for (int look = 0; look < 20; ++look) {
                grid = computer.must({ { "cmd", "grid" } });
                if (grid.value("selected").toArray().contains(name) && grid.value("ratings").toObject().contains(name))
                    return;
                QThread::msleep(300);
            }
        } while (!deadline.hasExpired());
        ADD_FAILURE() << "never selected on " << computer.home().toStdString() << ": " << name.toStdString()
                      << "\nlast answer: " << QJsonDocument(grid).toJson().toStdString();
    }

    // The person opens the copy's folder, selects the photo and presses the rating key.
    static void rate(ProgramComputer &computer, const QString &photo, int stars)
    {
        selectPhoto(computer, photo);
        computer.must({ { "cmd", "key" }, { "key", QString::number(stars) } });
    }

    // The owner makes the person an editor in Manage People… of the folder, until the person's
    // computer has read that they may edit (copies start read-only).
    static void makeEditor(ProgramComputer &owner, const QString &folder, ProgramComputer &person)
    {
        const QString people = QStringLiteral("“%1” — Shared With").arg(QFileInfo(folder).fileName());
        const QJsonObject item = owner.must({ { "cmd", "folderMenu" }, { "folder", folder }, { "item", "Manage People…" } });
        ASSERT_TRUE(item.value("enabled").toBool());
        owner.until({ { "cmd", "windows" } },
            [&](const QJsonObject &answer) { return windowTitled(answer, people) && windowTitled(answer, QStringLiteral("Accepted")); },
            "the owner's window lists the person, who accepted");
        owner.must({ { "cmd", "choose" }, { "window", people }, { "item", "Can edit" } });
        person.until({ { "cmd", "log" }, { "containing", QStringLiteral("permesso lettura e scrittura") } },
            [](const QJsonObject &lines) { return !lines.value("lines").toArray().isEmpty(); },
            "the person's computer reads that they may edit", pushDeadlineMs);
    }

    QTemporaryDir m_dir;
    QString m_database;
};

} // namespace fq::testing_support
