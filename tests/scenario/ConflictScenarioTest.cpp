// Both sides edit one photo while the library is away (the server stopped, or the embedded
// library's file held by another program): the owner's computer rates it, and a little later the
// copy of the folder on the owner's laptop, or on the computer of a person the folder is shared
// with, gets a higher rating from another program. Whichever edit reaches the library first, each
// computer ends with the newer rating in the sidecar and the older one beside it as a conflict
// copy; an edit that simply follows the other's leaves no copy anywhere.
#include "scenario/ShareSteps.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <functional>
#include <ostream>

namespace fq::testing_support {
namespace {

const QStringList tripPhotos { QStringLiteral("T1.jpg"), QStringLiteral("T2.jpg"), QStringLiteral("T3.jpg") };

QByteArray datedSidecar(int rating, const QDateTime &modified)
{
    return sidecarText(rating, QStringLiteral(" xmp:ModifyDate=\"%1\"").arg(modified.toUTC().toString(Qt::ISODate)));
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString sidecarOf(const QString &photo)
{
    const QFileInfo info(photo);
    return info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral(".xmp");
}

// The texts of the conflict copies beside the photo.
QStringList conflictCopies(const QString &photo)
{
    const QFileInfo info(photo);
    const QDir folder = info.absoluteDir();
    QStringList texts;
    for (const QString &name : folder.entryList({ info.completeBaseName() + QStringLiteral(".xmp.conflict-*") }, QDir::Files, QDir::Name))
        texts.append(readText(folder.filePath(name)));
    return texts;
}

// What a computer holds of one photo: the rating of its sidecar, and those of its conflict copies.
struct Held {
    int rating = -1;
    QList<int> kept;

    bool operator==(const Held &) const = default;
    friend std::ostream &operator<<(std::ostream &stream, const Held &held)
    {
        stream << "rating " << held.rating << ", conflict copies rated {";
        for (const int one : held.kept)
            stream << ' ' << one;
        return stream << " }";
    }
};

int ratingIn(const QString &text)
{
    for (int stars = 0; stars <= 5; ++stars) {
        if (hasRating(text, stars))
            return stars;
    }
    return -1;
}

Held heldOf(const QString &photo)
{
    Held held { ratingIn(readText(sidecarOf(photo))), {} };
    for (const QString &copy : conflictCopies(photo))
        held.kept.append(ratingIn(copy));
    std::sort(held.kept.begin(), held.kept.end());
    return held;
}

class ConflictScenario : public ShareScenario
{
protected:
    void SetUp() override
    {
        meet({ QStringLiteral("alice"), QStringLiteral("carol") });
        const QDateTime longAgo(QDate(2025, 1, 1), QTime(9, 0), QTimeZone::utc());
        for (qsizetype index = 0; index < tripPhotos.size(); ++index) {
            ASSERT_TRUE(writeFile(trip(tripPhotos.at(index)), plainPhoto(int(index) * 100)));
            ASSERT_TRUE(writeFile(sidecarOf(trip(tripPhotos.at(index))), datedSidecar(1, longAgo)));
        }
        studio = start(1, QStringLiteral("studio"));
        sendFolder(*studio, QStringLiteral("alice"), trip());
    }

    QString trip(const QString &photo = {}) const
    {
        return home(1) + QStringLiteral("/Pictures/Trip") + (photo.isEmpty() ? QString() : u'/' + photo);
    }

    // Carol joins the shared "Trip", holds its copy and may edit it; the copies by photo name.
    QHash<QString, QString> carolEditsTheTrip(std::unique_ptr<ProgramComputer> &carol)
    {
        askToShare(*studio, trip(), QStringLiteral("carol@example.org"));
        const QString link = linkOnceShared(*studio, QStringLiteral("Trip"));
        EXPECT_FALSE(link.isEmpty());
        carol = personOpensLink(2, QStringLiteral("carol-laptop"), QStringLiteral("carol"), link, QStringLiteral("Trip"));
        carol->must({ { "cmd", "press" }, { "window", "Join" }, { "button", "Join" } });
        const QHash<QString, QString> copies = copiesOnceThere(*carol, QStringLiteral("Shared/"));
        EXPECT_NO_FATAL_FAILURE(makeEditor(*studio, trip(), *carol));
        return copies;
    }

    // The copies of the folder's photos below `root` on that computer, once it holds them all; by
    // photo name.
    static QHash<QString, QString> copiesOnceThere(ProgramComputer &computer, const QString &root)
    {
        QHash<QString, QString> found;
        computer.until({ { "cmd", "copies" }, { "pixels", false } },
            [&](const QJsonObject &copies) {
                found.clear();
                for (const QJsonValue &value : copies.value("files").toArray()) {
                    const QJsonObject file = value.toObject();
                    const QString path = file.value("path").toString();
                    const QString suffix = QFileInfo(path).suffix().toLower();
                    if (!path.startsWith(root) || suffix == u"xmp" || file.value("size").toInt() <= 0)
                        continue;
                    for (const QString &photo : tripPhotos) {
                        if (QFileInfo(path).completeBaseName() == QFileInfo(photo).completeBaseName())
                            found.insert(photo, copies.value("base").toString() + u'/' + path);
                    }
                }
                return found.size() == tripPhotos.size();
            },
            "the computer holds a copy of every photo of the folder");
        return found;
    }

    // The library goes away; back when the hold is dropped (the embedded library) or startServer.
    std::unique_ptr<EmbeddedLibraryHold> libraryGoesAway()
    {
        if (GetParam() == Backend::Postgres) {
            EXPECT_TRUE(PostgresTestServer::shared()->stopServer());
            return nullptr;
        }
        return std::make_unique<EmbeddedLibraryHold>(m_dir.filePath(QStringLiteral("library")));
    }

    void libraryComesBack(std::unique_ptr<EmbeddedLibraryHold> &hold)
    {
        if (GetParam() == Backend::Postgres)
            ASSERT_TRUE(PostgresTestServer::shared()->startServer());
        hold.reset();
    }

    // Another program rates the copy in place, dated now: later than the studio's rating.
    static void rateCopyLater(const QString &copy, int stars)
    {
        QThread::msleep(1100);
        ASSERT_TRUE(writeFile(sidecarOf(copy), datedSidecar(stars, QDateTime::currentDateTimeUtc())));
    }

    static void untilHolds(ProgramComputer &computer, const QString &photo, const Held &expected, const char *what)
    {
        computer.until({ { "cmd", "status" } }, [&](const QJsonObject &) { return heldOf(photo) == expected; }, what);
        EXPECT_EQ(heldOf(photo), expected) << photo.toStdString();
    }

    // The studio rates one photo and the copy rates it later, apart; `first` (studio or copy) is
    // the only one running when the library comes back, the other starts once the first's edit is
    // in it. Both end with the copy's rating and the studio's beside it.
    void bothRateApart(std::unique_ptr<ProgramComputer> &copyComputer, const std::function<std::unique_ptr<ProgramComputer>()> &restartCopy,
        const QString &photo, const QString &copy, bool studioFirst)
    {
        copyComputer->open(QFileInfo(copy).absolutePath());
        std::unique_ptr<EmbeddedLibraryHold> hold = libraryGoesAway();
        rate(*studio, trip(photo), 2);
        studio->until({ { "cmd", "grid" } }, [&](const QJsonObject &grid) { return grid.value("ratings").toObject().value(photo).toInt() == 2; },
            "the studio's rating is drawn");
        studio->until({ { "cmd", "status" } }, [&](const QJsonObject &) { return heldOf(trip(photo)).rating == 2; },
            "the studio's rating is in its sidecar");
        ASSERT_NO_FATAL_FAILURE(rateCopyLater(copy, 4));
        // The one to come second is off until the first's edit is in the library; it finds its
        // own edit again when it starts.
        (studioFirst ? copyComputer : studio).reset();
        ASSERT_NO_FATAL_FAILURE(libraryComesBack(hold));
        (studioFirst ? studio : copyComputer)->waitSynced();
        if (studioFirst) {
            copyComputer = restartCopy();
        } else {
            studio = start(1, QStringLiteral("studio"));
            studio->open(trip());
        }
        const Held ends { 4, { 2 } };
        untilHolds(*studio, trip(photo), ends, "the studio ends with the newer rating and its own beside it");
        untilHolds(*copyComputer, copy, ends, "the copy ends with its newer rating and the studio's beside it");
    }

    std::unique_ptr<ProgramComputer> studio;
};

TEST_P(ConflictScenario, EditsMadeApartOnTheOwnersTwoComputersEndOnBoth)
{
    std::unique_ptr<ProgramComputer> laptop = ownersLaptop();
    const QHash<QString, QString> copies = copiesOnceThere(*laptop, QStringLiteral("From My Devices/"));
    const auto restart = [&] { return start(3, QStringLiteral("laptop")); };

    ASSERT_NO_FATAL_FAILURE(bothRateApart(laptop, restart, tripPhotos.at(0), copies.value(tripPhotos.at(0)), /*studioFirst=*/true));
    ASSERT_NO_FATAL_FAILURE(bothRateApart(laptop, restart, tripPhotos.at(1), copies.value(tripPhotos.at(1)), /*studioFirst=*/false));

    // One side's edit following the other's is no conflict, whichever side it is on.
    const QString photo = tripPhotos.at(2);
    const QString copy = copies.value(photo);
    rate(*studio, trip(photo), 5);
    untilHolds(*laptop, copy, { 5, {} }, "the studio's rating reaches the laptop");
    ASSERT_NO_FATAL_FAILURE(rateCopyLater(copy, 3));
    untilHolds(*studio, trip(photo), { 3, {} }, "the laptop's later rating reaches the studio");
    rate(*studio, trip(photo), 2);
    untilHolds(*laptop, copy, { 2, {} }, "the studio's later rating reaches the laptop");
    studio->waitSynced();
    laptop->waitSynced();
    EXPECT_EQ(heldOf(trip(photo)), (Held { 2, {} }));
    EXPECT_EQ(heldOf(copy), (Held { 2, {} }));
    for (const QString &apart : { tripPhotos.at(0), tripPhotos.at(1) }) {
        EXPECT_EQ(heldOf(trip(apart)), (Held { 4, { 2 } })) << "no second copy on the studio";
        EXPECT_EQ(heldOf(copies.value(apart)), (Held { 4, { 2 } })) << "no second copy on the laptop";
    }
}

TEST_P(ConflictScenario, EditsMadeApartByTheOwnerAndAnEditorEndOnBoth)
{
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "the embedded library is one person's: nobody else to share with";
    std::unique_ptr<ProgramComputer> carol;
    const QHash<QString, QString> copies = carolEditsTheTrip(carol);
    ASSERT_FALSE(HasFailure());
    const auto restart = [&] { return start(2, QStringLiteral("carol-laptop")); };

    ASSERT_NO_FATAL_FAILURE(bothRateApart(carol, restart, tripPhotos.at(0), copies.value(tripPhotos.at(0)), /*studioFirst=*/true));
    ASSERT_NO_FATAL_FAILURE(bothRateApart(carol, restart, tripPhotos.at(1), copies.value(tripPhotos.at(1)), /*studioFirst=*/false));
}

INSTANTIATE_TEST_SUITE_P(Backends, ConflictScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
