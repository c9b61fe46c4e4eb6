// Two of the user's computers, each a separate node process with the program's sync wiring,
// meeting in one library: the embedded one (both open one library folder) or a throwaway
// PostgreSQL server. A photo's sidecar reaches the computer that holds the same picture elsewhere,
// with the rating news, and comes back to its writer only as an echo; edits made on both sides
// keep the newest and the other as a conflict copy on each; a rating given in the other
// computer's copy of a folder comes back to its sidecar; a deletion is forgotten on the other computer without
// touching its files; a photo's edit history reaches the other computer; a computer that syncs
// for the first time takes the folders before the photos; and a web gallery published on one
// computer is listed on the other.
#include "sync/SyncTwoNodeDriver.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace {

using namespace fq::testing_support;

QStringList conflictCopies(const QJsonObject &dump, const QString &imageBaseName)
{
    static const QRegularExpression stamp(QStringLiteral(R"(^.+\.xmp\.conflict-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ(-\d+)?$)"));
    QStringList texts;
    for (const QJsonValue &file : dump.value("files").toArray()) {
        const QString name = file.toObject().value("name").toString();
        if (name.startsWith(imageBaseName + QStringLiteral(".xmp.conflict-"))) {
            EXPECT_TRUE(stamp.match(name).hasMatch()) << name.toStdString();
            texts.append(file.toObject().value("text").toString());
        }
    }
    return texts;
}

qsizetype ratingNews(const QJsonObject &dump, const QString &image, int rating)
{
    qsizetype count = 0;
    for (const QJsonValue &seen : dump.value("notifications").toArray()) {
        const QJsonObject news = seen.toObject();
        if (news.value("name").toString() == u"XMPRatingChanged" && news.value("imageURL").toString() == image
            && news.value("rating").toInteger() == rating)
            ++count;
    }
    return count;
}

TEST_P(SyncTwoNode, TheOtherComputerGetsTheSidecarAndItsEchoesEndThere)
{
    ASSERT_NO_FATAL_FAILURE(meetOverOnePhoto());
    dumpUntil(
        *second, secondFolder, [&](const QJsonObject &dump) { return ratingNews(dump, secondImage, 3) >= 1; },
        "the second computer heard of the rating");
    EXPECT_EQ(readTwoNodeFile(secondImage), m_photo) << "the picture itself is never written";

    // Once both rest, asking the server again changes nothing on either side: no save answers a save.
    askBothAndWait();
    const QJsonObject firstBefore = first->must({ { "cmd", "dump" }, { "folder", firstFolder } });
    const QJsonObject secondBefore = second->must({ { "cmd", "dump" }, { "folder", secondFolder } });
    askBothAndWait();
    askBothAndWait();
    const QJsonObject firstAfter = first->must({ { "cmd", "dump" }, { "folder", firstFolder } });
    const QJsonObject secondAfter = second->must({ { "cmd", "dump" }, { "folder", secondFolder } });
    EXPECT_EQ(firstAfter.value("assets"), firstBefore.value("assets")) << "the first computer's rows and change tags";
    EXPECT_EQ(firstAfter.value("files"), firstBefore.value("files"));
    EXPECT_EQ(secondAfter.value("assets"), secondBefore.value("assets")) << "the second computer's rows and change tags";
    EXPECT_EQ(secondAfter.value("files"), secondBefore.value("files"));
    EXPECT_EQ(ratingNews(secondAfter, secondImage, 3), 1);
    EXPECT_EQ(ratingNews(firstAfter, firstImage, 3), 0) << "its own sidecar came back as an echo";
    EXPECT_TRUE(conflictCopies(firstAfter, "IMG_0001").isEmpty());
    EXPECT_TRUE(conflictCopies(secondAfter, "IMG_0001").isEmpty());
}

TEST_P(SyncTwoNode, EditsOnBothComputersKeepTheNewestAndTheOtherAsAConflictCopy)
{
    ASSERT_NO_FATAL_FAILURE(meetOverOnePhoto());
    // Both edit before either hears of the other; the second computer's edit is the later one.
    first->must({ { "cmd", "writeSidecar" }, { "image", firstImage }, { "rating", 2 }, { "modifyDate", "2026-03-15T10:00:00Z" } });
    second->must({ { "cmd", "writeSidecar" }, { "image", secondImage }, { "rating", 5 }, { "modifyDate", "2026-03-15T10:05:00Z" } });
    first->must({ { "cmd", "enrol" }, { "folder", firstFolder } });
    waitIdle(*first);

    // The older edit reaches the second computer before its own went up: it keeps its newer
    // sidecar and the older one beside it.
    const QJsonObject kept = dumpUntil(
        *second, secondFolder, [](const QJsonObject &dump) { return !conflictCopies(dump, "IMG_0001").isEmpty(); },
        "the second computer kept the older edit as a conflict copy");
    EXPECT_TRUE(hasRating(dumpedFile(kept, "IMG_0001.xmp").value("text").toString(), 5));
    second->must({ { "cmd", "enrol" }, { "folder", secondFolder } });
    waitIdle(*second);

    // Its edit is the newest: the first computer takes it, and keeps its own older edit beside it,
    // which the newer one's record brought along.
    dumpUntil(
        *first, firstFolder,
        [](const QJsonObject &dump) { return hasRating(dumpedFile(dump, "IMG_0001.xmp").value("text").toString(), 5); },
        "the first computer took the newer edit");
    askBothAndWait();
    const QJsonObject firstDump = first->must({ { "cmd", "dump" }, { "folder", firstFolder } });
    const QJsonObject secondDump = second->must({ { "cmd", "dump" }, { "folder", secondFolder } });
    for (const QJsonObject &dump : { firstDump, secondDump }) {
        const QStringList copies = conflictCopies(dump, "IMG_0001");
        ASSERT_EQ(copies.size(), 1) << copies.join("\n---\n").toStdString();
        EXPECT_TRUE(hasRating(copies.first(), 2)) << copies.first().toStdString();
        EXPECT_TRUE(hasRating(dumpedFile(dump, "IMG_0001.xmp").value("text").toString(), 5));
    }
}

TEST_P(SyncTwoNode, ADeletionIsForgottenOnTheOtherComputerWithoutTouchingItsFiles)
{
    ASSERT_NO_FATAL_FAILURE(meetOverOnePhoto());
    const QJsonObject before = second->must({ { "cmd", "dump" }, { "folder", secondFolder } });
    const QJsonArray secondRows = before.value("assets").toArray();
    ASSERT_EQ(secondRows.size(), 1);

    // The photographer deletes the photo and its sidecar on the first computer.
    ASSERT_TRUE(QFile::remove(firstImage));
    ASSERT_TRUE(QFile::remove(firstFolder + QStringLiteral("/IMG_0001.xmp")));
    first->must({ { "cmd", "enrol" }, { "folder", firstFolder } });
    waitIdle(*first);
    EXPECT_TRUE(first->must({ { "cmd", "dump" } }).value("assets").toArray().isEmpty()) << "the first computer forgot its photo";

    const QJsonObject after = dumpUntil(
        *second, secondFolder,
        [](const QJsonObject &dump) { return !dump.value("log").toArray().isEmpty(); }, "the second computer heard of the deletion",
        QStringLiteral("rimosse dal cloud"));
    EXPECT_TRUE(after.value("log").toArray().first().toString().contains(QStringLiteral("1 foto")))
        << after.value("log").toArray().first().toString().toStdString();
    EXPECT_EQ(after.value("files"), before.value("files")) << "the photo and its sidecar stay as they were";
    EXPECT_EQ(readTwoNodeFile(secondImage), m_photo);
    EXPECT_EQ(after.value("assets").toArray().size(), 1) << "its own photo is still its own";
}

TEST_P(SyncTwoNode, AComputerSyncingForTheFirstTimeTakesTheFoldersBeforeThePhotos)
{
    first = computer(1);
    firstFolder = computerHome(1) + QStringLiteral("/Photos/Trip");
    for (int index = 1; index <= 3; ++index) {
        const QString image = firstFolder + QStringLiteral("/IMG_000%1.JPG").arg(index);
        QByteArray bytes = m_photo;
        bytes.append(char(index)); // three pictures, three fingerprints
        ASSERT_TRUE(writeTwoNodeFile(image, bytes));
        first->must({ { "cmd", "writeSidecar" }, { "image", image }, { "rating", index }, { "modifyDate", "2026-03-14T09:00:00Z" } });
    }
    first->must({ { "cmd", "enrol" }, { "folder", firstFolder } });
    waitIdle(*first);

    // A fresh computer: the first-sync gate holds what the engines fetch until the folders came.
    second = computer(2);
    dumpUntil(
        *second, {},
        [](const QJsonObject &dump) {
            const QJsonArray lines = dump.value("log").toArray();
            return std::any_of(lines.cbegin(), lines.cend(),
                [](const QJsonValue &line) { return line.toString().contains(QStringLiteral("ora le foto")); });
        },
        "the gate opened after the folders", QStringLiteral("bootstrap:"));
    waitIdle(*second);

    // In the order of the log: armed, the folders, the release, and only then the photos' documents.
    const QJsonArray lines = second->must({ { "cmd", "dump" }, { "log", QJsonArray { "bootstrap:", "Sync ↓" } } }).value("log").toArray();
    QStringList order;
    for (const QJsonValue &line : lines) {
        const QString text = line.toString();
        const char *step = text.contains(QStringLiteral("primo sync")) ? "armed"
            : text.contains(QStringLiteral("cartelle da "))              ? "folders"
            : text.contains(QStringLiteral("ora le foto"))               ? "released"
            : text.contains(QStringLiteral("Sync ↓"))                    ? "photos"
                                                                          : nullptr;
        if (step && (order.isEmpty() || order.last() != QLatin1String(step)))
            order.append(QLatin1String(step));
    }
    ASSERT_GE(order.size(), 3) << order.join(", ").toStdString();
    EXPECT_EQ(order.mid(0, 3), QStringList({ "armed", "folders", "released" })) << order.join(", ").toStdString();
    EXPECT_FALSE(order.mid(3).contains(QStringLiteral("armed")) || order.mid(3).contains(QStringLiteral("released")))
        << order.join(", ").toStdString();
}

// The file of the local copies below "From My Devices" whose path ends with the name, else empty.
QJsonObject deviceCopyFile(const QJsonObject &dump, const QString &name)
{
    for (const QJsonValue &value : dump.value("sharedCopies").toArray()) {
        const QJsonObject file = value.toObject();
        const QString path = file.value("path").toString();
        if (path.startsWith(QStringLiteral("From My Devices/")) && path.endsWith(QLatin1Char('/') + name))
            return file;
    }
    return {};
}

TEST_P(SyncTwoNode, AnotherComputersTreeIsCopiedUnderFromMyDevicesAndFollowsIt)
{
    second = computer(2, true);
    ASSERT_NO_FATAL_FAILURE(firstComputerRatesItsPhoto());

    // The second computer asks again whenever either computer moved: its copies follow the
    // other computer's folder list, read when it asks.
    const QJsonObject dumpCopies { { "cmd", "dump" }, { "sharedCopies", true } };
    const auto copiesUntil = [&](const std::function<bool(const QJsonObject &)> &condition, const char *what) {
        QJsonObject dump;
        const bool cameTrue = eventually({ first.get(), second.get() }, [&] {
            second->must({ { "cmd", "checkNow" } });
            return condition(dump = second->must(dumpCopies));
        });
        if (!cameTrue)
            ADD_FAILURE() << "never came true: " << what << "\nlast dump: " << QJsonDocument(dump).toJson().toStdString();
        return dump;
    };
    const QJsonObject copied = copiesUntil(
        [](const QJsonObject &dump) {
            return hasRating(deviceCopyFile(dump, "IMG_0001.xmp").value("text").toString(), 3)
                && deviceCopyFile(dump, "IMG_0001.heic").value("size").toInteger() > 0;
        },
        "the second computer holds a copy of the first one's photo with its rating");
    // In the first computer's own folder: "From My Devices/<its name>/Trip/IMG_0001.xmp".
    const QStringList place = deviceCopyFile(copied, "IMG_0001.xmp").value("path").toString().split(QLatin1Char('/'));
    ASSERT_EQ(place.size(), 4) << place.join(QLatin1Char('/')).toStdString();
    EXPECT_FALSE(place[1].isEmpty());
    EXPECT_EQ(place[2], QStringLiteral("Trip"));
    EXPECT_TRUE(second->must({ { "cmd", "dump" } }).value("assets").toArray().isEmpty()) << "another computer's photo is not its own";

    first->must({ { "cmd", "writeSidecar" }, { "image", firstImage }, { "rating", 5 }, { "modifyDate", "2026-03-15T09:00:00Z" } });
    first->must({ { "cmd", "enrol" }, { "folder", firstFolder } });
    waitIdle(*first);
    copiesUntil([](const QJsonObject &dump) { return hasRating(deviceCopyFile(dump, "IMG_0001.xmp").value("text").toString(), 5); },
        "the copy's sidecar follows the new rating");

    ASSERT_TRUE(QFile::remove(firstImage));
    ASSERT_TRUE(QFile::remove(firstFolder + QStringLiteral("/IMG_0001.xmp")));
    first->must({ { "cmd", "enrol" }, { "folder", firstFolder } });
    waitIdle(*first);
    copiesUntil([](const QJsonObject &dump) { return deviceCopyFile(dump, "IMG_0001.heic").isEmpty() && deviceCopyFile(dump, "IMG_0001.xmp").isEmpty(); },
        "the deleted photo leaves the copy");
}

// A web gallery published on one computer joins the other computer's list of published galleries
// through library sync, and leaves it once it is withdrawn where it was published.
TEST_P(SyncTwoNode, AGalleryPublishedOnOneComputerIsListedOnTheOtherUntilWithdrawn)
{
    first = computer(1);
    second = computer(2);
    for (NodeProcess *node : { first.get(), second.get() })
        node->must({ { "cmd", "startPublishing" } });
    const QString photo = computerHome(1) + QStringLiteral("/Photos/Published/IMG_0002.JPG");
    ASSERT_TRUE(writeTwoNodeFile(photo, m_photo));
    const QString id = first->must({ { "cmd", "publishGallery" }, { "title", "Harbour" }, { "photos", QJsonArray { photo } } },
                                  twoNodeDeadlineMs)
                           .value("id")
                           .toString();
    ASSERT_FALSE(id.isEmpty());

    // The other computer's row for the gallery; empty while it has none.
    const auto listedOnSecond = [&] {
        second->must({ { "cmd", "checkNow" } });
        for (const QJsonValue &row : second->must({ { "cmd", "galleries" } }).value("galleries").toArray()) {
            if (row.toObject().value("id").toString() == id)
                return row.toObject();
        }
        return QJsonObject();
    };
    const auto waitFor = [&](const std::function<bool(const QJsonObject &)> &condition, const char *what) {
        QJsonObject row;
        EXPECT_TRUE(eventually({ first.get(), second.get() }, [&] { return condition(row = listedOnSecond()); })) << what;
        return row;
    };
    const QJsonObject row = waitFor([](const QJsonObject &one) { return !one.isEmpty(); }, "the other computer lists the gallery");
    EXPECT_EQ(row.value("title").toString(), QStringLiteral("Harbour"));
    EXPECT_EQ(row.value("photoCount").toInteger(), 1);
    EXPECT_TRUE(row.value("link").toString().contains(id));

    first->must({ { "cmd", "unpublishGallery" }, { "id", id } }, twoNodeDeadlineMs);
    waitFor([](const QJsonObject &one) { return one.isEmpty(); }, "the withdrawn gallery leaves the other computer's list");
}

// The second computer keeps a copy of the first one's folder ("From My Devices") and rates a
// photo there: the rating goes back to the record, and the first computer's own sidecar takes it.
TEST_P(SyncTwoNode, ARatingInTheOtherComputersCopyReachesItsSidecar)
{
    ASSERT_NO_FATAL_FAILURE(firstComputerRatesItsPhoto());
    const QJsonObject enrolled = dumpUntil(
        *first, firstFolder, [](const QJsonObject &dump) { return !dump.value("assets").toArray().isEmpty(); }, "the photo has its row");
    const QString assetID = enrolled.value("assets").toArray().first().toObject().value("assetID").toString();

    second = computer(2);
    const QJsonObject edited = second->must({ { "cmd", "editDeviceCopy" }, { "assetID", assetID },
        { "deviceID", enrolled.value("deviceID").toString() }, { "fileName", "IMG_0001.JPG" }, { "rating", 5 },
        { "modifyDate", "2026-03-14T10:00:00Z" } });
    EXPECT_TRUE(edited.value("inSync").toBool()) << "the record took the edit";

    first->must({ { "cmd", "checkNow" } });
    const QJsonObject after = dumpUntil(
        *first, firstFolder,
        [&](const QJsonObject &dump) { return hasRating(dumpedFile(dump, "IMG_0001.xmp").value("text").toString(), 5); },
        "the first computer's sidecar has the rating given on the second");
    EXPECT_TRUE(conflictCopies(after, "IMG_0001").isEmpty()) << "the older local rating simply lost";
    EXPECT_EQ(readTwoNodeFile(firstImage), m_photo);
}

TEST_P(SyncTwoNode, TheOtherComputerGetsTheEditHistoryOfAPhoto)
{
    ASSERT_NO_FATAL_FAILURE(meetOverOnePhoto());
    // The photographer develops the photo twice on the first computer, as the editor records it.
    const QJsonObject recorded = first->must({ { "cmd", "recordHistory" }, { "image", firstImage },
        { "savedAt", "2026-03-14T10:00:00.250Z" }, { "exposure", 0.5 } });
    first->must({ { "cmd", "recordHistory" }, { "image", firstImage }, { "savedAt", "2026-03-14T10:05:00Z" }, { "exposure", 1.25 },
        { "origin", "Ann" } });
    const QString assetID = recorded.value("assetID").toString();
    const QJsonArray firstRows = first->must({ { "cmd", "dump" } }).value("assets").toArray();
    ASSERT_EQ(firstRows.size(), 1);
    EXPECT_EQ(assetID, firstRows.first().toObject().value("assetID").toString()) << "the history is keyed by the library's AssetID";
    waitIdle(*first);
    const QJsonArray sent = first->must({ { "cmd", "history" }, { "assetID", assetID } }).value("versions").toArray();
    ASSERT_EQ(sent.size(), 2);

    QJsonArray received;
    eventually({ second.get() }, [&] {
        received = second->must({ { "cmd", "history" }, { "assetID", assetID } }).value("versions").toArray();
        return received.size() >= 2;
    });
    ASSERT_EQ(received.size(), 2) << QJsonDocument(received).toJson().toStdString();
    // Newest first, each with its origin and record; the stored form keeps whole seconds.
    EXPECT_EQ(received[0], sent[0]);
    EXPECT_EQ(received[0].toObject().value("origin").toString(), QStringLiteral("Ann"));
    EXPECT_TRUE(received[0].toObject().value("payload").toString().contains(QStringLiteral("1.25")))
        << received[0].toObject().value("payload").toString().toStdString();
    EXPECT_EQ(received[1], sent[1]);

    // Merged histories do not travel back and forth: asking again changes neither side.
    askBothAndWait();
    askBothAndWait();
    EXPECT_EQ(first->must({ { "cmd", "history" }, { "assetID", assetID } }).value("versions").toArray(), sent);
    EXPECT_EQ(second->must({ { "cmd", "history" }, { "assetID", assetID } }).value("versions").toArray(), received);
    EXPECT_TRUE(first->must({ { "cmd", "dump" }, { "log", "versioni fuse" } }).value("log").toArray().isEmpty())
        << "the first computer's own history came back with nothing new";
}

// The originals exchange between two computers of the user: the first holds the photos, the
// second only knows them from the first computer's folder, through a copy of it in the
// shared-folder catalog (thumbnails, no originals).
class OriginalsTwoNode : public SyncTwoNode
{
protected:
    struct HeldPhoto {
        QString assetID;
        QString fileName;
        QString thumbnail; // the second computer's copy
        QByteArray bytes;
    };

    void holdPhotosOnTheFirstComputer(int count)
    {
        first = computer(1);
        firstFolder = computerHome(1) + QStringLiteral("/Photos/Trip");
        for (int index = 1; index <= count; ++index) {
            QByteArray bytes = m_photo;
            bytes.append(char(index)); // a picture each, a fingerprint each
            const QString name = QStringLiteral("IMG_000%1.JPG").arg(index);
            ASSERT_TRUE(writeTwoNodeFile(firstFolder + u'/' + name, bytes));
            m_held.append({ {}, name, {}, bytes });
        }
        first->must({ { "cmd", "enrol" }, { "folder", firstFolder } });
        waitIdle(*first);
        const QJsonObject dump = first->must({ { "cmd", "dump" } });
        const QJsonArray folders = dump.value("folders").toArray();
        ASSERT_EQ(folders.size(), 1);
        m_zoneName = folders.first().toObject().value("zoneName").toString();
        m_firstDevice = dump.value("deviceID").toString();
        for (const QJsonValue &row : dump.value("assets").toArray()) {
            const QString relative = row.toObject().value("relativePath").toString();
            for (HeldPhoto &photo : m_held) {
                if (relative.endsWith(photo.fileName))
                    photo.assetID = row.toObject().value("assetID").toString();
            }
        }
        for (const HeldPhoto &photo : std::as_const(m_held))
            ASSERT_FALSE(photo.assetID.isEmpty()) << photo.fileName.toStdString();
    }

    // The second computer's catalog copy of the first computer's folder (a folder of the zone),
    // with a thumbnail of each photo.
    void catalogOnTheSecondComputer(QJsonObject folder)
    {
        QJsonArray assets;
        for (const HeldPhoto &photo : std::as_const(m_held)) {
            assets.append(QJsonObject { { "assetID", photo.assetID }, { "fileName", photo.fileName },
                { "localName", photo.fileName + QStringLiteral(".thumb.jpg") } });
        }
        folder.insert("cmd", "addCatalogFolder");
        folder.insert("directoryName", "Trip");
        folder.insert("assets", assets);
        const QJsonObject added = second->must(folder);
        m_copy = added.value("folder").toString();
        ASSERT_FALSE(m_copy.isEmpty());
        for (HeldPhoto &photo : m_held) {
            photo.thumbnail = m_copy + u'/' + photo.fileName + QStringLiteral(".thumb.jpg");
            ASSERT_TRUE(writeTwoNodeFile(photo.thumbnail, twoNodePhotoBytes().left(2048)));
        }
    }

    bool requestOnTheSecondComputer(const HeldPhoto &photo)
    {
        return second->must({ { "cmd", "requestOriginal" }, { "image", photo.thumbnail } }).value("requestable").toBool();
    }

    // Waits until the node's log lines holding `filter` include a line with each text.
    QJsonObject logUntil(NodeProcess &node, const QString &filter, const QStringList &texts, const char *what)
    {
        return dumpUntil(
            node, {},
            [&](const QJsonObject &dump) {
                const QJsonArray lines = dump.value("log").toArray();
                return std::all_of(texts.cbegin(), texts.cend(), [&](const QString &text) {
                    return std::any_of(lines.cbegin(), lines.cend(), [&](const QJsonValue &line) { return line.toString().contains(text); });
                });
            },
            what, filter);
    }

    QList<HeldPhoto> m_held;
    QString m_zoneName;
    QString m_firstDevice;
    QString m_copy;
};

TEST_P(OriginalsTwoNode, AnotherComputerOfTheUserGetsTheOriginalBesideItsCopyAndThePayloadLeaves)
{
    ASSERT_NO_FATAL_FAILURE(holdPhotosOnTheFirstComputer(1));
    second = computer(2);
    ASSERT_NO_FATAL_FAILURE(catalogOnTheSecondComputer(
        { { "zoneName", m_zoneName }, { "deviceID", m_firstDevice }, { "deviceDirectory", "Computer 1" } }));
    const HeldPhoto &wanted = m_held[0];
    ASSERT_TRUE(requestOnTheSecondComputer(wanted));

    // The first computer answers at once, without asking its user.
    const QString arrived = m_copy + u'/' + wanted.fileName;
    second->must({ { "cmd", "waitFile" }, { "path", arrived }, { "timeoutMs", twoNodeDeadlineMs } }, twoNodeDeadlineMs + 10000);
    EXPECT_EQ(readTwoNodeFile(arrived), wanted.bytes) << "the original, beside the copy's thumbnail";
    EXPECT_TRUE(first->must({ { "cmd", "originalInbox" } }).value("requests").toArray().isEmpty()) << "nothing waits for approval";
    EXPECT_FALSE(requestOnTheSecondComputer(wanted)) << "once it is there, there is nothing to ask for";

    // The second computer closes its request, and the first then deletes the payload.
    logUntil(*second, QStringLiteral("originali: cancellata"), { QStringLiteral("cancellata richiesta di ") + wanted.fileName },
        "the second computer closed its request");
    logUntil(*first, QStringLiteral("originali: cancellata"), { QStringLiteral("cancellata originale di ") + wanted.fileName },
        "the first computer deleted the payload once the request was gone");

    // No temporary is left beside the copy, and the first computer's photo is as it was.
    const QStringList names = QDir(m_copy).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(names, QStringList({ wanted.fileName, wanted.fileName + ".thumb.jpg" })) << names.join(", ").toStdString();
    EXPECT_EQ(readTwoNodeFile(firstFolder + u'/' + wanted.fileName), wanted.bytes);
}

TEST_P(OriginalsTwoNode, AParticipantsRequestWaitsForTheOwnersDecisionAndNeverReplacesAFile)
{
    ASSERT_NO_FATAL_FAILURE(holdPhotosOnTheFirstComputer(3));
    second = computer(2, false, QStringLiteral("bob"));
    // The owner shares the folder with Bob, who accepts.
    const QString bob = second->must({ { "cmd", "cloudUser" } }).value("userRecordName").toString();
    const QJsonObject shared = first->must({ { "cmd", "shareFolderZone" }, { "folder", firstFolder }, { "participant", bob } });
    const QJsonObject accepted = second->must({ { "cmd", "acceptShareURL" }, { "url", shared.value("url") } });
    ASSERT_NO_FATAL_FAILURE(catalogOnTheSecondComputer({ { "zoneName", accepted.value("zoneName") },
        { "ownerName", accepted.value("ownerName") }, { "displayName", "Trip to Rome" } }));
    const HeldPhoto &approved = m_held[0];
    const HeldPhoto &denied = m_held[1];
    const HeldPhoto &blocked = m_held[2];
    for (const HeldPhoto &photo : std::as_const(m_held))
        ASSERT_TRUE(requestOnTheSecondComputer(photo)) << photo.fileName.toStdString();

    // They wait in the owner's inbox, under the names of the owner's files.
    QJsonArray waiting;
    eventually({ first.get() }, [&] {
        waiting = first->must({ { "cmd", "originalInbox" } }).value("requests").toArray();
        return waiting.size() >= 3;
    });
    ASSERT_EQ(waiting.size(), 3) << QJsonDocument(waiting).toJson().toStdString();
    QStringList names;
    for (const QJsonValue &request : waiting)
        names.append(request.toObject().value("fileName").toString());
    names.sort();
    EXPECT_EQ(names, QStringList({ approved.fileName, denied.fileName, blocked.fileName }));
    EXPECT_FALSE(QFileInfo::exists(m_copy + u'/' + approved.fileName)) << "nothing is sent before the owner decides";

    // Meanwhile Bob puts a file of his own where one of them would go.
    const QByteArray own = QByteArrayLiteral("Bob's own file");
    ASSERT_TRUE(writeTwoNodeFile(m_copy + u'/' + blocked.fileName, own));

    first->must({ { "cmd", "decideOriginal" }, { "assetID", denied.assetID }, { "approve", false } });
    first->must({ { "cmd", "decideOriginal" }, { "assetID", approved.assetID }, { "approve", true } });
    first->must({ { "cmd", "decideOriginal" }, { "assetID", blocked.assetID }, { "approve", true } });
    const QString arrived = m_copy + u'/' + approved.fileName;
    second->must({ { "cmd", "waitFile" }, { "path", arrived }, { "timeoutMs", twoNodeDeadlineMs } }, twoNodeDeadlineMs + 10000);
    EXPECT_EQ(readTwoNodeFile(arrived), approved.bytes);
    logUntil(*second, QStringLiteral("il proprietario ha rifiutato"), { denied.fileName }, "Bob heard of the denial");
    logUntil(*second, QStringLiteral("originali: cancellata"), { QStringLiteral("cancellata richiesta di ") + blocked.fileName },
        "Bob closed the request whose place was taken");
    // Bob writes the denied photo's payload himself: only the owner's payloads are placed.
    const QString forged = m_dir.filePath(QStringLiteral("forged.jpg"));
    ASSERT_TRUE(writeTwoNodeFile(forged, QByteArrayLiteral("not the owner's original")));
    second->must({ { "cmd", "savePayload" }, { "assetID", denied.assetID }, { "fileName", denied.fileName }, { "file", forged },
        { "zoneName", accepted.value("zoneName") }, { "ownerName", accepted.value("ownerName") }, { "shared", true } });
    logUntil(*second, QStringLiteral("does not come from the folder's owner"), { denied.fileName }, "Bob's own payload was refused");
    EXPECT_FALSE(QFileInfo::exists(m_copy + u'/' + denied.fileName)) << "a denied original never comes";
    EXPECT_EQ(readTwoNodeFile(m_copy + u'/' + blocked.fileName), own) << "a file in the way is never replaced";
    EXPECT_TRUE(first->must({ { "cmd", "originalInbox" } }).value("requests").toArray().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Backends, OriginalsTwoNode, ::testing::Values(TwoNodeBackend::Embedded, TwoNodeBackend::Postgres),
    [](const ::testing::TestParamInfo<TwoNodeBackend> &info) { return info.param == TwoNodeBackend::Embedded ? "Embedded" : "Postgres"; });

INSTANTIATE_TEST_SUITE_P(Backends, SyncTwoNode, ::testing::Values(TwoNodeBackend::Embedded, TwoNodeBackend::Postgres),
    [](const ::testing::TestParamInfo<TwoNodeBackend> &info) { return info.param == TwoNodeBackend::Embedded ? "Embedded" : "Postgres"; });

} // namespace
