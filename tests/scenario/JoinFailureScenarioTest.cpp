// The person a folder was shared with says Join, and the library no longer lets them in (the
// owner stopped sharing while the question was open): the program says so on screen, not only in
// its log.
#include "scenario/ShareSteps.h"

namespace fq::testing_support {
namespace {

// Plays one refused join between two running programs, the owner's on computer 1 and the invited
// person's on computer 2. The fixture puts three photos in the owner's folder; the test then sends
// and shares it, and passes the resulting link to the second program. The order matters: the join
// question must be open before sharing stops, and Join is pressed only after the stop has gone
// through.
class JoinFailureScenario : public ShareScenario
{
protected:
    void SetUp() override
    {
        meet({ QStringLiteral("alice"), QStringLiteral("carol") });
        for (int index = 0; index < 3; ++index)
            ASSERT_TRUE(writeFile(trip() + QStringLiteral("/T%1.jpg").arg(index), plainPhoto(index * 90)));
    }

    QString trip() const { return home(1) + QStringLiteral("/Pictures/Trip"); }
};

TEST_P(JoinFailureScenario, AJoinTheLibraryRefusesIsToldToThePerson)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "the embedded library is one person's: a link it opens for nobody else is refused before anyone joins";
    std::unique_ptr<ProgramComputer> owner = start(1, QStringLiteral("studio"));
    sendFolder(*owner, QStringLiteral("alice"), trip());
    askToShare(*owner, trip(), QStringLiteral("carol@example.org"));
    const QString link = linkOnceShared(*owner, QStringLiteral("Trip"));
    ASSERT_FALSE(link.isEmpty());

    // Join is left unpressed here, so the question stays open through the owner's steps below.
    std::unique_ptr<ProgramComputer> carol = personOpensLink(2, QStringLiteral("carol-laptop"), QStringLiteral("carol"), link, QStringLiteral("Trip"));

    // While carol reads the question, alice stops sharing.
    const QJsonObject item = onceItIsThere(*owner, { { "cmd", "folderMenu" }, { "folder", trip() }, { "item", "Stop Sharing" } });
    ASSERT_TRUE(item.value("enabled").toBool());
    owner->until({ { "cmd", "windows" } }, [](const QJsonObject &answer) { return windowTitled(answer, QStringLiteral("Stop sharing “Trip”?")); },
        "the program asks before it stops sharing");
    owner->must({ { "cmd", "press" }, { "window", "Stop sharing “Trip”?" }, { "button", "Stop Sharing" } });
    // Pressing the button only starts the stop, so this waits for the log line that reports its
    // end. Without it, Join could reach the library while the share still exists, and succeed.
    owner->until({ { "cmd", "log" }, { "containing", "di nuovo solo nella libreria personale" } },
        [](const QJsonObject &lines) { return !lines.value("lines").toArray().isEmpty(); }, "the folder is back in alice's library");

    carol->must({ { "cmd", "press" }, { "window", "Join" }, { "button", "Join" } });
    // One title serves the wait, the text check and the final press, so all three mean the same
    // window.
    const QString refused = QStringLiteral("Can’t Join “Trip”");
    const QJsonObject told = carol->until({ { "cmd", "windows" } }, [&](const QJsonObject &answer) { return windowTitled(answer, refused); },
        "the program says the folder could not be joined");
    // A non-fatal check: on a mismatch it prints the windows answer and the test still goes on to
    // press OK.
    EXPECT_TRUE(shows(windowShowing(told, refused), QStringLiteral("The cloud library answered: no share has that link")))
        << QJsonDocument(told).toJson().toStdString();
    carol->must({ { "cmd", "press" }, { "window", refused }, { "button", "OK" } });
}

INSTANTIATE_TEST_SUITE_P(Backends, JoinFailureScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
