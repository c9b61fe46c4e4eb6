// One person's two computers on one library: the laptop holds a copy of the studio's folder and
// another program there saves a photo's sidecar four times a second; meanwhile another program on
// the studio renames that photo with its sidecar and deletes a second photo, while the studio
// browses another folder. Every save reaches the renamed photo, the deletion reaches the laptop
// with nobody opening the folder, and an edit of the deleted photo is kept and told of.
#include "scenario/ShareSteps.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <iostream>

namespace fq::testing_support {
namespace {

const QStringList threePhotos { QStringLiteral("T1.jpg"), QStringLiteral("T2.jpg"), QStringLiteral("T3.jpg") };
const QString laptopCopyRoot = QStringLiteral("From My Devices/");
constexpr int savesInTenSeconds = 40;

// A sidecar as another program saves it: a rating, a label that tells the saves apart, the time.
QByteArray savedSidecar(int rating, const QString &label)
{
    return sidecarText(rating, QStringLiteral(" xmp:Label=\"%1\" xmp:ModifyDate=\"%2\"")
                                   .arg(label, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)));
}

// Rewritten in place, as most programs save.
bool rewriteInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    const bool written = file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::ExistingOnly) && file.write(bytes) == bytes.size();
    EXPECT_TRUE(written) << path.toStdString() << ": " << file.errorString().toStdString();
    return written;
}

QString saveLabel(int save)
{
    return QStringLiteral("save %1").arg(save);
}

class RenamedPhotoScenario : public ShareScenario
{
protected:
    void SetUp() override
    {
        meet({ QStringLiteral("alice") });
        for (qsizetype index = 0; index < threePhotos.size(); ++index) {
            const QString photo = trip() + u'/' + threePhotos.at(index);
            ASSERT_TRUE(writeFile(photo, plainPhoto(int(index) * 100)));
            ASSERT_TRUE(writeFile(photo.chopped(4) + QStringLiteral(".xmp"), savedSidecar(1, QStringLiteral("studio"))));
        }
        ASSERT_TRUE(writeFile(elsewhere() + QStringLiteral("/E1.jpg"), plainPhoto(300)));
    }

    // A folder of the studio's outside the trip's tree.
    QString elsewhere() const { return home(1) + QStringLiteral("/Desktop/Elsewhere"); }

    QString trip(const QString &name = {}) const
    {
        return home(1) + QStringLiteral("/Pictures/Trip") + (name.isEmpty() ? QString() : u'/' + name);
    }

    // The laptop's file of the copy whose name starts with `stem` and ends with `suffix` ("T2", ".xmp").
    static QString copyFile(const QJsonObject &copies, const QString &stem, const QString &suffix)
    {
        for (const QJsonValue &file : copies.value("files").toArray()) {
            const QString path = file.toObject().value("path").toString();
            const QString name = QFileInfo(path).fileName();
            if (path.startsWith(laptopCopyRoot) && name.startsWith(stem) && name.endsWith(suffix))
                return copies.value("base").toString() + u'/' + path;
        }
        return {};
    }

    static QString text(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The conflict copies of `stem` in the folder, by their text.
    static QStringList conflictTexts(const QString &folder, const QString &stem)
    {
        QStringList texts;
        for (const QString &name : QDir(folder).entryList({ stem + QStringLiteral(".xmp.conflict-*") }, QDir::Files))
            texts.append(text(folder + u'/' + name));
        return texts;
    }

    static bool told(ProgramComputer &computer, const QString &fileName)
    {
        for (const QJsonValue &event : computer.must({ { "cmd", "activity" } }).value("events").toArray()) {
            const QString title = event.toObject().value("title").toString();
            if (title.contains(fileName) && (title.contains(QStringLiteral("after the photo was gone")) || title.contains(QStringLiteral("was deleted"))))
                return true;
        }
        return false;
    }
};

TEST_P(RenamedPhotoScenario, EditsFollowARenamedPhotoAndAnEditOfADeletedOneIsKept)
{
    std::unique_ptr<ProgramComputer> studio = start(1, QStringLiteral("studio"));
    sendFolder(*studio, QStringLiteral("alice"), trip());
    std::unique_ptr<ProgramComputer> laptop = ownersLaptop();
    const QJsonObject copies = laptop->until({ { "cmd", "copies" }, { "pixels", false } },
        [](const QJsonObject &now) {
            return hasRating(text(copyFile(now, QStringLiteral("T2."), QStringLiteral(".xmp"))), 1)
                && hasRating(text(copyFile(now, QStringLiteral("T3."), QStringLiteral(".xmp"))), 1);
        },
        "the laptop holds a copy of each photo with its sidecar");
    const QString copyOfT2 = copyFile(copies, QStringLiteral("T2."), QStringLiteral(".xmp"));
    const QString copyOfT3 = copyFile(copies, QStringLiteral("T3."), QStringLiteral(".xmp"));
    const QString copyFolder = QFileInfo(copyOfT2).absolutePath();
    laptop->open(copyFolder);
    laptop->until({ { "cmd", "grid" } }, [](const QJsonObject &grid) { return grid.value("ratings").toObject().size() == 3; },
        "the laptop's grid draws the copy");
    // The studio browses elsewhere: nobody opens "Trip" there again.
    studio->open(elsewhere());
    studio->waitSynced();
    laptop->waitSynced();

    QElapsedTimer clock;
    clock.start();
    for (int save = 1; save <= savesInTenSeconds; ++save) {
        ASSERT_TRUE(rewriteInPlace(copyOfT2, savedSidecar(2, saveLabel(save))));
        // The laptop's last edit of T3, a moment after the studio deleted it.
        if (save == 13)
            ASSERT_TRUE(rewriteInPlace(copyOfT3, savedSidecar(5, QStringLiteral("last edit of T3"))));
        if (save == 12) {
            // Three seconds in, on the studio: T2 renamed with its sidecar, T3 deleted with its.
            ASSERT_TRUE(QFile::rename(trip(QStringLiteral("T2.jpg")), trip(QStringLiteral("T2 renamed.jpg"))));
            ASSERT_TRUE(QFile::rename(trip(QStringLiteral("T2.xmp")), trip(QStringLiteral("T2 renamed.xmp"))));
            ASSERT_TRUE(QFile::remove(trip(QStringLiteral("T3.jpg"))));
            ASSERT_TRUE(QFile::remove(trip(QStringLiteral("T3.xmp"))));
        }
        QThread::msleep(250);
    }
    std::cout << "[ timing ] " << savesInTenSeconds << " saves: " << clock.elapsed() << " ms\n";

    const QString last = saveLabel(savesInTenSeconds);
    studio->until({ { "cmd", "files" }, { "folder", trip() }, { "pixels", false } },
        [&](const QJsonObject &files) { return ProgramComputer::file(files, "T2 renamed.xmp").value("text").toString().contains(last); },
        "the laptop's last save reaches the renamed photo");
    std::cout << "[ timing ] the last save reached the renamed photo: " << clock.elapsed() << " ms\n";
    laptop->until({ { "cmd", "copies" }, { "pixels", false } },
        [](const QJsonObject &now) { return copyFile(now, QStringLiteral("T3."), QStringLiteral(".heic")).isEmpty(); },
        "the deletion reaches the laptop with nobody opening the folder");
    std::cout << "[ timing ] the deletion reached the laptop: " << clock.elapsed() << " ms\n";

    // The last edit of T3 is kept beside where the photo was, on one computer or the other, and
    // that computer says so.
    const auto keeps = [](const QStringList &texts) {
        return std::any_of(texts.cbegin(), texts.cend(), [](const QString &kept) { return kept.contains(QStringLiteral("last edit of T3")); });
    };
    const QDeadlineTimer deadline(programDeadlineMs);
    bool keptOnStudio = false;
    bool keptOnLaptop = false;
    do {
        keptOnStudio = keeps(conflictTexts(trip(), QStringLiteral("T3")));
        keptOnLaptop = keeps(conflictTexts(copyFolder, QStringLiteral("T3")));
        if (keptOnStudio || keptOnLaptop)
            break;
        QThread::msleep(300);
    } while (!deadline.hasExpired());
    EXPECT_TRUE(keptOnStudio || keptOnLaptop) << "the last edit of the deleted photo is kept";
    if (keptOnStudio)
        EXPECT_TRUE(told(*studio, QStringLiteral("T3.jpg")));
    if (keptOnLaptop)
        EXPECT_TRUE(told(*laptop, QStringLiteral("T3")));

    studio->waitSynced();
    laptop->waitSynced();
    const QJsonArray skipped = studio->must({ { "cmd", "log" }, { "containing", "non e' su questo computer" } }).value("lines").toArray();
    EXPECT_TRUE(skipped.isEmpty()) << QJsonDocument(skipped).toJson().toStdString();
    const QString studioText = text(trip(QStringLiteral("T2 renamed.xmp")));
    EXPECT_TRUE(studioText.contains(last)) << studioText.toStdString();
    // The laptop's own file never goes back to an older save.
    const QJsonObject now = laptop->must({ { "cmd", "copies" }, { "pixels", false } });
    const QString renamedCopy = copyFile(now, QStringLiteral("T2 renamed."), QStringLiteral(".xmp"));
    const QString laptopText = text(renamedCopy.isEmpty() ? copyOfT2 : renamedCopy);
    EXPECT_TRUE(laptopText.contains(last)) << laptopText.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, RenamedPhotoScenario, ::testing::Values(Backend::Embedded, Backend::Postgres));

} // namespace
} // namespace fq::testing_support
