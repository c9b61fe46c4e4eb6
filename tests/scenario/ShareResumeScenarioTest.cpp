// A share the owner's program did not live to finish: Share Folder… moves a folder of photos into
// its share, and the program is killed half way, as a crash or a power cut would end it. Started
// again, it finishes the share by itself and shows the link it was making; on the server, which
// is away when the program starts again, the folder shows as being shared until the server
// answers, and the person it was for joins with the link and finds every photo.
#include "scenario/ShareSteps.h"

#include <QtCore/QRegularExpression>

namespace fq::testing_support {
namespace {

// A copy of a photo is a JPEG or a HEIC preview.
bool isPhotoFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"jpg" || suffix == u"jpeg" || suffix == u"heic";
}

// Enough for the move to take several batches of records, so that it can be cut short.
constexpr int tripPhotoCount = 60;

class ShareResumeScenario : public ShareScenario
{
protected:
    void SetUp() override
    {
        meet({ QStringLiteral("alice"), QStringLiteral("carol") });
        for (int index = 0; index < tripPhotoCount; ++index)
            ASSERT_TRUE(writeFile(trip() + QStringLiteral("/T%1.jpg").arg(index, 2, 10, QLatin1Char('0')),
                plainPhoto(index * 6 % 360, QSize(120, 80))));
    }

    QString trip() const { return home(1) + QStringLiteral("/Pictures/Trip"); }

    // Until the progress sheet says some of the records moved and not all; then the program is
    // killed. False when the move ended first.
    bool killHalfWay(std::unique_ptr<ProgramComputer> &owner)
    {
        static const QRegularExpression counted(QStringLiteral("^(\\d+) / (\\d+)$"));
        const QDeadlineTimer deadline(programDeadlineMs);
        while (!deadline.hasExpired()) {
            const QJsonObject windows = owner->must({ { "cmd", "windows" } });
            if (windowTitled(windows, QStringLiteral("“Trip” Is Shared")) || windowTitled(windows, QStringLiteral("Sharing “Trip” failed")))
                return false;
            for (const QJsonValue &text : windowShowing(windows, QStringLiteral("Sharing “Trip”…")).value("texts").toArray()) {
                const auto match = counted.match(text.toString());
                if (match.hasMatch() && match.captured(1).toInt() > 0 && match.captured(1).toInt() < match.captured(2).toInt()) {
                    owner->node().kill();
                    owner.reset();
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_P(ShareResumeScenario, AShareCutShortByTheProgramsEndFinishesAtItsNextStart)
{
    const bool server = GetParam() == Backend::Postgres;
    const QString person = server ? QStringLiteral("carol@example.org") : QStringLiteral("nobody@example.org");
    std::unique_ptr<ProgramComputer> owner = start(1, QStringLiteral("studio"));
    sendFolder(*owner, QStringLiteral("alice"), trip());
    askToShare(*owner, trip(), person);
    ASSERT_TRUE(killHalfWay(owner)) << "the move ended before the program could be stopped";

    // The server is away when the program starts again: the share waits for it, and the folder
    // shows as being shared meanwhile.
    if (server)
        ASSERT_TRUE(PostgresTestServer::shared()->stopServer());
    owner = start(1, QStringLiteral("studio"));
    if (server) {
        owner->until({ { "cmd", "sidebar" } },
            [](const QJsonObject &sidebar) {
                return sidebarRow(sidebar, QStringLiteral("sharing"), QStringLiteral("Trip")).value("subtitle").toString() == QStringLiteral("Being shared…");
            },
            "the folder shows as being shared while the server is away");
        EXPECT_FALSE(windowTitled(owner->must({ { "cmd", "windows" } }), QStringLiteral("“Trip” Is Shared")));
        ASSERT_TRUE(PostgresTestServer::shared()->startServer());
    }
    owner->until({ { "cmd", "log" }, { "containing", QStringLiteral("riprendo la condivisione interrotta di “Trip”") } },
        [](const QJsonObject &lines) { return !lines.value("lines").toArray().isEmpty(); }, "the program goes on with the share by itself");
    const QString link = linkOnceShared(*owner, QStringLiteral("Trip"));
    EXPECT_EQ(link.isEmpty(), !server) << "the link for the person it was for";
    owner->until({ { "cmd", "sidebar" } },
        [](const QJsonObject &sidebar) {
            const QJsonObject row = sidebarRow(sidebar, QStringLiteral("sharing"), QStringLiteral("Trip"));
            return !row.isEmpty() && row.value("subtitle").toString() != QStringLiteral("Being shared…");
        },
        "the folder is shared");
    const QJsonArray moved = owner->must({ { "cmd", "log" }, { "containing", QStringLiteral("🤝 SHARE: “Trip” condivisa") } }).value("lines").toArray();
    EXPECT_EQ(moved.size(), 1) << QJsonDocument(moved).toJson().toStdString();
    if (!server)
        return;

    // Carol joins with the link and finds every photo of the folder.
    std::unique_ptr<ProgramComputer> carol = personOpensLink(2, QStringLiteral("carol-laptop"), QStringLiteral("carol"), link, QStringLiteral("Trip"));
    carol->must({ { "cmd", "press" }, { "window", "Join" }, { "button", "Join" } });
    carol->until({ { "cmd", "copies" }, { "pixels", false } },
        [](const QJsonObject &copies) {
            int photos = 0;
            for (const QJsonValue &file : copies.value("files").toArray()) {
                const QString path = file.toObject().value("path").toString();
                if (path.startsWith(QStringLiteral("Shared/")) && isPhotoFile(path) && file.toObject().value("size").toInt() > 0)
                    ++photos;
            }
            return photos == tripPhotoCount;
        },
        "carol holds a copy of every photo of the folder");
}

INSTANTIATE_TEST_SUITE_P(Backends, ShareResumeScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
