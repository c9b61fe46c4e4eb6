// One person's two computers on one library: the studio sends a folder, the laptop holds its
// previews. An original the laptop asks for takes its preview's place in the laptop's grid (one
// photo, one cell), and the studio's Cloud tab shows the laptop's rating under "Download ↓" as
// what the library sent it, not the studio's own scans.
#include "scenario/ShareSteps.h"

namespace fq::testing_support {
namespace {

const QStringList studioPhotos { QStringLiteral("T0.jpg"), QStringLiteral("T1.jpg"), QStringLiteral("T2.jpg") };

class OtherComputerScenario : public ShareScenario
{
protected:
    void SetUp() override
    {
        meet({ QStringLiteral("alice") });
        for (qsizetype index = 0; index < studioPhotos.size(); ++index)
            ASSERT_TRUE(writeFile(trip() + u'/' + studioPhotos.at(index), plainPhoto(int(index) * 100)));
    }

    QString trip() const { return home(1) + QStringLiteral("/Pictures/Trip"); }

    // The laptop, on and signed in, once it holds a preview of every photo; the folder of the copy.
    QString laptopHoldsTheCopy(std::unique_ptr<ProgramComputer> &laptop)
    {
        laptop = ownersLaptop();
        const QJsonObject copies = laptop->until({ { "cmd", "copies" }, { "pixels", false } },
            [](const QJsonObject &now) {
                int previews = 0;
                for (const QJsonValue &file : now.value("files").toArray()) {
                    const QString path = file.toObject().value("path").toString();
                    if (path.startsWith(QStringLiteral("From My Devices/")) && path.endsWith(QStringLiteral(".heic")))
                        ++previews;
                }
                return previews == studioPhotos.size();
            },
            "the laptop holds a preview of every photo");
        for (const QJsonValue &file : copies.value("files").toArray()) {
            const QString path = file.toObject().value("path").toString();
            if (path.endsWith(QStringLiteral("/T1.heic")))
                return copies.value("base").toString() + u'/' + QFileInfo(path).path();
        }
        ADD_FAILURE() << "no preview of T1: " << QJsonDocument(copies).toJson().toStdString();
        return {};
    }

    static QStringList gridItems(ProgramComputer &computer)
    {
        QStringList items;
        for (const QJsonValue &item : computer.must({ { "cmd", "grid" } }).value("items").toArray())
            items.append(item.toString());
        items.sort();
        return items;
    }
};

TEST_P(OtherComputerScenario, AnOriginalTakesItsPreviewsPlaceAndAReceivedEditShowsAsDownloaded)
{
    std::unique_ptr<ProgramComputer> studio = start(1, QStringLiteral("studio"));
    sendFolder(*studio, QStringLiteral("alice"), trip());
    std::unique_ptr<ProgramComputer> laptop;
    const QString copy = laptopHoldsTheCopy(laptop);
    ASSERT_FALSE(copy.isEmpty());
    laptop->open(copy);
    laptop->until({ { "cmd", "grid" } }, [](const QJsonObject &grid) { return grid.value("ratings").toObject().contains(QStringLiteral("T1.heic")); },
        "the grid draws a cell for the preview");

    ASSERT_TRUE(onceItIsThere(*laptop, { { "cmd", "itemMenu" }, { "name", "T1.heic" }, { "item", "Request Original from the Other Computer" } })
                    .value("enabled")
                    .toBool());
    laptop->until({ { "cmd", "files" }, { "folder", copy }, { "pixels", false } },
        [](const QJsonObject &files) { return ProgramComputer::file(files, "T1.jpg").value("size").toInt() > 0; },
        "the original lands beside the preview");
    // The folder read again: one cell a photo, the original in its preview's place.
    laptop->open(copy);
    const QStringList expected { QStringLiteral("T0.heic"), QStringLiteral("T1.jpg"), QStringLiteral("T2.heic") };
    laptop->until({ { "cmd", "grid" } }, [&](const QJsonObject &) { return gridItems(*laptop) == expected; }, "the grid lists each photo once");
    EXPECT_EQ(gridItems(*laptop), expected);

    // The studio's own scans went up; the laptop's rating is what came down.
    studio->must({ { "cmd", "click" }, { "name", "InspectorTab:Cloud" } });
    EXPECT_FALSE(studio->send({ { "cmd", "text" }, { "name", "CloudDeltaSummary" } }).value("ok").toBool()) << "nothing received yet";
    laptop->open(copy);
    laptop->must({ { "cmd", "open" }, { "paths", QJsonArray { copy + QStringLiteral("/T2.heic") } } });
    laptop->until({ { "cmd", "grid" } }, [](const QJsonObject &grid) { return grid.value("selected").toArray().contains(QStringLiteral("T2.heic")); },
        "the laptop's T2 is selected");
    laptop->must({ { "cmd", "key" }, { "key", "4" } });
    studio->until({ { "cmd", "files" }, { "folder", trip() }, { "pixels", false } },
        [](const QJsonObject &files) { return hasRating(ProgramComputer::file(files, "T2.xmp").value("text").toString(), 4); },
        "the laptop's rating reaches the studio");
    // The section shows what came on the status's next change.
    const QDeadlineTimer deadline(programDeadlineMs);
    QJsonObject summary;
    do {
        summary = studio->send({ { "cmd", "text" }, { "name", "CloudDeltaSummary" } });
        if (summary.value("text").toString() == QStringLiteral("1 updated"))
            break;
        QThread::msleep(300);
    } while (!deadline.hasExpired());
    EXPECT_EQ(summary.value("text").toString(), QStringLiteral("1 updated")) << QJsonDocument(summary).toJson().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, OtherComputerScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
