// An upload the library stops answering half way: a computer sends a folder of new photos, and
// the library goes away while they travel (the server stops; the embedded library's file is held
// by another program), then comes back. Nobody touches the program meanwhile: it says once that
// the upload stopped, and sends the rest by itself once the library answers.
#include "scenario/ShareSteps.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

#include <iostream>

namespace fq::testing_support {
namespace {

// Enough for the upload to take many sends, so that it can be cut short.
constexpr int uploadPhotoCount = 90;
// How long the library stays away: longer than the first pauses between tries.
constexpr unsigned long libraryAwaySeconds = 12;
// From the library's return to the last photo saved: a fetch the library answers, a minute at the
// latest, then the rest of the upload.
constexpr int uploadResumeDeadlineMs = 120000;

class UploadResumeScenario : public ShareScenario
{
protected:
    void SetUp() override
    {
        meet({ QStringLiteral("alice") });
        for (int index = 0; index < uploadPhotoCount; ++index)
            ASSERT_TRUE(writeFile(trip() + QStringLiteral("/U%1.jpg").arg(index, 3, 10, QLatin1Char('0')),
                plainPhoto(index * 4 % 360, QSize(120, 80))));
    }

    QString trip() const { return home(1) + QStringLiteral("/Pictures/Trip"); }

    // The lines of the program's log that hold the text.
    static QJsonArray logLines(ProgramComputer &computer, const QString &text)
    {
        return computer.must({ { "cmd", "log" }, { "containing", text } }).value("lines").toArray();
    }
};

TEST_P(UploadResumeScenario, AnUploadTheLibraryStopsAnsweringGoesOnByItselfOnceItAnswers)
{
    const bool server = GetParam() == Backend::Postgres;
    std::unique_ptr<ProgramComputer> studio = start(1, QStringLiteral("studio"));
    signIn(*studio, QStringLiteral("alice"));
    studio->turnOnCloudLibrary();
    studio->open(trip());

    studio->until({ { "cmd", "status" } }, [](const QJsonObject &status) { return status.value("count").toInt() > 0; },
        "the folder's photos wait to go up");
    // Some photos are up and most still wait: the library goes away.
    const QJsonObject cut = studio->until({ { "cmd", "status" } },
        [](const QJsonObject &status) {
            const int waiting = status.value("count").toInt();
            return waiting == 0 || waiting <= uploadPhotoCount - 5;
        },
        "the first photos are up");
    const int waitingAtCut = cut.value("count").toInt();
    ASSERT_GT(waitingAtCut, 0) << "the upload ended before the library could be taken away";
    std::unique_ptr<EmbeddedLibraryHold> hold;
    if (server)
        ASSERT_TRUE(PostgresTestServer::shared()->stopServer());
    else
        hold = std::make_unique<EmbeddedLibraryHold>(m_dir.filePath(QStringLiteral("library")));
    QThread::sleep(libraryAwaySeconds);
    const int waitingWhileAway = studio->must({ { "cmd", "status" } }).value("count").toInt();
    if (server)
        ASSERT_TRUE(PostgresTestServer::shared()->startServer());
    else
        hold.reset();
    // The last photos can still reach the library while it shuts down: then
    // nothing was left to resume, which proves nothing either way.
    if (waitingWhileAway == 0)
        GTEST_SKIP() << "the last " << waitingAtCut << " photos went up before the library was away";
    QElapsedTimer back;
    back.start();

    // Nothing else happens on the computer: the upload goes on by itself.
    const QJsonObject done = studio->until({ { "cmd", "status" } },
        [](const QJsonObject &status) { return status.value("count").toInt() == 0 && status.value("kind").toString() == u"idle"; },
        "every photo reaches the library once it answers", uploadResumeDeadlineMs);
    EXPECT_EQ(done.value("count").toInt(), 0) << QJsonDocument(done).toJson().toStdString();
    std::cout << "[ timing ] " << waitingAtCut << " photos waiting when the library went, " << waitingWhileAway
              << " while it was away; the last one up " << back.elapsed() << " ms after it answered again\n";

    // The stop was said, and not at every try while the library was away.
    const qsizetype stops = logLines(*studio, QStringLiteral("☁️ Sync: la libreria non risponde")).size()
        + logLines(*studio, QStringLiteral("☁️ Sync: l'invio si e' fermato")).size();
    EXPECT_GE(stops, 1) << "the log says the upload stopped";
    EXPECT_LE(stops, 2) << "once, not at every try";
    const qsizetype resumptions = logLines(*studio, QStringLiteral("☁️ Sync: la libreria risponde di nuovo")).size()
        + logLines(*studio, QStringLiteral("☁️ Sync: l'invio riparte")).size();
    EXPECT_GE(resumptions, 1) << "the log says the upload goes on";
    EXPECT_LE(resumptions, 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, UploadResumeScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
