// Two computers of one photographer, each the whole program in a process of its own with its own
// home and computer name, meeting in the cloud library (the embedded one on a disk both reach, or a
// library server). Nothing is prepared behind the program's back: the computers are signed in and
// turned on through the settings, folders are opened as the command line opens them, and photos
// are rated with keys on the grid. The photos come from other programs: sidecars named
// "NAME.XMP" and "NAME.jpg.xmp" without a modification date, and photos turned in a sidecar.
#include "app/node/ProgramComputer.h"
#include "cloud/PostgresTestServer.h"
#include "scenario/ScenarioSupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace fq::testing_support {
namespace {

// A few photos by default; FQ_SCENARIO_PHOTOS asks for more (the timing of a large library).
int photoCountFor()
{
    const int asked = qEnvironmentVariableIntValue("FQ_SCENARIO_PHOTOS");
    return asked > 0 ? asked : 8;
}
const int photoCount = photoCountFor();
// FQ_SCENARIO_PHOTO_WIDTH asks for larger photos (4:3); small ones by default.
int photoWidthFor()
{
    const int asked = qEnvironmentVariableIntValue("FQ_SCENARIO_PHOTO_WIDTH");
    return asked > 0 ? asked : 480;
}
const int photoWidth = photoWidthFor();
// The waits for the whole trip grow with it: the default covers the few photos of the suite.
const int tripDeadlineMs = programDeadlineMs * std::max(1, photoCount / 50);

QString photoName(int index)
{
    return QStringLiteral("DSC_%1").arg(index, 4, 10, QLatin1Char('0'));
}

// Every fourth photo from index 2 on is turned: its pixels lie on their side and its sidecar turns
// them upright.
bool isTurned(int index)
{
    return index % 4 == 2;
}

// Upright, every photo is red along its top; a turned photo stores that band on its left.
QByteArray photoBytes(int index)
{
    QImage upright(photoWidth, photoWidth * 3 / 4, QImage::Format_RGB32);
    upright.fill(QColor::fromHsv((index * 40) % 360, 40, 200));
    QPainter(&upright).fillRect(0, 0, upright.width(), upright.height() / 4, Qt::red);
    return jpegBytes(isTurned(index) ? upright.transformed(QTransform().rotate(-90)) : upright);
}

// A sidecar as another photo application writes it: no modification date.
QByteArray foreignSidecar(int rating, int orientation)
{
    return sidecarText(rating, orientation > 1
            ? QStringLiteral(" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"%1\"").arg(orientation)
            : QString());
}

// The sidecar of each photo as the other programs named it; the turned photos' sidecars say so.
QString sidecarName(int index)
{
    switch (index % 4) {
    case 0:
        return photoName(index) + QStringLiteral(".XMP");
    case 1:
        return photoName(index) + QStringLiteral(".jpg.xmp");
    case 2:
        return photoName(index) + QStringLiteral(".xmp");
    }
    return {};
}

int foreignRating(int index)
{
    return index % 4 == 3 ? 0 : 1 + index % 4;
}

class ProgramScenario : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Postgres) {
            FQ_REQUIRE_POSTGRES();
            m_database = databaseWithPeople({ QStringLiteral("alice") });
            ASSERT_FALSE(m_database.isEmpty());
        }
        m_trip = home(1) + QStringLiteral("/Pictures/Trip");
        for (int index = 0; index < photoCount; ++index) {
            ASSERT_TRUE(writeFile(m_trip + u'/' + photoName(index) + QStringLiteral(".jpg"), photoBytes(index)));
            if (const QString sidecar = sidecarName(index); !sidecar.isEmpty())
                ASSERT_TRUE(writeFile(m_trip + u'/' + sidecar, foreignSidecar(foreignRating(index), isTurned(index) ? 6 : 1)));
        }
        m_clock.start();
    }

    QString home(int computer) const { return m_dir.filePath(QStringLiteral("computer-%1").arg(computer)); }
    QString hostName(int computer) const { return computer == 1 ? QStringLiteral("studio") : QStringLiteral("laptop"); }

    std::unique_ptr<ProgramComputer> start(int computer)
    {
        ProgramComputer::Setup setup;
        setup.program = QStringLiteral(FQ_PROGRAM_NODE);
        setup.home = home(computer);
        setup.hostName = hostName(computer);
        setup.hidden = { home(computer == 1 ? 2 : 1) };
        if (GetParam() == Backend::Embedded)
            setup.sharedLibrary = m_dir.filePath(QStringLiteral("library"));
        return std::make_unique<ProgramComputer>(setup);
    }

    void signIn(ProgramComputer &computer)
    {
        if (GetParam() == Backend::Postgres)
            computer.signIn(PostgresTestServer::shared()->connectionText(m_database, QStringLiteral("alice")), QStringLiteral("alice"), {});
    }

    // The first computer signs in, turns the cloud library on and opens the trip's folder; its
    // photos all go up.
    void firstComputerSendsTheTrip()
    {
        first = start(1);
        signIn(*first);
        first->turnOnCloudLibrary();
        first->open(m_trip);
        const QJsonObject status = first->waitSynced(tripDeadlineMs);
        EXPECT_EQ(status.value("computer").toString(), hostName(1));
    }

    // The second computer, turned on before it signs in (without a restart), until it holds a copy
    // of every photo of the trip; that answer.
    QJsonObject secondComputerReceivesTheTrip()
    {
        second = start(2);
        second->turnOnCloudLibrary();
        if (GetParam() == Backend::Postgres) {
            second->waitSynced();
            signIn(*second);
        }
        // Asked often while the copies come, so without looking at their pixels.
        second->until({ { "cmd", "copies" }, { "pixels", false } },
            [&](const QJsonObject &copies) {
                for (int index = 0; index < photoCount; ++index) {
                    if (tripCopy(copies, index).isEmpty())
                        return false;
                }
                return true;
            },
            "the second computer holds a copy of every photo of the trip", tripDeadlineMs);
        if (tripReachedMs < 0)
            tripReachedMs = m_clock.elapsed();
        return second->must({ { "cmd", "copies" } });
    }

    // The copy of the trip's photo on the second computer (not its sidecar); empty while it has none.
    QJsonObject tripCopy(const QJsonObject &copies, int index) const
    {
        const QString prefix = QStringLiteral("From My Devices/%1/Trip/%2.").arg(hostName(1), photoName(index));
        for (const QJsonValue &file : copies.value("files").toArray()) {
            const QString path = file.toObject().value("path").toString();
            if (path.startsWith(prefix) && !path.endsWith(QStringLiteral("xmp"), Qt::CaseInsensitive)
                && file.toObject().value("size").toInteger() > 0)
                return file.toObject();
        }
        return {};
    }

    QJsonObject tripCopySidecar(const QJsonObject &copies, int index) const
    {
        const QString prefix = QStringLiteral("From My Devices/%1/Trip/%2.").arg(hostName(1), photoName(index));
        for (const QJsonValue &file : copies.value("files").toArray()) {
            const QString path = file.toObject().value("path").toString();
            if (path.startsWith(prefix) && path.endsWith(QStringLiteral("xmp"), Qt::CaseInsensitive))
                return file.toObject();
        }
        return {};
    }

    QTemporaryDir m_dir;
    QElapsedTimer m_clock;
    // When the second computer first held a copy of every photo, from the test's start.
    qint64 tripReachedMs = -1;
    QString m_database;
    QString m_trip;
    std::unique_ptr<ProgramComputer> first;
    std::unique_ptr<ProgramComputer> second;
};

TEST_P(ProgramScenario, EveryPhotoReachesTheOtherComputerUprightWithItsRating)
{
    ASSERT_NO_FATAL_FAILURE(firstComputerSendsTheTrip());
    const QJsonObject copies = secondComputerReceivesTheTrip();
    std::cout << "[ timing ] " << photoCount << " photos reached the other computer in " << tripReachedMs << " ms\n";
    for (int index = 0; index < photoCount; ++index) {
        SCOPED_TRACE(photoName(index).toStdString());
        const QJsonObject copy = tripCopy(copies, index);
        EXPECT_TRUE(copy.value("redOnTop").toBool()) << "shown upright: " << QJsonDocument(copy).toJson().toStdString();
        EXPECT_LT(copy.value("width").toInt(), copy.value("height").toInt() * 2) << "a real picture, not a sliver";
        if (const int rating = foreignRating(index); rating > 0)
            EXPECT_TRUE(hasRating(tripCopySidecar(copies, index).value("text").toString(), rating));
    }
    // No photo is left waiting on the first computer: it comes to rest.
    const QJsonObject rested = first->waitSynced(tripDeadlineMs);
    EXPECT_EQ(rested.value("kind").toString(), QStringLiteral("idle")) << QJsonDocument(rested).toJson().toStdString();
    std::cout << "[ timing ] the first computer was at rest again after " << m_clock.elapsed() << " ms\n";
}

TEST_P(ProgramScenario, ARatingOnTheOtherComputerReachesTheSidecarAnotherProgramWrote)
{
    ASSERT_NO_FATAL_FAILURE(firstComputerSendsTheTrip());
    const QJsonObject copies = secondComputerReceivesTheTrip();
    // DSC_0000 has "DSC_0000.XMP" from another program, rated 2 without a date.
    const QJsonObject copy = tripCopy(copies, 0);
    ASSERT_FALSE(copy.isEmpty());
    const QString copyPath = copies.value("base").toString() + u'/' + copy.value("path").toString();
    second->open(QFileInfo(copyPath).absolutePath());
    second->must({ { "cmd", "open" }, { "paths", QJsonArray { copyPath } } });
    second->until({ { "cmd", "grid" } },
        [&](const QJsonObject &grid) { return grid.value("selected").toArray().contains(QFileInfo(copyPath).fileName()); },
        "the copy is selected");
    second->must({ { "cmd", "key" }, { "key", "4" } });

    first->until({ { "cmd", "files" }, { "folder", m_trip } },
        [](const QJsonObject &files) { return hasRating(ProgramComputer::file(files, "DSC_0000.XMP").value("text").toString(), 4); },
        "the first computer's own sidecar takes the rating");
}

TEST_P(ProgramScenario, SigningOutMakesTheLibraryThisComputersAgainWithoutARestart)
{
    if (GetParam() == Backend::Embedded)
        GTEST_SKIP() << "the embedded library has no account to sign out of";
    ASSERT_NO_FATAL_FAILURE(firstComputerSendsTheTrip());
    first->signOut();
    first->until({ { "cmd", "text" }, { "name", "serverStatus" } },
        [](const QJsonObject &answer) { return answer.value("text").toString().startsWith(QStringLiteral("Not signed in")); },
        "the settings say the computer is signed out");
    const QJsonObject status = first->waitSynced();
    EXPECT_EQ(status.value("account").toInt(), 1) << "the library on this computer is available";
    const QJsonArray reopened = first->must({ { "cmd", "log" }, { "containing", "riapro il container" } }).value("lines").toArray();
    EXPECT_EQ(reopened.size(), 2) << "signed in, then out: the container followed each time";
}

// The library server restarts while both computers are on: a rating given while it is away goes up
// once it is back, and the other computer takes it.
TEST_P(ProgramScenario, BothComputersRecoverWhenTheServerRestarts)
{
    if (GetParam() == Backend::Embedded)
        GTEST_SKIP() << "the embedded library has no server to restart";
    ASSERT_NO_FATAL_FAILURE(firstComputerSendsTheTrip());
    secondComputerReceivesTheTrip();
    second->waitSynced();

    ASSERT_TRUE(PostgresTestServer::shared()->stopServer());
    // With nothing to send, the second computer's toolbar says so all the same.
    second->until({ { "cmd", "text" }, { "name", "SyncStatusItem" } },
        [](const QJsonObject &item) {
            return item.value("toolTip").toString().contains(QStringLiteral("cannot be reached"))
                && (item.value("text").toString().isEmpty() || item.value("text").toString() == u"Can't reach library");
        },
        "the second computer's toolbar says it cannot reach the library", 30000);
    // DSC_0001 has "DSC_0001.jpg.xmp" from another program, rated 2.
    const QString photo = m_trip + QStringLiteral("/DSC_0001.jpg");
    first->must({ { "cmd", "open" }, { "paths", QJsonArray { photo } } });
    first->until({ { "cmd", "grid" } },
        [](const QJsonObject &grid) { return grid.value("selected").toArray().contains(QStringLiteral("DSC_0001.jpg")); },
        "the photo is selected");
    first->must({ { "cmd", "key" }, { "key", "5" } });
    first->until({ { "cmd", "status" } }, [](const QJsonObject &status) { return status.value("kind").toString() == u"error"; },
        "the first computer says the server cannot be reached");
    ASSERT_TRUE(PostgresTestServer::shared()->startServer());

    second->until({ { "cmd", "copies" } },
        [&](const QJsonObject &copies) { return hasRating(tripCopySidecar(copies, 1).value("text").toString(), 5); },
        "the second computer takes the rating given while the server was away");
    EXPECT_EQ(first->waitSynced().value("kind").toString(), QStringLiteral("idle"));
    EXPECT_EQ(second->waitSynced().value("kind").toString(), QStringLiteral("idle"));
}

INSTANTIATE_TEST_SUITE_P(Backends, ProgramScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
