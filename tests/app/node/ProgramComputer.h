// One of the user's computers in a multi-computer scenario, as a test drives it: a home and a
// computer name of its own, the whole program running there (fenquill-program-node, see
// ProgramNode.h), and the steps a person takes in it: sign in to a library server in Settings ▸
// Cloud Library, turn the cloud library on, open a folder, press keys on the grid; with waits
// that fail the test at their deadline.
#pragma once

#include "support/NodeProcess.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <iostream>

#include <functional>
#include <memory>

namespace fq::testing_support {

// Every wait for the other computer: the machine is shared and the sanitizers are slow.
constexpr int programDeadlineMs = 150000;

class ProgramComputer
{
public:
    struct Setup {
        QString program; // the node's executable
        QString home;
        QString hostName;
        // The embedded library's folder every computer reaches; empty with a server account.
        QString sharedLibrary;
        // Other computers' homes: this one cannot see their files.
        QStringList hidden;
        // The login name on this computer; the tester's own when empty.
        QString user;
    };

    explicit ProgramComputer(const Setup &setup)
        : m_setup(setup)
    {
        QDir().mkpath(setup.home);
        QStringList arguments { QStringLiteral("--host"), setup.hostName };
        if (!setup.sharedLibrary.isEmpty())
            arguments << QStringLiteral("--library") << setup.sharedLibrary;
        for (const QString &folder : setup.hidden) {
            QDir().mkpath(folder);
            arguments << QStringLiteral("--hide") << folder;
        }
        QMap<QString, QString> environment;
        if (!setup.user.isEmpty())
            environment.insert(QStringLiteral("USER"), setup.user);
        m_node = std::make_unique<NodeProcess>(setup.program, setup.home, arguments, environment);
    }

    // With FQ_KEEP_NODE_LOGS set, each computer's log outlives the test's folders there.
    ~ProgramComputer()
    {
        m_node.reset();
        const QString keep = qEnvironmentVariable("FQ_KEEP_NODE_LOGS");
        if (keep.isEmpty())
            return;
        QDir().mkpath(keep);
        QDirIterator found(m_setup.home, { QStringLiteral("fenquill*.log") }, QDir::Files, QDirIterator::Subdirectories);
        while (found.hasNext()) {
            const QString file = found.next();
            const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
            const QString name = test ? QString::fromUtf8(test->test_suite_name()) + u'.' + QString::fromUtf8(test->name()) : QString();
            QFile::copy(file, keep + u'/' + QString(name).replace(u'/', u'_') + u'-' + m_setup.hostName + u'-'
                    + QString::number(QDateTime::currentMSecsSinceEpoch()) + u'-' + QFileInfo(file).fileName());
        }
    }

    NodeProcess &node() { return *m_node; }
    QString home() const { return m_setup.home; }
    QJsonObject must(const QJsonObject &command, int timeoutMs = 60000) { return m_node->must(command, timeoutMs); }
    // The answer as it comes, refusals included.
    QJsonObject send(const QJsonObject &command, int timeoutMs = 60000) { return m_node->send(command, timeoutMs); }

    // Settings ▸ Cloud Library ▸ Library Server: the server, the user, the password, Sign In.
    void signIn(const QString &connection, const QString &user, const QString &password)
    {
        must({ { "cmd", "settings" } });
        must({ { "cmd", "fill" }, { "name", "serverConnection" }, { "text", connection } });
        must({ { "cmd", "fill" }, { "name", "serverUser" }, { "text", user } });
        must({ { "cmd", "fill" }, { "name", "serverPassword" }, { "text", password } });
        must({ { "cmd", "click" }, { "name", "serverSignIn" } });
        until({ { "cmd", "text" }, { "name", "serverStatus" } },
            [](const QJsonObject &answer) { return answer.value("text").toString().startsWith(QStringLiteral("Signed in")); },
            "the settings say the computer is signed in");
    }

    void signOut()
    {
        must({ { "cmd", "settings" } });
        must({ { "cmd", "click" }, { "name", "serverSignOut" } });
    }

    // The cloud library's switch, as the settings' confirmation stores it.
    void turnOnCloudLibrary() { must({ { "cmd", "setting" }, { "key", "TWLibrarySyncEnabled" }, { "value", true } }); }

    void open(const QString &path)
    {
        must({ { "cmd", "open" }, { "paths", QJsonArray { path } } });
        // As a person does, who sees the folder's photos before going on: the program takes into
        // the library only a folder whose listing it showed.
        until({ { "cmd", "grid" } },
            [&](const QJsonObject &grid) { return grid.value("folder").toString() == path && grid.value("listed").toBool(); },
            "the folder is open and listed");
    }

    // Until the sync rests after a completed round; the status then.
    QJsonObject waitSynced(int deadlineMs = programDeadlineMs)
    {
        return must({ { "cmd", "waitFor" }, { "status", "idle" }, { "timeoutMs", deadlineMs } }, deadlineMs + 10000)
            .value("status")
            .toObject();
    }

    // Sends the command until its answer meets the condition; the last answer.
    QJsonObject until(const QJsonObject &command, const std::function<bool(const QJsonObject &)> &condition, const char *what,
        int deadlineMs = programDeadlineMs)
    {
        const QDeadlineTimer deadline(deadlineMs);
        QJsonObject answer;
        do {
            answer = m_node->must(command);
            if (condition(answer))
                return answer;
            QThread::msleep(300);
        } while (!deadline.hasExpired());
        ADD_FAILURE() << "never came true on " << m_setup.hostName.toStdString() << ": " << what
                      << "\nlast answer: " << QJsonDocument(answer).toJson().toStdString();
        if (const QString stacks = m_node->threadStacks(); !stacks.isEmpty())
            std::cout << "[ stacks ] " << m_setup.hostName.toStdString() << ":\n" << stacks.toStdString() << std::endl;
        return answer;
    }

    // A file of a "files" or "copies" answer by name; empty when absent.
    static QJsonObject file(const QJsonObject &answer, const QString &name)
    {
        for (const QJsonValue &entry : answer.value("files").toArray()) {
            if (entry.toObject().value("name").toString() == name)
                return entry.toObject();
        }
        return {};
    }

private:
    Setup m_setup;
    std::unique_ptr<NodeProcess> m_node;
};

} // namespace fq::testing_support
