// The driver of the tests that start two node processes (two computers of one user, or two
// people): the backends they meet on, a small photo, and the fixture that starts a computer,
// dumps it each time it pushes a change until a condition holds, and waits for it to rest.
#pragma once

#include "cloud/PostgresTestServer.h"
#include "support/NodeProcess.h"

#include <QtCore/QBuffer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace fq::testing_support {

// Every wait for the other computer: the machine is shared and the sanitizers are slow.
constexpr int twoNodeDeadlineMs = 120000;

enum class TwoNodeBackend { Embedded, Postgres };

inline void PrintTo(TwoNodeBackend backend, std::ostream *stream)
{
    *stream << (backend == TwoNodeBackend::Embedded ? "embedded library" : "PostgreSQL server");
}

// The bytes of a small photo; the same bytes on both computers make the same picture.
inline QByteArray twoNodePhotoBytes()
{
    QImage image(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

inline bool writeTwoNodeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readTwoNodeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file of a dump's folder listing, by name; empty when absent.
inline QJsonObject dumpedFile(const QJsonObject &dump, const QString &name)
{
    for (const QJsonValue &file : dump.value("files").toArray()) {
        if (file.toObject().value("name").toString() == name)
            return file.toObject();
    }
    return {};
}

inline bool hasRating(const QString &text, int rating)
{
    return text.contains(QStringLiteral("xmp:Rating=\"%1\"").arg(rating)) || text.contains(QStringLiteral("<xmp:Rating>%1<").arg(rating));
}


// Each computer hides the other's files behind a mount of its own, which needs a mount namespace;
// a machine that gives none cannot hold two computers apart on one disk.
inline bool mountNamespacesAvailable()
{
    static const bool available = QProcess::execute(QStringLiteral("unshare"), { QStringLiteral("-m"), QStringLiteral("true") }) == 0;
    return available;
}

class SyncTwoNode : public ::testing::TestWithParam<TwoNodeBackend>
{
protected:
    void SetUp() override
    {
        if (!mountNamespacesAvailable())
            GTEST_SKIP() << "this machine gives no mount namespace (unshare -m), so two computers cannot be kept apart";
        if (GetParam() == TwoNodeBackend::Postgres) {
            FQ_REQUIRE_POSTGRES();
            m_database = PostgresTestServer::shared()->createDatabase();
            ASSERT_FALSE(m_database.isEmpty());
            for (const char *user : { "alice", "bob" })
                ASSERT_TRUE(PostgresTestServer::shared()->addUser(m_database, QLatin1String(user), QLatin1String(user) + QStringLiteral("@example.org")));
        }
        m_photo = twoNodePhotoBytes();
    }

    QString computerHome(int computer) const { return m_dir.filePath(QStringLiteral("computer-%1").arg(computer)); }

    // A computer of the user's (or of another person's) with sync turned on; with shared folders,
    // other computers' trees are copied under "From My Devices" as the program does.
    std::unique_ptr<NodeProcess> computer(int number, bool sharedFolders = false, const QString &user = QStringLiteral("alice"))
    {
        // Each computer sees its own files only: the other's paths are empty there.
        const QString other = computerHome(number == 1 ? 2 : 1);
        QDir().mkpath(computerHome(number));
        QDir().mkpath(other);
        auto node = std::make_unique<NodeProcess>(QStringLiteral(FQ_SYNC_NODE), computerHome(number), QStringList { "--hide", other });
        QJsonObject start { { "cmd", "start" }, { "sharedFolders", sharedFolders } };
        if (GetParam() == TwoNodeBackend::Embedded) {
            start.insert("library", m_dir.filePath(QStringLiteral("library")));
            if (user != u"alice")
                start.insert("libraryUser", user);
            // The address the server knows each user by, for look-ups by e-mail.
            start.insert("email", user + QStringLiteral("@example.org"));
        } else {
            node->must({ { "cmd", "setAccount" }, { "signedIn", true },
                { "connection", PostgresTestServer::shared()->connectionText(m_database, user) }, { "user", user },
                { "password", "" } });
        }
        const QJsonObject started = node->must(start);
        EXPECT_FALSE(started.value("deviceID").toString().isEmpty());
        return node;
    }

    // Dumps the computer (with the folder's files) until the condition holds; the last dump.
    QJsonObject dumpUntil(NodeProcess &node, const QString &folder, const std::function<bool(const QJsonObject &)> &condition,
        const char *what, const QString &log = {})
    {
        QJsonObject command { { "cmd", "dump" }, { "folder", folder } };
        if (!log.isEmpty())
            command.insert("log", log);
        return dumpCommandUntil(node, command, condition, what);
    }

    // The same with the dump command's own arguments: dumped again each time the computer pushes
    // a change.
    QJsonObject dumpCommandUntil(NodeProcess &node, const QJsonObject &command, const std::function<bool(const QJsonObject &)> &condition,
        const char *what)
    {
        QJsonObject dump;
        if (!eventually({ &node }, [&] { return condition(dump = node.must(command)); }))
            ADD_FAILURE() << "never came true: " << what << "\nlast dump: " << QJsonDocument(dump).toJson().toStdString();
        return dump;
    }

    // Asks the condition (which may speak to the computers) again each time one of them pushes a
    // change, until it holds; false at the deadline. After a long quiet it looks once more
    // anyway, and says so when it holds only after such a quiet: a change may not have been pushed.
    static bool eventually(const QList<NodeProcess *> &nodes, const std::function<bool()> &condition)
    {
        constexpr qint64 quietMs = 10000;
        const QDeadlineTimer deadline(twoNodeDeadlineMs);
        for (bool first = true;; first = false) {
            const QDeadlineTimer quiet(std::min(quietMs, std::max<qint64>(deadline.remainingTime(), 0)));
            if (waitUntilTrue(nodes, condition, quiet)) {
                if (!first)
                    std::fprintf(stderr, "two-node test: the condition came true only after %lld ms with nothing pushed\n", (long long)quietMs);
                return true;
            }
            if (deadline.hasExpired())
                return false;
        }
    }

    void waitIdle(NodeProcess &node)
    {
        node.must({ { "cmd", "waitIdle" }, { "timeoutMs", twoNodeDeadlineMs } }, twoNodeDeadlineMs + 10000);
    }

    // Computer 2 holds the photo (no sidecar yet) in a folder of its own; computer 1 then rates it
    // 3 and enrols its folder; computer 2 gets the sidecar.
    void meetOverOnePhoto()
    {
        second = computer(2);
        secondFolder = computerHome(2) + QStringLiteral("/Pictures/Copied from card");
        secondImage = secondFolder + QStringLiteral("/IMG_0001.JPG");
        ASSERT_TRUE(writeTwoNodeFile(secondImage, m_photo));
        second->must({ { "cmd", "enrol" }, { "folder", secondFolder } });
        waitIdle(*second);

        ASSERT_NO_FATAL_FAILURE(firstComputerRatesItsPhoto());

        dumpUntil(
            *second, secondFolder,
            [&](const QJsonObject &dump) {
                return hasRating(dumpedFile(dump, "IMG_0001.xmp").value("text").toString(), 3);
            },
            "the second computer has the rated sidecar");
        waitIdle(*second);
    }

    // Computer 1 holds the photo in a folder of its own, rates it 3 and enrols the folder.
    void firstComputerRatesItsPhoto()
    {
        first = computer(1);
        ASSERT_NO_FATAL_FAILURE(firstComputerHoldsARatedPhoto());
    }

    // The started computer 1 holds the photo in "Trip", rates it 3 and enrols the folder.
    void firstComputerHoldsARatedPhoto()
    {
        firstFolder = computerHome(1) + QStringLiteral("/Photos/Trip");
        firstImage = firstFolder + QStringLiteral("/IMG_0001.JPG");
        ASSERT_TRUE(writeTwoNodeFile(firstImage, m_photo));
        first->must({ { "cmd", "writeSidecar" }, { "image", firstImage }, { "rating", 3 }, { "modifyDate", "2026-03-14T09:00:00Z" } });
        first->must({ { "cmd", "enrol" }, { "folder", firstFolder } });
        waitIdle(*first);
    }

    // Both computers ask the server and rest.
    void askBothAndWait()
    {
        for (NodeProcess *node : { first.get(), second.get() }) {
            node->must({ { "cmd", "checkNow" } });
            waitIdle(*node);
        }
    }

    QTemporaryDir m_dir;
    QString m_database;
    QByteArray m_photo;
    std::unique_ptr<NodeProcess> first;
    std::unique_ptr<NodeProcess> second;
    QString firstFolder;
    QString firstImage;
    QString secondFolder;
    QString secondImage;
};

} // namespace fq::testing_support
