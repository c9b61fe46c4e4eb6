// Sidecars of unplugged disks: the copies the shadow keeps, edits made while the disk is away, and
// what happens to both sides when it comes back.
#include "originals/OfflineDiskShadow.h"

#include "originals/FakeVolumes.h"
#include "originals/ShadowTestFiles.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"
#include "support/SidecarLockRace.h"
#include "utils/LogCapture.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace fq {
namespace {

QString packet(int rating, const QString &modifyDate = {})
{
    const QString date = modifyDate.isEmpty() ? QString() : QStringLiteral(" xmp:ModifyDate=\"%1\"").arg(modifyDate);
    return QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                          "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\"%2/>"
                          "</rdf:RDF></x:xmpmeta>\n")
        .arg(rating)
        .arg(date);
}

// The shape other applications write: a packet wrapper, properties as elements, a local time
// with its offset.
QString foreignPacket(int rating, const QString &modifyDate)
{
    return QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF "
                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">\n"
                          "   <xap:Rating>%1</xap:Rating>\n   <xap:ModifyDate>%2</xap:ModifyDate>\n"
                          "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n")
        .arg(rating)
        .arg(modifyDate);
}

using test::readAll;
using test::writeFile;

class OfflineSidecarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_shadowDir.isValid());
        initializeExiv2();
        m_card = m_root.path() + QStringLiteral("/media/u/Card");
        m_dcim = m_card + QStringLiteral("/DCIM");
        QDir().mkpath(m_dcim);
        plug(true);
        makeShadow();
        // The launch work installs the same two hooks.
        XMPSidecarRedirect::resolve.set([this](const QString &image) -> std::optional<QString> {
            return m_shadow ? m_shadow->shadowSidecarURL(image, true) : std::nullopt;
        });
        XMPSidecarRedirect::didWrite.set([this](const QString &image) {
            if (m_shadow)
                m_shadow->noteSidecarEdited(image);
        });
        m_reconciled = NotificationCenter::defaultCenter().addObserver(
            notification::OfflineDiskShadowDidReconcile, nullptr, [this](const Notification &) { ++m_reconcileCount; });
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(m_reconciled);
        XMPSidecarRedirect::resolve.resetForTesting();
        XMPSidecarRedirect::didWrite.resetForTesting();
        m_shadow.reset();
        XMPSidecarManager::invalidateAllMemos();
    }

    // A shadow as a new launch makes it, keeping its indexes in the same folder.
    void makeShadow()
    {
        m_shadow = std::make_unique<OfflineDiskShadow>(m_shadowDir.path(), m_volumes);
        m_shadow->rekeyCache = [](const QString &, const QString &) { };
        m_shadow->cachedVariants = [](const QString &) { return QList<std::pair<QString, XMPTransformState>>(); };
        m_shadow->recordOfflineVersion = [this](const QString &image, const QString &text) {
            const std::lock_guard guard(m_lock);
            m_versions.append({ image, text });
        };
    }

    void plug(bool mounted)
    {
        if (mounted)
            m_volumes->plug(m_card, QStringLiteral("CARD-UUID"));
        else
            m_volumes->unplug(m_card);
    }
    void unplug()
    {
        plug(false);
        ASSERT_TRUE(m_shadow->volumeDidUnmount(m_card));
    }
    void replug()
    {
        plug(true);
        m_shadow->volumeDidMount(m_card);
    }
    // Waits for the reconcile of the card and its completion on the main queue, which comes after
    // the notification the reconcile posted there.
    void reconcile()
    {
        bool done = false;
        m_shadow->scheduleReconcile(m_card, [&done] { done = true; });
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return done; }));
    }

    QList<BrowserItem> listDCIM() const
    {
        QList<BrowserItem> items;
        const QUuid folderID = QUuid::createUuid();
        for (const QFileInfo &info : QDir(m_dcim).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (info.isDir())
                items.append(BrowserItem::folder(info.filePath()));
            else if (info.suffix().toLower() != u"xmp" && !info.fileName().contains(u".xmp."))
                items.append(BrowserItem::image(
                    ImageFile::make(info.filePath(), folderID, info.lastModified(), info.size(), false)));
        }
        return items;
    }
    void record()
    {
        m_shadow->recordListing(m_dcim, listDCIM());
        m_shadow->flushForTesting();
    }
    QString image(const QString &name) const { return m_dcim + u'/' + name; }
    QStringList conflictCopies() const
    {
        return QDir(m_dcim).entryList({ QStringLiteral("*.xmp.conflict-*") }, QDir::Files);
    }

    QTemporaryDir m_root;
    QTemporaryDir m_shadowDir;
    std::shared_ptr<test::FakeVolumes> m_volumes = std::make_shared<test::FakeVolumes>();
    QString m_card;
    QString m_dcim;
    std::unique_ptr<OfflineDiskShadow> m_shadow;
    std::mutex m_lock;
    QList<QPair<QString, QString>> m_versions;
    NotificationCenter::ObserverToken m_reconciled {};
    std::atomic<int> m_reconcileCount { 0 };
};

TEST_F(OfflineSidecarTest, SidecarsAreCopiedAndReadFromTheShadowWhileTheDiskIsAway)
{
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), packet(3).toUtf8());
    writeFile(image("IMG_2.jpg"), "jpeg");
    writeFile(image("README"), "text");
    writeFile(image("two\nlines.CR2"), "raw");
    writeFile(image("two\nlines.xmp"), packet(2).toUtf8());
    record();

    unplug();
    // A name from another system, with a newline in it, is copied like any other.
    const auto oddCopy = m_shadow->shadowSidecarURL(image("two\nlines.CR2"), false);
    ASSERT_TRUE(oddCopy);
    EXPECT_EQ(readAll(*oddCopy), packet(2).toUtf8());
    const auto copy = m_shadow->shadowSidecarURL(image("IMG_1.CR2"), false);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->startsWith(m_shadowDir.path() + u'/'));
    EXPECT_EQ(readAll(*copy), packet(3).toUtf8());
    // Read through the ordinary sidecar services, which the redirect sends to the copy.
    QFile::remove(image("IMG_1.xmp"));
    const auto metadata = XMPSidecarManager().readMetadata(image("IMG_1.CR2"));
    ASSERT_TRUE(metadata && metadata->basic);
    EXPECT_EQ(metadata->basic->rating, 3);

    const auto listing = m_shadow->listing(m_dcim);
    ASSERT_TRUE(listing);
    QStringList withSidecar;
    for (const auto &file : listing->files) {
        if (file.hasSidecar)
            withSidecar.append(path::lastComponent(file.url));
    }
    EXPECT_EQ(withSidecar, (QStringList { QStringLiteral("IMG_1.CR2"), QStringLiteral("two\nlines.CR2") }));

    // Where a new sidecar of an image without one would go.
    const struct {
        const char *image;
        const char *sidecar;
    } names[] = {
        { "IMG_2.jpg", "IMG_2.xmp" },
        { "README", "README.xmp" },
        { "IMG_1.JPG", "IMG_1.JPG.xmp" }, // beside the raw IMG_1.CR2 (not recorded, still named so)
    };
    for (const auto &c : names) {
        const auto url = m_shadow->shadowSidecarURL(image(QString::fromUtf8(c.image)), false);
        ASSERT_TRUE(url) << c.image;
        EXPECT_EQ(path::lastComponent(*url), QString::fromUtf8(c.sidecar)) << c.image;
    }
    // Nothing answers for a present disk or a path off any disk.
    EXPECT_FALSE(m_shadow->shadowSidecarURL(QStringLiteral("/home/u/IMG_1.CR2"), false));
    replug();
    EXPECT_FALSE(m_shadow->shadowSidecarURL(image("IMG_1.CR2"), false));
}

TEST_F(OfflineSidecarTest, ARedirectAnsweredOnceFollowsTheFolderWhenItChanges)
{
    writeFile(image("IMG_3.JPG"), "jpeg");
    record();
    unplug();
    const auto alone = m_shadow->shadowSidecarURL(image("IMG_3.JPG"), false);
    ASSERT_TRUE(alone);
    EXPECT_EQ(path::lastComponent(*alone), QStringLiteral("IMG_3.xmp"));
    EXPECT_EQ(m_shadow->shadowSidecarURL(image("IMG_3.JPG"), false), alone) << "asked again";

    // Back with a raw of the same name beside it: the picture's sidecar now has its qualified name.
    replug();
    writeFile(image("IMG_3.CR2"), "raw");
    record();
    unplug();
    const auto besideRaw = m_shadow->shadowSidecarURL(image("IMG_3.JPG"), false);
    ASSERT_TRUE(besideRaw);
    EXPECT_EQ(path::lastComponent(*besideRaw), QStringLiteral("IMG_3.JPG.xmp"));
}

TEST_F(OfflineSidecarTest, AnOfflineEditIsWrittenBackWhenTheDiskReturns)
{
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), packet(1).toUtf8());
    writeFile(image("IMG_2.jpg"), "jpeg");
    record();
    unplug();

    XMPMetadata rated;
    rated.basic = BasicXMPMetadata {};
    rated.basic->rating = 5;
    ASSERT_TRUE(XMPWriter::writeSidecar(rated, image("IMG_1.CR2")));
    ASSERT_TRUE(XMPWriter::writeSidecar(rated, image("IMG_1.CR2"))); // a second edit adds nothing
    ASSERT_TRUE(XMPWriter::writeSidecar(rated, image("IMG_2.jpg"))); // an image that had no sidecar
    m_shadow->flushForTesting();
    EXPECT_EQ(readAll(image("IMG_1.xmp")), packet(1).toUtf8()) << "the disk is not touched while away";
    EXPECT_FALSE(QFile::exists(image("IMG_2.xmp")));
    EXPECT_EQ(m_shadow->pendingOfflineEdits(m_card),
        (QStringList { QStringLiteral("DCIM/IMG_1.CR2"), QStringLiteral("DCIM/IMG_2.jpg") }));

    // Browsing the disk's listing again keeps the edits' base.
    replug();
    reconcile();
    EXPECT_TRUE(m_shadow->pendingOfflineEdits(m_card).isEmpty());
    for (const char *name : { "IMG_1.CR2", "IMG_2.jpg" }) {
        XMPSidecarManager::invalidateAllMemos();
        const auto metadata = XMPSidecarManager().readMetadata(image(QString::fromUtf8(name)));
        ASSERT_TRUE(metadata && metadata->basic) << name;
        EXPECT_EQ(metadata->basic->rating, 5) << name;
    }
    EXPECT_TRUE(conflictCopies().isEmpty());
    EXPECT_EQ(m_reconcileCount.load(), 1);

    // Nothing pending: nothing written, nothing posted, the completion still runs.
    reconcile();
    EXPECT_EQ(m_reconcileCount.load(), 1);
}

// The reconcile reads, judges and replaces the disk's sidecar as one step: a rating set on the
// returned disk while it waits is judged as a change of the disk's side, never written over.
TEST_F(OfflineSidecarTest, AnEditOfTheReturnedDiskMadeWhileTheReconcileWaitsIsJudged)
{
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), packet(1, QStringLiteral("2025-01-01T10:00:00Z")).toUtf8());
    record();
    unplug();
    const auto copy = m_shadow->shadowSidecarURL(image("IMG_1.CR2"), true);
    ASSERT_TRUE(copy);
    const QString offline = packet(5, QStringLiteral("2025-02-01T10:00:00Z"));
    writeFile(*copy, offline.toUtf8());
    m_shadow->noteSidecarEdited(image("IMG_1.CR2"));
    m_shadow->flushForTesting();
    replug();

    bool done = false;
    test::editWhileQueuedWriterWaits(
        image("IMG_1.xmp"), [&] { m_shadow->scheduleReconcile(m_card, [&done] { done = true; }); },
        [&] { ASSERT_TRUE(XMPRatingService().setRating(3, image("IMG_1.CR2"))); });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return done; }));
    XMPSidecarManager::invalidateAllMemos();
    EXPECT_EQ(XMPRatingService().rating(image("IMG_1.CR2")), 3) << "the offline edit was written over the newer one";
    const QStringList copies = conflictCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readAll(image(copies.first())), offline.toUtf8());
}

// A disk sidecar in ISO Latin-1 (older programs write it) is read as such: an offline edit of
// it is written back like any other, not set aside as a conflict.
TEST_F(OfflineSidecarTest, AnOfflineEditOfALatin1SidecarIsWrittenBack)
{
    writeFile(image("IMG_1.CR2"), "raw");
    QString latin = packet(1);
    latin.replace(QStringLiteral("xmp:Rating="), QStringLiteral("xmp:Label=\"Caf\u00e9\" xmp:Rating="));
    const QByteArray bytes = latin.toLatin1();
    ASSERT_FALSE(QString::fromUtf8(bytes).contains(QStringLiteral("Caf\u00e9"))) << "no UTF-8 text";
    writeFile(image("IMG_1.xmp"), bytes);
    record();
    unplug();
    const auto copy = m_shadow->shadowSidecarURL(image("IMG_1.CR2"), true);
    ASSERT_TRUE(copy);
    writeFile(*copy, packet(5).toUtf8());
    m_shadow->noteSidecarEdited(image("IMG_1.CR2"));
    m_shadow->flushForTesting();
    EXPECT_EQ(readAll(image("IMG_1.xmp")), bytes) << "the disk is not touched while away";

    replug();
    reconcile();
    EXPECT_TRUE(m_shadow->pendingOfflineEdits(m_card).isEmpty());
    XMPSidecarManager::invalidateAllMemos();
    const auto metadata = XMPSidecarManager().readMetadata(image("IMG_1.CR2"));
    ASSERT_TRUE(metadata && metadata->basic);
    EXPECT_EQ(metadata->basic->rating, 5);
    EXPECT_TRUE(conflictCopies().isEmpty());
}

TEST_F(OfflineSidecarTest, ASidecarChangedOnTheDiskMeanwhileIsNeverLost)
{
    const struct {
        const char *label;
        QString offline;
        QString disk; // written on the disk while it was away
        int expectedRating;
        bool conflictCopy;
        QString conflictText; // the losing side, kept beside the image
        bool historyVersion;
    } cases[] = {
        { "disk newer", packet(4, "2025-03-01T10:00:00Z"), packet(2, "2025-03-02T10:00:00Z"), 2, true,
            packet(4, "2025-03-01T10:00:00Z"), true },
        { "offline newer", packet(4, "2025-03-03T10:00:00Z"), packet(2, "2025-03-02T10:00:00Z"), 4, true,
            packet(2, "2025-03-02T10:00:00Z"), false },
        { "same date", packet(4, "2025-03-02T10:00:00Z"), packet(2, "2025-03-02T10:00:00Z"), 4, true,
            packet(2, "2025-03-02T10:00:00Z"), false },
        { "undated disk", packet(4, "2025-03-01T10:00:00Z"), packet(2), 4, true, packet(2), false },
        // 10:30 at +02:00 is 08:30 UTC: older than the offline edit although it reads later.
        { "foreign disk packet, older", packet(4, "2025-03-02T09:00:00Z"),
            foreignPacket(2, "2025-03-02T10:30:00+02:00"), 4, true,
            foreignPacket(2, "2025-03-02T10:30:00+02:00"), false },
        { "foreign disk packet, newer", packet(4, "2025-03-02T09:00:00Z"),
            foreignPacket(2, "2025-03-02T11:30:00+02:00"), 2, true, packet(4, "2025-03-02T09:00:00Z"),
            true },
        // The other date forms XMP allows are dates too: a disk sidecar written with them is
        // not taken for an undated one.
        { "foreign disk packet, no zone and two fractional digits", packet(4, "2025-03-01T10:00:00Z"),
            foreignPacket(2, "2025-03-02T10:30:03.00"), 2, true, packet(4, "2025-03-01T10:00:00Z"), true },
        { "foreign disk packet, hours and minutes with a zone", packet(4, "2025-03-02T09:00:00Z"),
            foreignPacket(2, "2025-03-02T11:30+02:00"), 2, true, packet(4, "2025-03-02T09:00:00Z"), true },
        { "foreign disk packet, a year alone", packet(4, "2025-03-20T10:00:00Z"), foreignPacket(2, "2026"),
            2, true, packet(4, "2025-03-20T10:00:00Z"), true },
        { "foreign disk packet, an older month", packet(4, "2025-03-20T10:00:00Z"),
            foreignPacket(2, "2025-03"), 4, true, foreignPacket(2, "2025-03"), false },
        { "both alike", packet(4), packet(4), 4, false, {}, false },
        { "only the disk changed", packet(1), packet(2), 2, false, {}, false },
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString name = QStringLiteral("IMG_%1.CR2").arg(++round);
        const QString sidecar = image(QStringLiteral("IMG_%1.xmp").arg(round));
        writeFile(image(name), "raw");
        writeFile(sidecar, packet(1).toUtf8());
        record();
        unplug();
        const auto copy = m_shadow->shadowSidecarURL(image(name), true);
        ASSERT_TRUE(copy);
        writeFile(*copy, c.offline.toUtf8());
        m_shadow->noteSidecarEdited(image(name));
        m_shadow->flushForTesting();
        writeFile(sidecar, c.disk.toUtf8());

        replug();
        reconcile();
        XMPSidecarManager::invalidateAllMemos();
        const auto metadata = XMPSidecarManager().readMetadata(image(name));
        ASSERT_TRUE(metadata && metadata->basic);
        EXPECT_EQ(metadata->basic->rating, c.expectedRating);
        const QStringList conflicts = conflictCopies().filter(QStringLiteral("IMG_%1.xmp.conflict-").arg(round));
        ASSERT_EQ(conflicts.size(), c.conflictCopy ? 1 : 0);
        if (c.conflictCopy) {
            EXPECT_EQ(QString::fromUtf8(readAll(m_dcim + u'/' + conflicts.first())), c.conflictText);
        }
        {
            const std::lock_guard guard(m_lock);
            EXPECT_EQ(m_versions.size(), c.historyVersion ? 1 : 0);
            m_versions.clear();
        }
        // The copy follows the disk again: a second reconcile has nothing to do.
        EXPECT_TRUE(m_shadow->pendingOfflineEdits(m_card).isEmpty());
        unplug();
        EXPECT_EQ(readAll(*m_shadow->shadowSidecarURL(image(name), false)), readAll(sidecar));
        replug();
    }
}

TEST_F(OfflineSidecarTest, AnEditThatCannotReachTheDiskStaysPending)
{
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), packet(1).toUtf8());
    record();
    const QString away = m_card + QStringLiteral("/DCIM away");
    const struct {
        const char *label;
        std::function<void()> obstruct; // done on the disk while it is away
        std::function<void()> clear;
    } cases[] = {
        // Unreadable: never written over.
        { "the sidecar became a folder",
            [&] {
                QFile::remove(image("IMG_1.xmp"));
                QDir().mkpath(image("IMG_1.xmp"));
                writeFile(image("IMG_1.xmp/keep"), "x");
            },
            [&] { QDir(image("IMG_1.xmp")).removeRecursively(); } },
        // No sidecar to compare with, and the write itself fails.
        { "the folder was moved away",
            [&] { ASSERT_TRUE(QDir().rename(m_dcim, away)); },
            [&] { ASSERT_TRUE(QDir().rename(away, m_dcim)); } },
    };
    int rating = 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray edit = packet(++rating).toUtf8();
        unplug();
        const auto copy = m_shadow->shadowSidecarURL(image("IMG_1.CR2"), true);
        ASSERT_TRUE(copy);
        writeFile(*copy, edit);
        m_shadow->noteSidecarEdited(image("IMG_1.CR2"));
        m_shadow->flushForTesting();

        c.obstruct();
        replug();
        reconcile();
        EXPECT_EQ(m_shadow->pendingOfflineEdits(m_card), QStringList { QStringLiteral("DCIM/IMG_1.CR2") });
        unplug();
        EXPECT_EQ(readAll(*m_shadow->shadowSidecarURL(image("IMG_1.CR2"), false)), edit)
            << "the only copy of the edit is kept";

        // Once the disk can take it, the next reconcile writes it.
        c.clear();
        replug();
        reconcile();
        EXPECT_TRUE(m_shadow->pendingOfflineEdits(m_card).isEmpty());
        EXPECT_EQ(readAll(image("IMG_1.xmp")), edit);
    }
}

TEST_F(OfflineSidecarTest, PendingEditsOutliveTheProgramAndReconcileAtLaunch)
{
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), packet(1).toUtf8());
    record();
    unplug();
    writeFile(*m_shadow->shadowSidecarURL(image("IMG_1.CR2"), true), packet(5).toUtf8());
    m_shadow->noteSidecarEdited(image("IMG_1.CR2"));
    m_shadow->flushForTesting();
    m_shadow->flushDirtyIndexes(); // as the program does when it ends
    m_shadow.reset();

    // Next launch with the disk plugged in.
    plug(true);
    makeShadow();
    std::atomic<int> loaded { 0 };
    auto token = NotificationCenter::defaultCenter().addObserver(
        notification::OfflineDiskShadowDidLoad, nullptr, [&](const Notification &) { ++loaded; });
    m_shadow->loadAll();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return loaded.load() == 1; }));
    NotificationCenter::defaultCenter().removeObserver(token);
    m_shadow->flushForTesting();
    EXPECT_EQ(readAll(image("IMG_1.xmp")), packet(5).toUtf8());
    EXPECT_TRUE(m_shadow->pendingOfflineEdits(m_card).isEmpty());
}

TEST_F(OfflineSidecarTest, FilesOfADamagedIndexCannotLeadOutsideTheirFolders)
{
    writeFile(image("IMG_1.CR2"), "raw");
    record();
    m_shadow->flushDirtyIndexes();
    m_shadow.reset();
    const QString file = m_shadowDir.path() + QStringLiteral("/OfflineDisks/CARD-UUID/index.json");
    QByteArray json = readAll(file);
    ASSERT_FALSE(json.isEmpty());
    // A foreign hand: a sidecar name that climbs out, a folder key that does, a pending path that
    // does, and an image name with a newline.
    json.replace("\"name\":\"IMG_1.CR2\"", "\"name\":\"IMG_1.CR2\",\"sidecarName\":\"../../../escape.xmp\"");
    json.replace("\"folders\":{", "\"folders\":{\"../../outside\":{\"subfolders\":[],\"updatedAt\":1,\"files\":[{\"name\":\"x\\ny.jpg\",\"mtime\":1,\"size\":1}]},");
    json.replace("\"pendingOfflineEdits\":[]", "\"pendingOfflineEdits\":[\"../../IMG_1.CR2\",\"DCIM/IMG_1.CR2\"]");
    writeFile(file, json);

    plug(false);
    makeShadow();
    m_shadow->loadAll();
    m_shadow->flushForTesting();
    const auto copy = m_shadow->shadowSidecarURL(image("IMG_1.CR2"), false);
    ASSERT_TRUE(copy);
    EXPECT_EQ(path::lastComponent(*copy), QStringLiteral("IMG_1.xmp"));
    EXPECT_TRUE(path::standardized(*copy).startsWith(m_shadowDir.path() + u'/'));
    EXPECT_FALSE(m_shadow->listing(m_card + QStringLiteral("/../../outside")));
    EXPECT_EQ(m_shadow->pendingOfflineEdits(m_card), QStringList { QStringLiteral("DCIM/IMG_1.CR2") });
}

// While the disk is away the level cache is sent to the variant it already holds: the exact
// develop state of the shadow's sidecar copy, else a developed variant for a developed image,
// else whatever is cached.
TEST_F(OfflineSidecarTest, TheDevelopStateOfAnUnpluggedImageIsServedFromItsCopy)
{
    const QString developed = QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" "
        "crs:Exposure2012=\"+1.00\"/></rdf:RDF></x:xmpmeta>\n");
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), developed.toUtf8());
    writeFile(image("IMG_2.CR2"), "raw");
    record();
    unplug();
    const XMPTransformState neutral;
    XMPTransformState other;
    other.exposure = 2.5f;
    QList<std::pair<QString, XMPTransformState>> variants;
    m_shadow->cachedVariants = [&variants](const QString &) { return variants; };

    // Nothing cached: the copy's own state, no suffix.
    const auto uncached = m_shadow->sidecarState(image("IMG_1.CR2"));
    ASSERT_TRUE(uncached.transform);
    const XMPTransformState read = *uncached.transform;
    ASSERT_TRUE(read.isNonNeutral()) << "the copy's develop settings were read";
    EXPECT_FALSE(uncached.suffix);

    const struct {
        const char *image;
        QList<std::pair<QString, XMPTransformState>> cached;
        const char *suffix;
    } cases[] = {
        { "IMG_1.CR2", { { "n", neutral }, { "other", other }, { "exact", read } }, "exact" },
        { "IMG_1.CR2", { { "n", neutral }, { "other", other } }, "other" },
        { "IMG_2.CR2", { { "other", other }, { "n", neutral } }, "n" },
        { "IMG_2.CR2", { { "other", other } }, "other" },
    };
    for (const auto &c : cases) {
        variants = c.cached;
        m_shadow->forgetServedState(image(QString::fromUtf8(c.image)));
        const auto served = m_shadow->sidecarState(image(QString::fromUtf8(c.image)));
        EXPECT_EQ(served.suffix, QString::fromUtf8(c.suffix)) << c.image;
    }
    // The answer is kept until an offline edit of the image drops it.
    variants = { { "n", neutral } };
    EXPECT_EQ(m_shadow->sidecarState(image("IMG_2.CR2")).suffix, QStringLiteral("other"));
    writeFile(*m_shadow->shadowSidecarURL(image("IMG_2.CR2"), true), packet(2).toUtf8());
    m_shadow->noteSidecarEdited(image("IMG_2.CR2"));
    m_shadow->flushForTesting();
    EXPECT_EQ(m_shadow->sidecarState(image("IMG_2.CR2")).suffix, QStringLiteral("n"));
}

// An edit written just before the disk came back is recorded against that disk and reaches it,
// even when the shadow's queue gets to it only after the remount.
TEST_F(OfflineSidecarTest, AnEditRecordedLateStillReachesTheReturningDisk)
{
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), packet(1).toUtf8());
    record();
    unplug();
    writeFile(*m_shadow->shadowSidecarURL(image("IMG_1.CR2"), true), packet(5).toUtf8());

    std::mutex gate;
    gate.lock();
    m_shadow->queue().async([&gate] { const std::lock_guard hold(gate); });
    m_shadow->noteSidecarEdited(image("IMG_1.CR2"));
    replug();
    gate.unlock();
    reconcile();
    EXPECT_EQ(readAll(image("IMG_1.xmp")), packet(5).toUtf8());
    EXPECT_TRUE(m_shadow->pendingOfflineEdits(m_card).isEmpty());
}

// The file's own EXIF orientation is recorded while the disk is present, so an unplugged image
// still turns the right way; an unchanged file is not read again.
TEST_F(OfflineSidecarTest, TheEXIFOrientationIsRecordedForUnpluggedImages)
{
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(image("turned.jpg")));
    {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(image("turned.jpg")).toStdString());
        file->readMetadata();
        file->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        file->writeMetadata();
    }
    ASSERT_TRUE(picture.save(image("plain.png")));
    writeFile(image("broken.jpg"), "\xff\xd8 not really");
    record();
    unplug();
    EXPECT_EQ(m_shadow->fileEntry(image("turned.jpg"))->exifOrientation, 6);
    EXPECT_EQ(m_shadow->fileEntry(image("plain.png"))->exifOrientation, std::nullopt);
    EXPECT_EQ(m_shadow->fileEntry(image("broken.jpg"))->exifOrientation, std::nullopt);

    // Recorded again unchanged, no file is read; a changed file is read again.
    replug();
    std::atomic<int> reads { 0 };
    m_shadow->readEXIFOrientation = [&reads](const QString &path) {
        ++reads;
        return readFileEXIFOrientation(path);
    };
    record();
    EXPECT_EQ(reads.load(), 2) << "only the two files without an orientation to keep";
    writeFile(image("turned.jpg"), "gone");
    record();
    unplug();
    EXPECT_EQ(m_shadow->fileEntry(image("turned.jpg"))->exifOrientation, std::nullopt);
}

TEST_F(OfflineSidecarTest, TheCopysNameIsTheRecordedOneElseTheWritersChoice)
{
    writeFile(image("IMG_1.cr2"), "raw");
    writeFile(image("IMG_7.CR2"), "raw");
    writeFile(image("IMG_7.XMP"), packet(1).toUtf8());
    record();
    unplug();
    const struct {
        const char *image;
        const char *copy;
    } cases[] = {
        { "IMG_7.CR2", "IMG_7.XMP" }, // recorded, verbatim
        { "IMG_1.cr2", "IMG_1.xmp" },
        { "IMG_1.JPG", "IMG_1.JPG.xmp" }, // beside the raw twin
        { "IMG_5.JPG", "IMG_5.xmp" },
        { "README", "README.xmp" },
        { "IMG_7.tiff", "IMG_7.tiff.xmp" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(m_shadow->shadowSidecarName(QStringLiteral("CARD-UUID"), QStringLiteral("DCIM"), image(QString::fromUtf8(c.image))),
            QString::fromUtf8(c.copy))
            << c.image;
    }
    // A file at the disk's root has its copy directly in "sidecars".
    EXPECT_EQ(m_shadow->shadowSidecarURL(m_card + QStringLiteral("/IMG_9.CR2"), false),
        m_shadowDir.path() + QStringLiteral("/OfflineDisks/CARD-UUID/sidecars/IMG_9.xmp"));
}

TEST_F(OfflineSidecarTest, AConflictCopyIsNamedForTheTimeInUTC)
{
    const ManualClock clock(QDateTime(QDate(2025, 3, 1), QTime(17, 5, 9), QTimeZone::utc()));
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), packet(1).toUtf8());
    record();
    unplug();
    writeFile(*m_shadow->shadowSidecarURL(image("IMG_1.CR2"), true), packet(4, "2025-03-01T10:00:00Z").toUtf8());
    m_shadow->noteSidecarEdited(image("IMG_1.CR2"));
    m_shadow->flushForTesting();
    writeFile(image("IMG_1.xmp"), packet(2, "2025-03-02T10:00:00Z").toUtf8());
    replug();
    reconcile();
    EXPECT_EQ(conflictCopies(), QStringList { QStringLiteral("IMG_1.xmp.conflict-2025-03-01T17-05-09Z") });
}

// A folder the user made read-only takes neither a conflict copy nor a new sidecar: the disk's
// sidecar is left as it is and the edit waits, also for root.
TEST_F(OfflineSidecarTest, AReadOnlyFolderKeepsTheEditPending)
{
    writeFile(image("IMG_1.CR2"), "raw");
    writeFile(image("IMG_1.xmp"), packet(1, "2025-03-01T10:00:00Z").toUtf8());
    writeFile(image("IMG_2.CR2"), "raw");
    record();
    unplug();
    const QByteArray edit = packet(4, "2025-03-05T10:00:00Z").toUtf8();
    for (const char *name : { "IMG_1.CR2", "IMG_2.CR2" }) {
        writeFile(*m_shadow->shadowSidecarURL(image(QString::fromUtf8(name)), true), edit);
        m_shadow->noteSidecarEdited(image(QString::fromUtf8(name)));
    }
    m_shadow->flushForTesting();
    const QByteArray changedOnDisk = packet(2, "2025-03-02T10:00:00Z").toUtf8();
    writeFile(image("IMG_1.xmp"), changedOnDisk); // both sides changed: a conflict copy is needed
    ASSERT_EQ(::chmod(QFile::encodeName(m_dcim).constData(), 0555), 0);

    replug();
    reconcile();
    EXPECT_EQ(readAll(image("IMG_1.xmp")), changedOnDisk) << "never overwritten without its conflict copy";
    EXPECT_FALSE(QFile::exists(image("IMG_2.xmp")));
    EXPECT_TRUE(conflictCopies().isEmpty());
    EXPECT_EQ(m_shadow->pendingOfflineEdits(m_card),
        (QStringList { QStringLiteral("DCIM/IMG_1.CR2"), QStringLiteral("DCIM/IMG_2.CR2") }));

    ASSERT_EQ(::chmod(QFile::encodeName(m_dcim).constData(), 0755), 0);
    reconcile();
    EXPECT_EQ(readAll(image("IMG_1.xmp")), edit);
    EXPECT_EQ(readAll(image("IMG_2.xmp")), edit);
    ASSERT_EQ(conflictCopies().size(), 1);
    EXPECT_EQ(readAll(m_dcim + u'/' + conflictCopies().first()), changedOnDisk);
    EXPECT_TRUE(m_shadow->pendingOfflineEdits(m_card).isEmpty());
}

// An edit in a folder the shadow never recorded has no entry to name its copy: the name the
// writer used is derived again, and with no base to compare it reaches the disk all the same.
TEST_F(OfflineSidecarTest, AnEditWithoutARecordedEntryIsStillWrittenBack)
{
    writeFile(image("IMG_1.CR2"), "raw");
    const QString other = m_card + QStringLiteral("/Other");
    writeFile(other + QStringLiteral("/IMG_9.CR2"), "raw");
    record();
    unplug();
    XMPMetadata rated;
    rated.basic = BasicXMPMetadata {};
    rated.basic->rating = 3;
    ASSERT_TRUE(XMPWriter::writeSidecar(rated, other + QStringLiteral("/IMG_9.CR2")));
    m_shadow->flushForTesting();
    EXPECT_EQ(m_shadow->pendingOfflineEdits(m_card), QStringList { QStringLiteral("Other/IMG_9.CR2") });

    replug();
    reconcile();
    XMPSidecarManager::invalidateAllMemos();
    const auto metadata = XMPSidecarManager().readMetadata(other + QStringLiteral("/IMG_9.CR2"));
    ASSERT_TRUE(metadata && metadata->basic);
    EXPECT_EQ(metadata->basic->rating, 3);
    EXPECT_TRUE(m_shadow->pendingOfflineEdits(m_card).isEmpty());
}

TEST_F(OfflineSidecarTest, AnswersAreBoundedAndTheUnknownOrientationIsLoggedOnce)
{
    writeFile(image("IMG_1.CR2"), "raw");
    record();
    unplug();
    std::atomic<int> computed { 0 };
    m_shadow->cachedVariants = [&computed](const QString &) {
        ++computed;
        return QList<std::pair<QString, XMPTransformState>>();
    };
    m_shadow->sidecarState(image("IMG_1.CR2"));
    for (int i = 0; i < 20000; ++i)
        m_shadow->sidecarState(image(QStringLiteral("F%1.CR2").arg(i)));
    m_shadow->sidecarState(image("IMG_1.CR2"));
    EXPECT_EQ(computed.load(), 20001) << "20001 answers are kept";
    m_shadow->sidecarState(image("NEW.CR2")); // one more empties them first
    m_shadow->sidecarState(image("IMG_1.CR2"));
    m_shadow->sidecarState(image("NEW.CR2"));
    EXPECT_EQ(computed.load(), 20003);

    const test::LogCapture log;
    m_shadow->warnUnknownOrientation(image("IMG_1.CR2"));
    m_shadow->warnUnknownOrientation(image("IMG_1.CR2"));
    const QString line = QStringLiteral("💾 offline: IMG_1.CR2 — orientamento EXIF del file non registrato nell'ombra: "
                                        "la rotazione si calcola come se fosse 1 (ricollega il disco e risfoglia la "
                                        "cartella per correggerlo)");
    EXPECT_EQ(log.text().count(line), 1);
}

} // namespace
} // namespace fq
