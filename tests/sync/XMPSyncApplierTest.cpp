// The applier over real sidecars in a temporary folder and the real sync store: the decision
// table for a received sidecar, the batch summary and its notifications, conflict copies, finding
// the local image (and refusing places a record must not name), and deletions that forget rows
// and leave every file alone.
#include "sync/XMPSyncApplier.h"

#include "support/MainQueuePump.h"
#include "support/SidecarLockRace.h"
#include "utils/LogCapture.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWFingerprint.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "sync/LibraryScanner.h"
#include "sync/SidecarSetAside.h"
#include "sync/SyncStore.h"
#include "sync/XMPResetTombstones.h"
#include "xmp/XMPRatingService.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using Outcome = XMPSyncApplier::Outcome;
using Kind = XMPSyncApplier::Outcome::Kind;
using AssetRow = TWSyncStoreLite::AssetRow;

// A sidecar packet with a rating and, when given, "xmp:ModifyDate".
QString applierPacket(int rating, const QString &modifyDate = {})
{
    // The attribute brings its own leading space because it is inserted straight after the closing
    // quote of the rating. Without a date it is an empty string, and the packet then has no
    // xmp:ModifyDate at all, which is what the undated cases need.
    QString dateAttribute = modifyDate.isEmpty() ? QString() : QStringLiteral(" xmp:ModifyDate=\"%1\"").arg(modifyDate);
    // Each arg call fills the lowest numbered marker left, so the rating must come first and the
    // date second. A rating of 4 with a June date gives xmp:Rating="4" followed by xmp:ModifyDate
    // with that date.
    return QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\"%2/>"
                          "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>")
        .arg(rating)
        .arg(dateAttribute);
}

// Uses the document class's own digest, so the value can be compared with a row's xmpDigest. A row
// holding the digest of the text on disk means "unchanged since the last sync"; one holding the
// digest of another text means "edited here since".
QString digestOf(const QString &text)
{
    return TWXMPDocument(text).digest();
}

// The fixture gives each test a real store and a real "Photos" tree. A test usually puts a photo
// and its sidecar on disk, records them with row, builds the arriving record with document and
// passes it to resolve. The relation between the sidecar's text, the row's digest and its pending
// mask says whether the local side is unchanged, edited or still unsent, so these three have to be
// chosen together.
class XMPSyncApplierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Tombstones are kept in the settings, so the settings must point at the temporary file
        // before the tombstones are reset or a test adds one.
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        XMPResetTombstones::resetForTesting();
        store = std::make_unique<SyncStore>(m_dir.filePath(QStringLiteral("sync/library.sqlite")));
        root = m_dir.filePath(QStringLiteral("Photos"));
        QDir().mkpath(root + QStringLiteral("/Trip"));
        // The library's folders, as scans declared them.
        for (const char *folder : { "", "/Trip", "/Card" }) {
            // The folder is created before its row is built because canonicalFilePath returns an
            // empty string for a path that does not exist. Only the folders in this list are
            // declared to the store here: a test that creates another directory below the root
            // gets one the library does not know.
            QDir().mkpath(root + QString::fromUtf8(folder));
            const TWSyncStoreLite::FolderRow row { QUuid::createUuid(), QFileInfo(root + QString::fromUtf8(folder)).canonicalFilePath(),
                QStringLiteral("Photos") + QString::fromUtf8(folder), QStringLiteral("Photos"), TWSchema::mainZoneName };
            ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) { return lite.upsertFolder(row); }));
        }
        applier = XMPSyncApplier::make(*store);
        // The hook belongs to this applier object. A test that makes a new applier with its own
        // services replaces the object and loses the hook, so uploads stays empty there unless the
        // test sets it again.
        applier->onNeedsUpload = [this](const QUuid &asset) { uploads.append(asset); };
    }

    void TearDown() override
    {
        // The empty block returns once the work queued before it has run, so nothing is still
        // using the store or the folder when the members are destroyed.
        applier->queue().sync([] {});
        XMPResetTombstones::resetForTesting();
    }

    // The bytes decide the photo's fingerprint. Two photos made with the default bytes have the
    // same content, so a test that must tell photos apart by content passes different ones. The
    // parent folder has to exist, or the open fails. The file is closed when the helper returns,
    // so its contents are on disk before anything reads them.
    QString image(const QString &relative, const QByteArray &bytes = QByteArrayLiteral("not really a jpeg"))
    {
        const QString path = QDir(root).filePath(relative);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static void writeText(const QString &path, const QString &text)
    {
        QFile file(path);
        // A failed assertion here leaves only this helper: the test is marked as failed, but its
        // next statements still run.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // An absent sidecar and an empty one both read as an empty string. The decision table relies
    // on this when it compares the disk with a local side that was never there; a test that must
    // tell them apart asks QFileInfo::exists.
    static QString readText(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Only the last suffix is replaced, so "IMG_0042.CR3" gives "IMG_0042.xmp". It follows that a
    // raw file and a JPEG with the same base name map to one sidecar.
    static QString sidecarOf(const QString &imagePath)
    {
        const QFileInfo info(imagePath);
        return info.dir().filePath(info.completeBaseName() + QStringLiteral(".xmp"));
    }

    // Lists the copies gathered so far in the folder. The table tests use one folder for many
    // cases, so they take this list before and after a decision and subtract, which leaves the
    // copies made by the case at hand.
    QStringList conflictCopies(const QString &folder = QStringLiteral("Trip"))
    {
        return QDir(QDir(root).filePath(folder)).entryList({ QStringLiteral("*.xmp.conflict-*") }, QDir::Files, QDir::Name);
    }

    // Call this after image: the fingerprint is taken from the file on disk and is stored empty
    // when there is none. Each call invents a new folder ID, so two photos of the same directory
    // do not share a folder in the store, and tests about folders declare one with the row's ID
    // themselves.
    AssetRow row(const QString &relative, const QString &digest = {}, qint64 pending = 0)
    {
        AssetRow made;
        made.assetID = QUuid::createUuid();
        made.folderID = QUuid::createUuid();
        // A row keeps the photo's directory as its root and the bare file name as its relative
        // path: "Trip/IMG_1.JPG" becomes the root ".../Photos/Trip" and the name "IMG_1.JPG". For
        // a photo directly in the library root, path() gives ".", which cleanPath removes.
        made.rootPath = QDir::cleanPath(QDir(root).filePath(QFileInfo(relative).path()));
        made.relativePath = QFileInfo(relative).fileName();
        made.fileModifiedAt = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
        const auto fingerprint = TWFingerprint::ofFile(QDir(root).filePath(relative));
        made.fingerprint = fingerprint ? *fingerprint : QString();
        made.xmpDigest = digest;
        made.pendingMask = pending;
        // The row starts with its previews marked as uploaded, so the reset to 0 after a written
        // sidecar can be seen.
        made.thumbTiersUploaded = TWSyncStoreLite::ThumbTier::all;
        EXPECT_TRUE(store->upsertAsset(made));
        return made;
    }

    // Builds a record as another computer would have sent it. Unlike a row, it names the place
    // relative to the library root, with the folder included. The fingerprint comes from the local
    // file when there is one; otherwise it is a fixed text meant to match no photo. Tests then
    // overwrite single fields, such as the zone, the writer or the change tag.
    XMPSyncApplier::Incoming document(const QString &relative, const QString &xml, const QUuid &assetID = QUuid::createUuid())
    {
        XMPSyncApplier::Incoming made;
        made.assetID = assetID;
        made.macRootPath = root;
        made.relativePath = relative;
        const auto fingerprint = TWFingerprint::ofFile(QDir(root).filePath(relative));
        made.fingerprint = fingerprint ? *fingerprint : QStringLiteral("17-0000");
        made.changeTag = QStringLiteral("tag-7");
        made.writerDevice = QStringLiteral("ABCDEF12-0000-0000-0000-000000000000");
        made.zoneName = TWSchema::mainZoneName;
        made.xml = xml;
        return made;
    }

    // The decision runs on the applier's own queue, as it does when records are applied. The call
    // is synchronous, so the outcome and the files on disk can be checked as soon as it returns.
    Outcome resolve(const XMPSyncApplier::Incoming &incoming)
    {
        Outcome outcome;
        applier->queue().sync([&] { outcome = applier->resolveTarget(incoming); });
        return outcome;
    }

    // A failed read and a row that does not exist both come back as nullopt.
    std::optional<AssetRow> storedRow(const QUuid &assetID)
    {
        const auto found = store->asset(assetID);
        return found ? *found : std::nullopt;
    }

    // Members are destroyed in reverse order. The folder is declared first so that it outlives the
    // store, whose database lies in it.
    QTemporaryDir m_dir;
    std::unique_ptr<SyncStore> store;
    QString root;
    // Declared after the store, which it was made from, so this reference to the applier is
    // released while the store still exists.
    std::shared_ptr<XMPSyncApplier> applier;
    QList<QUuid> uploads;
};

// The decision compares three texts: the sidecar on disk, the one the row's digest remembers and
// the one received. The digests tell which side changed, and the edit dates settle who wins when
// both did. A losing text is kept as a conflict copy unless it was already synced and merely gave
// way to a newer one.
TEST_F(XMPSyncApplierTest, TheReceivedSidecarDecision)
{
    const QString older = applierPacket(1, QStringLiteral("2025-01-01T10:00:00Z"));
    const QString newer = applierPacket(4, QStringLiteral("2025-06-01T10:00:00Z"));
    const QString undated = applierPacket(2);
    struct Case {
        const char *name;
        std::optional<QString> local; // the sidecar on disk
        bool hasRow;
        // digestOfLocal means that the sidecar is as last synced. digestOfOther means that it was
        // edited since or, with no sidecar on disk, that it was deleted here. noDigest means that
        // the row never recorded a sidecar.
        enum { digestOfLocal, digestOfOther, noDigest } rowDigest;
        qint64 pending;
        // An empty text stands for the one the row's digest was taken from, which is how the echo
        // case is written.
        QString received;
        Kind expected;
        bool sidecarIsReceived; // after the decision
        enum { none, ofLocal, ofReceived } copy;
    };
    const QString edited = applierPacket(5, QStringLiteral("2025-03-01T10:00:00Z"));
    const QString sameDate = applierPacket(3, QStringLiteral("2025-03-01T10:00:00Z"));
    // With the local text dated 1 March, the June text wins and the January one loses. When the
    // row's digest matches the disk, the replaced March text leaves no copy; when it does not, the
    // same June text is written and the March text is kept beside it. On equal dates an unchanged
    // side gives way, while an edited or unsent one stays and the received text becomes the copy.
    // An undated text loses to the dated edit.
    const Case cases[] = {
        { "own echo", edited, true, Case::digestOfOther, 0, {}, Kind::identical, false, Case::none },
        { "no row, no sidecar", std::nullopt, false, Case::noDigest, 0, newer, Kind::wrote, true, Case::none },
        { "deleted here", std::nullopt, true, Case::digestOfOther, 0, newer, Kind::keptLocal, false, Case::none },
        { "deleted before its first upload", std::nullopt, true, Case::noDigest, 8, newer, Kind::keptLocal, false, Case::none },
        { "unchanged, received newer", edited, true, Case::digestOfLocal, 0, newer, Kind::wrote, true, Case::none },
        { "unchanged, received older", edited, true, Case::digestOfLocal, 0, older, Kind::keptLocal, false, Case::ofReceived },
        { "changed, received newer", edited, true, Case::digestOfOther, 0, newer, Kind::wrote, true, Case::ofLocal },
        { "changed, received older", edited, true, Case::digestOfOther, 0, older, Kind::keptLocal, false, Case::ofReceived },
        { "changed, received undated", edited, true, Case::digestOfOther, 0, undated, Kind::keptLocal, false, Case::ofReceived },
        // The row's digest already follows the unsent edit; the edit is still this side's own.
        { "unsent edit, received newer", edited, true, Case::digestOfLocal, 8, newer, Kind::wrote, true, Case::ofLocal },
        // Another program saved in place on both sides and kept the date it found.
        { "unchanged, received on the same date", edited, true, Case::digestOfLocal, 0, sameDate, Kind::wrote, true, Case::none },
        { "changed, received on the same date", edited, true, Case::digestOfOther, 0, sameDate, Kind::keptLocal, false, Case::ofReceived },
        { "unsent edit, received on the same date", edited, true, Case::digestOfLocal, 8, sameDate, Kind::keptLocal, false, Case::ofReceived },
        { "identical texts", edited, true, Case::digestOfOther, 0, edited, Kind::identical, false, Case::none },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString relative = QStringLiteral("Trip/IMG_%1.JPG").arg(index++);
        // The case's name goes into the bytes so that each photo has its own fingerprint. With
        // equal contents, a lookup by content could land on the row of an earlier case.
        const QString path = image(relative, QByteArray("bytes of ") + c.name);
        if (c.local)
            writeText(sidecarOf(path), *c.local);
        // Rated 0 and dated 2024, this text differs from every other one in the table, so its
        // digest never matches the sidecar by accident.
        const QString other = applierPacket(0, QStringLiteral("2024-01-01T00:00:00Z"));
        std::optional<AssetRow> made;
        if (c.hasRow) {
            // The local text is dereferenced only for digestOfLocal, so a case without a local
            // sidecar has to pick one of the other two.
            const QString digest = c.rowDigest == Case::digestOfLocal ? digestOf(*c.local)
                : c.rowDigest == Case::digestOfOther                  ? digestOf(other)
                                                                      : QString();
            made = row(relative, digest, c.pending);
        }
        const QString received = c.received.isEmpty() ? other : c.received; // the echo brings back the row's text
        const QStringList copiesBefore = conflictCopies();
        // Without a row the record gets an ID the store has never seen, so the photo must be found
        // through the place and fingerprint the record names.
        const Outcome outcome = resolve(document(relative, received, made ? made->assetID : QUuid::createUuid()));
        EXPECT_EQ(outcome.kind, c.expected) << outcome.text.toStdString();
        const QString onDisk = readText(sidecarOf(path));
        if (c.sidecarIsReceived)
            EXPECT_EQ(onDisk, received);
        else
            EXPECT_EQ(onDisk, c.local.value_or(QString())) << "the local side stays (or stays absent)";
        // What is left after the subtraction belongs to this case, although copies from earlier
        // cases are still in the folder.
        QStringList copies = conflictCopies();
        for (const QString &before : copiesBefore)
            copies.removeOne(before);
        switch (c.copy) {
        case Case::none:
            EXPECT_TRUE(copies.isEmpty());
            EXPECT_FALSE(outcome.conflictCopy);
            break;
        case Case::ofLocal:
        case Case::ofReceived:
            // Stops the test here when the count is wrong, because the next lines take the first
            // element of the list.
            ASSERT_EQ(copies.size(), 1);
            EXPECT_TRUE(copies.first().startsWith(QFileInfo(path).completeBaseName() + QStringLiteral(".xmp.conflict-")));
            EXPECT_EQ(readText(QDir(root).filePath(QStringLiteral("Trip/") + copies.first())),
                c.copy == Case::ofLocal ? *c.local : received);
            ASSERT_TRUE(outcome.conflictCopy);
            break;
        }
        if (made && outcome.kind == Kind::wrote) {
            const auto after = storedRow(made->assetID);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->xmpDigest, digestOf(received));
            EXPECT_EQ(after->recordChangeTag, QStringLiteral("tag-7"));
            // The new bits are added to what was already waiting. A mask of 0 ends as record and
            // thumbnails, while the unsent case keeps its 8 beside them; replacing the mask would
            // forget work that is still due. The previews go up again because the photo now has
            // another develop.
            EXPECT_EQ(after->pendingMask, c.pending | TWSyncStoreLite::Pending::record | TWSyncStoreLite::Pending::thumbnails);
            EXPECT_EQ(after->thumbTiersUploaded, 0);
            // The row takes its edit date from the written text, not from the moment of writing.
            EXPECT_EQ(after->xmpModifiedAt, TWXMPDocument(received).modifyDate());
            EXPECT_EQ(outcome.uploadAsset, made->assetID);
        } else if (outcome.kind == Kind::wrote) {
            EXPECT_FALSE(outcome.uploadAsset) << "no row, nothing to send again";
        }
    }
}

// The applier reads, judges and replaces the local sidecar as one step: a rating set while it
// waits is judged as a local edit (newest wins, the loser kept as a copy), never written over.
TEST_F(XMPSyncApplierTest, ALocalEditMadeWhileTheApplierWaitsIsJudged)
{
    const QString relative = QStringLiteral("Trip/IMG_RACE.JPG");
    const QString path = image(relative);
    const QString local = applierPacket(1, QStringLiteral("2025-01-01T10:00:00Z"));
    writeText(sidecarOf(path), local);
    // The row says that the sidecar is unchanged. Judged on the text from before the wait, the
    // June record would simply replace the January one and leave no copy. The rating set meanwhile
    // changes the digest, so the local side counts as edited.
    const AssetRow made = row(relative, digestOf(local));
    const QString received = applierPacket(4, QStringLiteral("2025-06-01T10:00:00Z"));
    Outcome outcome;
    // The first function is the applier's decision, the second the user's rating that gets in
    // while it waits for the sidecar. The assertion sits inside the second function, so a failure
    // there ends only that function.
    test::editWhileWriterWaits(
        sidecarOf(path), [&] { outcome = resolve(document(relative, received, made.assetID)); },
        [&] { ASSERT_TRUE(XMPRatingService().setRating(3, path)); });
    // The rating of 3 is stamped when it is set, which makes it newer than the received June edit,
    // so the received text is the one put aside.
    EXPECT_EQ(outcome.kind, Kind::keptLocal) << outcome.text.toStdString();
    EXPECT_EQ(XMPRatingService().rating(path), 3) << "the received text was written over the local edit";
    const QStringList copies = conflictCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readText(QDir(root).filePath(QStringLiteral("Trip/") + copies.first())), received);
}

// Sidecars other programs wrote carry no xmp:ModifyDate: each side is dated by its file (the
// sender's file time travels as the record's edit date), newest wins, the loser is kept as a copy.
TEST_F(XMPSyncApplierTest, SidecarsWithoutADateAreDatedByTheirFiles)
{
    const QString foreign = applierPacket(2);
    const QString received = applierPacket(4);
    // The third case mixes the two kinds of date: the received text carries its own, while the
    // local side has only its file time.
    const QString dated = applierPacket(4, QStringLiteral("2025-03-01T10:00:00Z"));
    const QDateTime march = QDateTime(QDate(2025, 3, 1), QTime(10, 0), QTimeZone::utc());
    struct Case {
        const char *name;
        QDateTime localFileTime;
        bool localChanged; // since the last sync
        QString received;
        std::optional<QDateTime> editedAt; // the sender's file time
        Kind expected;
        enum { none, ofLocal, ofReceived } copy;
    };
    // The sender's edit is dated 1 March. A local file time of 1 February loses to it and one of 1
    // May wins. In the third case the February file loses to the date inside the received text
    // and, having been edited here, is kept as a copy. In the last, the local side is unchanged
    // but its file is from 1 April, so the older March text is only set aside.
    const Case cases[] = {
        { "unchanged here, edited there later", march.addMonths(-1), false, received, march, Kind::wrote, Case::none },
        { "edited here later", march.addMonths(2), true, received, march, Kind::keptLocal, Case::ofReceived },
        { "edited here before a dated edit there", march.addMonths(-1), true, dated, std::nullopt, Kind::wrote, Case::ofLocal },
        { "unchanged here, older there", march.addMonths(1), false, received, march, Kind::keptLocal, Case::ofReceived },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString relative = QStringLiteral("Trip/DSC_%1.JPG").arg(index++);
        const QString path = image(relative, QByteArray("pixels of ") + c.name);
        // Another program's name for it: "DSC_0.XMP".
        const QString sidecar = QFileInfo(path).path() + u'/' + QFileInfo(path).completeBaseName() + QStringLiteral(".XMP");
        writeText(sidecar, foreign);
        // The time is set after the text was written, because writing stamps the file with the
        // present. ReadWrite opens the file without emptying it, and setFileTime needs an open
        // file.
        QFile file(sidecar);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(c.localFileTime, QFileDevice::FileModificationTime));
        file.close();
        const AssetRow made = row(relative, c.localChanged ? digestOf(applierPacket(0)) : digestOf(foreign));
        XMPSyncApplier::Incoming incoming = document(relative, c.received, made.assetID);
        incoming.editedAt = c.editedAt;
        const QStringList copiesBefore = conflictCopies();
        const Outcome outcome = resolve(incoming);
        EXPECT_EQ(outcome.kind, c.expected) << outcome.text.toStdString();
        // The sidecar is read back under its upper-case suffix, so the applier must have found and
        // replaced that very file.
        EXPECT_EQ(readText(sidecar), c.expected == Kind::wrote ? c.received : foreign) << "the sidecar keeps its own name";
        QStringList copies = conflictCopies();
        for (const QString &before : copiesBefore)
            copies.removeOne(before);
        if (c.copy == Case::none) {
            EXPECT_TRUE(copies.isEmpty());
        } else {
            ASSERT_EQ(copies.size(), 1);
            EXPECT_EQ(readText(QDir(root).filePath(QStringLiteral("Trip/") + copies.first())), c.copy == Case::ofLocal ? foreign : c.received);
        }
    }
}

TEST_F(XMPSyncApplierTest, AReceivedTextThisComputerWroteIsNeverKeptAsAConflictCopy)
{
    const QString path = image(QStringLiteral("Trip/IMG_1.JPG"));
    const QString local = applierPacket(5, QStringLiteral("2025-06-01T10:00:00Z"));
    writeText(sidecarOf(path), local);
    const AssetRow made = row(QStringLiteral("Trip/IMG_1.JPG"), digestOf(applierPacket(0)));
    auto incoming = document(QStringLiteral("Trip/IMG_1.JPG"), applierPacket(3, QStringLiteral("2025-01-01T10:00:00Z")), made.assetID);
    // The ID is put in the form records carry, without braces and in upper case; this field alone
    // makes the record this computer's own.
    incoming.writerDevice = store->deviceUUID()->toString(QUuid::WithoutBraces).toUpper();
    const Outcome outcome = resolve(incoming);
    // An edited sidecar from June against a received text from January would normally leave a copy
    // of the loser. Comparing the whole outcome also checks that no copy is reported.
    EXPECT_EQ(outcome, Outcome::keptLocal(QStringLiteral("IMG_1.JPG"), std::nullopt));
    EXPECT_TRUE(conflictCopies().isEmpty());
}

// Two edits made without knowledge of each other end as the sidecar and a conflict copy on each
// computer, whatever order they meet in; an edit made over the text it replaces makes no copy. The
// edit that lost here goes up with the next record of the photo while its sidecar holds the winner.
TEST_F(XMPSyncApplierTest, EditsMadeApartKeepBothSidesAndAnEditOverTheOtherKeepsNone)
{
    // The texts are ordered by date: base in January, third in February, older and newer on the
    // same March day nine seconds apart. The short gap shows that seconds count when two edits
    // meet.
    const QString base = applierPacket(1, QStringLiteral("2025-01-01T10:00:00Z"));
    const QString older = applierPacket(2, QStringLiteral("2025-03-01T10:00:00Z"));
    const QString newer = applierPacket(4, QStringLiteral("2025-03-01T10:00:09Z"));
    const QString third = applierPacket(3, QStringLiteral("2025-02-01T10:00:00Z"));
    const QString thisDevice = store->deviceUUID()->toString(QUuid::WithoutBraces).toUpper();
    struct Case {
        const char *name;
        QString local;
        bool sent; // the local text is what the library last took from here
        QString received;
        std::optional<QString> setAside; // carried by the received record
        // The record came back as the library's answer to a save of ours that it refused, not
        // through an ordinary fetch.
        bool answersRefusedSave;
        bool libraryChangedSince; // a server copy newer than the last one heard of
        bool writtenHere;
        Kind expected;
        std::optional<QString> copy; // the new conflict copy's text
        std::optional<std::pair<QString, QString>> carried; // (sidecar text, set-aside text) of the next record
        bool madeOverLocal = false; // the received record says its edit was made over the local text
    };
    // A text already sent is known to the library, so when it loses, this side adds nothing to its
    // next record; a copy appears only for what the received record says was set aside, be it our
    // text or the February one. An unsent loser is known nowhere else: it becomes a copy here and
    // is also carried by the next record. That is why the two refused-save cases with a newer
    // server copy both end with the pair (newer, older), whichever side held the winner.
    const Case cases[] = {
        // The older edit reached the library first: the newer one arrives having set it aside.
        { "sent, newer edit set it aside there", older, true, newer, older, false, false, false, Kind::wrote, older, std::nullopt },
        { "sent, newer edit set another aside", older, true, newer, third, false, false, false, Kind::wrote, third, std::nullopt },
        { "sent, newer edit made over it", older, true, newer, std::nullopt, false, false, false, Kind::wrote, std::nullopt, std::nullopt },
        // The newer edit reached the library first: this side's refused save learns of it.
        { "unsent, the library took a newer edit", older, false, newer, std::nullopt, true, true, false, Kind::wrote, older,
            std::pair(newer, older) },
        { "unsent newer, the library took an older edit", newer, false, older, std::nullopt, true, true, false, Kind::keptLocal, older,
            std::pair(newer, older) },
        { "unsent, the library holds what it was made over", newer, false, base, std::nullopt, true, false, false, Kind::keptLocal,
            std::nullopt, std::nullopt },
        { "unsent, a fetched newer edit", older, false, newer, std::nullopt, false, false, false, Kind::wrote, older, std::pair(newer, older) },
        // Not yet settled here, the local text had gone: the other computer's edit follows it.
        { "unsent, an edit made over it on the same date", newer, false, applierPacket(3, QStringLiteral("2025-03-01T10:00:09Z")),
            std::nullopt, true, true, false, Kind::wrote, std::nullopt, std::nullopt, true },
        // The record holds this side's text again, with what another computer's edit lost.
        { "echo carrying another computer's loss", older, true, older, third, false, false, false, Kind::identical, third, std::nullopt },
        { "echo of this computer's own record", older, true, older, third, false, false, true, Kind::identical, std::nullopt, std::nullopt },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString relative = QStringLiteral("Trip/APART_%1.JPG").arg(index++);
        const QString path = image(relative, QByteArray("apart ") + c.name);
        writeText(sidecarOf(path), c.local);
        // The digest matches the disk in both variants, so the sidecar bit alone marks the edit as
        // unsent.
        AssetRow made = row(relative, digestOf(c.local), c.sent ? 0 : TWSyncStoreLite::Pending::sidecar);
        // The row helper takes no change tag, so it is set afterwards and the row is stored a
        // second time.
        made.recordChangeTag = QStringLiteral("tag-6");
        ASSERT_TRUE(store->upsertAsset(made));
        XMPSyncApplier::Incoming incoming = document(relative, c.received, made.assetID);
        // The row last heard of tag-6. A record with the same tag is the copy this side already
        // knew, so a refused save that returns it shows only what the local edit was made over,
        // and no copy is due. With tag-7 somebody else has written in between.
        incoming.changeTag = c.libraryChangedSince ? QStringLiteral("tag-7") : QStringLiteral("tag-6");
        incoming.setAside = c.setAside;
        incoming.answersRefusedSave = c.answersRefusedSave;
        // The base digest names the text the other edit started from. In this case both sides are
        // dated 10:00:09 and the local one is unsent, which would normally keep the local text.
        // Because the received edit was made over exactly that text, it replaces it, and nothing
        // is lost that would need a copy.
        if (c.madeOverLocal)
            incoming.baseDigest = digestOf(c.local);
        if (c.writtenHere)
            incoming.writerDevice = thisDevice;
        const QStringList copiesBefore = conflictCopies();
        const Outcome outcome = resolve(incoming);
        EXPECT_EQ(outcome.kind, c.expected) << outcome.text.toStdString();
        QStringList copies = conflictCopies();
        for (const QString &before : copiesBefore)
            copies.removeOne(before);
        if (c.copy) {
            ASSERT_EQ(copies.size(), 1);
            EXPECT_EQ(readText(QDir(root).filePath(QStringLiteral("Trip/") + copies.first())), *c.copy);
        } else {
            EXPECT_TRUE(copies.isEmpty()) << copies.join(u' ').toStdString();
        }
        const QString onDisk = readText(sidecarOf(path));
        // The set-aside text is looked up by the photo and by the digest of its present sidecar,
        // so it is found only while that sidecar is the winner of the same meeting.
        EXPECT_EQ(SidecarSetAside::shared().forSidecar(made.assetID, digestOf(onDisk)),
            c.carried ? std::optional<QString>(c.carried->second) : std::nullopt);
        if (c.carried) {
            EXPECT_EQ(onDisk, c.carried->first);
            // Edited again: the next record goes without it.
            EXPECT_FALSE(SidecarSetAside::shared().forSidecar(made.assetID, digestOf(base)));
            // Asking with another digest has dropped the entry for good: even the digest that
            // found it a moment ago now finds nothing.
            EXPECT_FALSE(SidecarSetAside::shared().forSidecar(made.assetID, digestOf(onDisk)));
        }
    }
}

TEST_F(XMPSyncApplierTest, ATombstoneKeepsOlderDocumentsOutAndANewerOneBringsTheSidecarBack)
{
    const QString path = image(QStringLiteral("Trip/IMG_1.JPG"));
    // The row remembers a sidecar and none is on disk, which by itself reads as "deleted here" and
    // keeps even newer documents out. The tombstone changes this: it has a date, so an edit made
    // after the reset can come back.
    const AssetRow made = row(QStringLiteral("Trip/IMG_1.JPG"), digestOf(applierPacket(1)));
    // The clock is set before the tombstone is added, because that moment becomes its date. With
    // noon on 10 March, the document from 9 March is refused and the one from 13:00 on the 10th
    // passes.
    ManualClock clock(QDateTime(QDate(2025, 3, 10), QTime(12, 0), QTimeZone::utc()));
    XMPResetTombstones::add(path);
    test::LogCapture log;

    EXPECT_EQ(resolve(document(QStringLiteral("Trip/IMG_1.JPG"), applierPacket(2, QStringLiteral("2025-03-09T12:00:00Z")), made.assetID)).kind,
        Kind::keptLocal);
    EXPECT_EQ(resolve(document(QStringLiteral("Trip/IMG_1.JPG"), applierPacket(2), made.assetID)).kind, Kind::keptLocal)
        << "an undated document never passes the tombstone";
    EXPECT_FALSE(QFileInfo::exists(sidecarOf(path)));
    EXPECT_TRUE(log.contains(QStringLiteral("🧹 Sync ↓: IMG_1.JPG — il sidecar l'abbiamo cancellato noi (2025-03-10T12:00:00Z), "
                                            "il documento arrivato dal cloud non lo resuscita")));

    const QString after = applierPacket(4, QStringLiteral("2025-03-10T13:00:00Z"));
    EXPECT_EQ(resolve(document(QStringLiteral("Trip/IMG_1.JPG"), after, made.assetID)).kind, Kind::wrote);
    EXPECT_EQ(readText(sidecarOf(path)), after);
    // Writing the sidecar also removes the tombstone, so later documents are judged by the sidecar
    // on disk and no longer by the reset.
    EXPECT_FALSE(XMPResetTombstones::isTombstoned(path)) << "the written sidecar is no longer a reset one";
}

TEST_F(XMPSyncApplierTest, AnOpenEditorStillGetsTheSidecarAndARefusedWritePutsTheRowBack)
{
    XMPSyncApplier::Services services;
    // Answers yes for the first photo only, so the second one in this test goes the ordinary way.
    services.isOpenInRawEditor = [](const QString &image) { return image.endsWith(QStringLiteral("IMG_1.JPG")); };
    applier = XMPSyncApplier::make(*store, services);
    const QString open = image(QStringLiteral("Trip/IMG_1.JPG"), "one");
    const AssetRow openRow = row(QStringLiteral("Trip/IMG_1.JPG"));
    test::LogCapture log;
    // An open editor does not hold the record back: the applier writes the sidecar and leaves a
    // line in the log.
    EXPECT_EQ(resolve(document(QStringLiteral("Trip/IMG_1.JPG"), applierPacket(2), openRow.assetID)).kind, Kind::wrote);
    EXPECT_EQ(readText(sidecarOf(open)), applierPacket(2));
    EXPECT_TRUE(log.contains(QStringLiteral("IMG_1.JPG e' aperto nell'editor RAW — scrivo lo stesso, il prossimo commit")));

    // The user made the sidecar read-only: nothing is written and the row stays as it was.
    const QString locked = image(QStringLiteral("Trip/IMG_2.JPG"), "two");
    const QString local = applierPacket(1, QStringLiteral("2025-01-01T00:00:00Z"));
    writeText(sidecarOf(locked), local);
    // On POSIX systems a rename into a writable folder would replace even a read-only file, so the
    // refusal has to come from the sidecar's own permissions.
    ASSERT_TRUE(QFile::setPermissions(sidecarOf(locked), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const AssetRow lockedRow = row(QStringLiteral("Trip/IMG_2.JPG"), digestOf(local));
    const Outcome outcome = resolve(document(QStringLiteral("Trip/IMG_2.JPG"), applierPacket(4, QStringLiteral("2025-06-01T00:00:00Z")), lockedRow.assetID));
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("IMG_2.JPG: sidecar non scritto — "))) << outcome.text.toStdString();
    EXPECT_EQ(readText(sidecarOf(locked)), local);
    // The whole row is compared: the digest, change tag, pending mask and preview tiers must be as
    // they were. A row that kept the received digest would claim a text the disk does not hold,
    // and the next comparison would take the old sidecar for a local edit.
    EXPECT_EQ(storedRow(lockedRow.assetID), lockedRow);

    // A row whose file is gone gives way to the record's own place.
    AssetRow stale = lockedRow;
    // The copy keeps the second photo's root and fingerprint but names a file that does not exist.
    // The lookup by ID reaches this row first, has to give it up, and ends at the first photo
    // through the place and fingerprint passed in.
    stale.assetID = QUuid::createUuid();
    stale.relativePath = QStringLiteral("moved-away.JPG");
    ASSERT_TRUE(store->upsertAsset(stale));
    const auto found = applier->locateLocal(stale.assetID, root, QStringLiteral("Trip/IMG_1.JPG"), openRow.fingerprint);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->imagePath, open);
    // The result carries the row of the photo that was found, not the stale one the ID led to.
    EXPECT_EQ(found->row->assetID, openRow.assetID);
}

// A participant's edit on the owner's computer: the feed says what became of it, and the develop
// that lost is handed to the edit history (which answers whether it kept a version); the owner's
// own edits make no feed line. A refused write tells the feed nothing.
TEST_F(XMPSyncApplierTest, AParticipantsEditIsInTheFeedAndTheLosingDevelopInTheHistory)
{
    // Notes the arguments of each history call. For an edit that was set aside the service
    // receives no local text, so that field stays empty.
    struct Kept {
        QString image;
        std::optional<QString> local;
        QString received;
    };
    QList<Kept> replaced;
    QList<Kept> setAside;
    QList<SharedFolderActivity::Event> events;
    // The services capture this by reference, so changing it later in the test changes what the
    // history answers from then on.
    bool historyKeeps = true;
    XMPSyncApplier::Services services;
    // A name makes the record a participant's edit; nullopt makes it the owner's own, which
    // produces neither a feed line nor a history version.
    services.participantName = [](const XMPSyncApplier::Incoming &incoming) -> std::optional<QString> {
        return incoming.modifiedBy == u"_bob" ? std::optional<QString>(QStringLiteral("Bob")) : std::nullopt;
    };
    services.keepReplacedDevelop = [&](const QString &image, const std::optional<QString> &local, const QString &received) {
        replaced.append({ image, local, received });
        return historyKeeps;
    };
    services.keepSetAsideEdit = [&](const QString &image, const QString &received, const QString &participant) {
        EXPECT_EQ(participant, QStringLiteral("Bob"));
        setAside.append({ image, std::nullopt, received });
        return historyKeeps;
    };
    services.recordActivity = [&](const SharedFolderActivity::Event &event) { events.append(event); };
    applier = XMPSyncApplier::make(*store, services);
    // Each call names a new shared zone. The photo is still found, because the record carries the
    // ID of a row whose file exists.
    const auto fromBob = [&](const QString &relative, const QString &xml, const QUuid &asset) {
        XMPSyncApplier::Incoming incoming = document(relative, xml, asset);
        incoming.zoneName = QStringLiteral("shared-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        incoming.modifiedBy = QStringLiteral("_bob");
        return incoming;
    };

    // Applied over a sidecar unchanged since the last sync: the replaced develop goes to the history.
    const QString photo = image(QStringLiteral("Trip/IMG_1.JPG"), "one");
    const QString before = applierPacket(2, QStringLiteral("2025-01-01T00:00:00Z"));
    writeText(sidecarOf(photo), before);
    // The row's digest is that of the January text on disk, so Bob's June edit is written without
    // a conflict copy. The history is then the place where the replaced develop is kept.
    const AssetRow synced = row(QStringLiteral("Trip/IMG_1.JPG"), digestOf(before));
    const QString bobs = applierPacket(5, QStringLiteral("2025-06-01T00:00:00Z"));
    EXPECT_EQ(resolve(fromBob(QStringLiteral("Trip/IMG_1.JPG"), bobs, synced.assetID)).kind, Kind::wrote);
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced[0].image, photo);
    EXPECT_EQ(replaced[0].local, before);
    EXPECT_EQ(replaced[0].received, bobs);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, SharedFolderActivity::Kind::Applied);
    EXPECT_EQ(events[0].title(), QStringLiteral("Bob edited IMG_1.JPG"));
    EXPECT_EQ(events[0].folderName, QStringLiteral("Trip"));
    EXPECT_EQ(events[0].revealURL, photo);
    // The flag repeats the history's answer, which is still yes at this point.
    EXPECT_TRUE(events[0].inHistory);

    // Set aside: the owner's newer local edit wins, Bob's document is kept beside the photo and in
    // the history; the feed points at the copy.
    const QString second = image(QStringLiteral("Trip/IMG_2.JPG"), "two");
    const QString mine = applierPacket(3, QStringLiteral("2025-09-01T00:00:00Z"));
    writeText(sidecarOf(second), mine);
    // The row remembers another text, so the September sidecar counts as a local edit and beats
    // Bob's from June.
    const AssetRow edited = row(QStringLiteral("Trip/IMG_2.JPG"), digestOf(applierPacket(1)));
    historyKeeps = false;
    const Outcome kept = resolve(fromBob(QStringLiteral("Trip/IMG_2.JPG"), bobs, edited.assetID));
    EXPECT_EQ(kept.kind, Kind::keptLocal);
    ASSERT_TRUE(kept.conflictCopy.has_value());
    ASSERT_EQ(setAside.size(), 1);
    EXPECT_EQ(setAside[0].received, bobs);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].kind, SharedFolderActivity::Kind::SetAside);
    // The feed leads to the conflict copy when there is one, since that file holds what Bob did.
    EXPECT_EQ(events[1].revealURL, kept.conflictCopy);
    EXPECT_FALSE(events[1].inHistory) << "the history already held it";

    // Deleted here: nothing comes back, the edit is set aside with the photo to reveal.
    const QString third = image(QStringLiteral("Trip/IMG_3.JPG"), "three");
    // The row has a digest but no sidecar was written, so the applier reads this as a deletion
    // made here. No conflict copy is expected in this case, so the event points at the photo
    // itself.
    const AssetRow deleted = row(QStringLiteral("Trip/IMG_3.JPG"), digestOf(applierPacket(1)));
    EXPECT_EQ(resolve(fromBob(QStringLiteral("Trip/IMG_3.JPG"), bobs, deleted.assetID)).kind, Kind::keptLocal);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[2].kind, SharedFolderActivity::Kind::SetAside);
    EXPECT_EQ(events[2].revealURL, third);

    // The owner's own edit from another computer: no feed line, no history version.
    image(QStringLiteral("Trip/IMG_4.JPG"), "four");
    // No digest and nothing pending means that the photo never had a sidecar, so the document is
    // simply written. The record has no modifiedBy, hence no participant name.
    const AssetRow own = row(QStringLiteral("Trip/IMG_4.JPG"));
    EXPECT_EQ(resolve(document(QStringLiteral("Trip/IMG_4.JPG"), bobs, own.assetID)).kind, Kind::wrote);
    EXPECT_EQ(events.size(), 3);
    EXPECT_EQ(replaced.size(), 1);

    // A write the user's permissions refuse: the replaced develop was kept first, the feed says
    // nothing was applied.
    const QString locked = image(QStringLiteral("Trip/IMG_5.JPG"), "five");
    writeText(sidecarOf(locked), before);
    ASSERT_TRUE(QFile::setPermissions(sidecarOf(locked), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const AssetRow lockedRow = row(QStringLiteral("Trip/IMG_5.JPG"), digestOf(before));
    EXPECT_EQ(resolve(fromBob(QStringLiteral("Trip/IMG_5.JPG"), bobs, lockedRow.assetID)).kind, Kind::failed);
    // The history is asked before the sidecar is replaced, while the old develop can still be read
    // from disk. A refused write therefore leaves a second history call behind, but no third kind
    // of consequence: the count of events stays at 3.
    EXPECT_EQ(replaced.size(), 2);
    EXPECT_EQ(events.size(), 3);
}

TEST_F(XMPSyncApplierTest, AJPEGWhoseRawTwinHoldsTheDocumentGetsNoSidecar)
{
    // The raw file and the JPEG share the base name, so both point at IMG_7.xmp, and that sidecar
    // belongs to the raw file.
    const QString raw = image(QStringLiteral("Trip/IMG_7.CR3"));
    const QString jpeg = image(QStringLiteral("Trip/IMG_7.JPG"), QByteArrayLiteral("the jpeg"));
    const QString packet = applierPacket(3, QStringLiteral("2025-03-01T10:00:00Z"));
    writeText(sidecarOf(raw), packet);
    test::LogCapture log;
    // The record is for the JPEG and there is no row for it. Its text is the one already in the
    // raw file's sidecar, so the applier takes it for an echo.
    EXPECT_EQ(resolve(document(QStringLiteral("Trip/IMG_7.JPG"), packet)).kind, Kind::identical);
    EXPECT_TRUE(log.contains(QStringLiteral("↩️ sync echo skipped: IMG_7.JPG — quel documento e' del RAW gemello IMG_7.CR3, non suo")));
    EXPECT_EQ(QDir(QFileInfo(jpeg).path()).entryList({ QStringLiteral("*.xmp") }, QDir::Files), QStringList { QStringLiteral("IMG_7.xmp") });
}

TEST_F(XMPSyncApplierTest, ConflictCopiesOfOneSecondGetSuffixesAndTheSameTextIsKeptOnce)
{
    const QString path = image(QStringLiteral("Trip/IMG_0042.CR3"));
    // The clock stands still, so the three copies fall in the same second and want the same name.
    // The first gets it plain, the next ones get -2 and -3. The time is written as 09-26-53
    // because a colon is not allowed in Windows file names.
    ManualClock clock(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone::utc()));
    const auto first = applier->writeConflictCopy(applierPacket(1), path);
    const auto second = applier->writeConflictCopy(applierPacket(2), path);
    const auto third = applier->writeConflictCopy(applierPacket(3), path);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(QFileInfo(*first).fileName(), QStringLiteral("IMG_0042.xmp.conflict-2025-03-14T09-26-53Z"));
    EXPECT_EQ(QFileInfo(*second).fileName(), QStringLiteral("IMG_0042.xmp.conflict-2025-03-14T09-26-53Z-2"));
    EXPECT_EQ(QFileInfo(*third).fileName(), QStringLiteral("IMG_0042.xmp.conflict-2025-03-14T09-26-53Z-3"));
    EXPECT_EQ(readText(*second), applierPacket(2));
    // The text is compared with the copies already beside the photo, whatever their suffix: this
    // one lies in the copy ending in -2. An empty result means that no new file was made.
    EXPECT_FALSE(applier->writeConflictCopy(applierPacket(2), path)) << "already kept";
    EXPECT_EQ(conflictCopies().size(), 3);
}

TEST_F(XMPSyncApplierTest, FindingTheImageTrustsOnlySafePlacesAndTheRightPhoto)
{
    const QString path = image(QStringLiteral("Trip/IMG_0001.JPG"), QByteArrayLiteral("photo A"));
    const QString fingerprintA = *TWFingerprint::ofFile(path);
    // The record's own place, in a folder of the library.
    auto found = applier->locateLocal(QUuid::createUuid(), root, QStringLiteral("Trip/IMG_0001.JPG"), fingerprintA);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->imagePath, path);
    // The photo was found by its place alone, so there is no row to hand back; callers have to
    // expect that.
    EXPECT_FALSE(found->row);
    // A root that is no library folder, and a folder below a root the library does not hold.
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    QDir().mkpath(root + QStringLiteral("/.config"));
    // The planted files exist, so a refusal cannot come from an absent file. The first two lie
    // under a root the library does not hold; the third lies below the library root, in a
    // directory that was never declared. The fingerprint is empty, so the place alone has to
    // decide.
    for (const auto &[place, file] : { std::pair(home, QStringLiteral("notes.txt")), std::pair(home, QStringLiteral(".config/app.conf")),
             std::pair(root, QStringLiteral(".config/app.conf")) }) {
        QFile planted(place + QLatin1Char('/') + file);
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("not a photo");
        planted.close();
        EXPECT_FALSE(applier->locateLocal(QUuid::createUuid(), place, file, QString())) << file.toStdString();
    }

    // Places a record must not name.
    image(QStringLiteral("Trip/notes.xmp"));
    const QString outside = m_dir.filePath(QStringLiteral("outside.jpg"));
    // Opening for writing creates an empty file, which the temporary object closes again. The link
    // needs an existing target, or it would be refused just for leading nowhere.
    QFile(outside).open(QIODevice::WriteOnly);
    QFile::link(outside, QDir(root).filePath(QStringLiteral("Trip/link.jpg")));
    // In order: a path climbing out of the root, one that goes down before climbing out, an
    // absolute path where a relative one belongs, a root that is not absolute, a folder, a sidecar
    // and a link whose target lies outside the library.
    const QString hostile[][2] = {
        { root, QStringLiteral("../outside.jpg") },
        { root, QStringLiteral("Trip/../../outside.jpg") },
        { root, outside },
        { QStringLiteral("Photos"), QStringLiteral("Trip/IMG_0001.JPG") },
        { root, QStringLiteral("Trip") },
        { root, QStringLiteral("Trip/notes.xmp") },
        { root, QStringLiteral("Trip/link.jpg") },
    };
    for (const auto &[rootText, relative] : hostile)
        EXPECT_FALSE(applier->locateLocal(QUuid::createUuid(), rootText, relative, QString())) << relative.toStdString();

    // The same card path holding another photo is no match; the fingerprint finds the right one.
    const QString elsewhere = image(QStringLiteral("IMG_0001.JPG"), QByteArrayLiteral("photo B"));
    QDir().mkpath(QDir(root).filePath(QStringLiteral("Card")));
    image(QStringLiteral("Card/IMG_0001.JPG"), QByteArrayLiteral("photo C"));
    const AssetRow rowB = row(QStringLiteral("IMG_0001.JPG"));
    // The file at the named place holds photo C, while the record carries the fingerprint of photo
    // B, so the place is rejected and the row with B's fingerprint is taken. Accepting the path
    // alone would give one photo's develop to another, since cameras reuse file names.
    found = applier->locateLocal(QUuid::createUuid(), root, QStringLiteral("Card/IMG_0001.JPG"), rowB.fingerprint);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->imagePath, elsewhere);
    EXPECT_EQ(found->row->assetID, rowB.assetID);
    EXPECT_FALSE(applier->locateLocal(QUuid::createUuid(), root, QStringLiteral("Card/IMG_0001.JPG"), QStringLiteral("7-unknown")));

    // A shared folder's record names a place on someone else's computer.
    auto shared = document(QStringLiteral("Trip/IMG_0001.JPG"), applierPacket(1));
    // A file exists at that path here, but in a shared zone a matching path proves nothing and the
    // fingerprint is unknown, so the record is skipped.
    shared.zoneName = TWSchema::makeSharedZoneName(QUuid::createUuid());
    shared.fingerprint = QStringLiteral("9-elsewhere");
    EXPECT_EQ(resolve(shared).kind, Kind::skipped);
}

// Another program renamed a photo with its sidecar since the folder was last read: the record
// reads the folder again and follows the photo's row, by tw:AssetID or by content.
TEST_F(XMPSyncApplierTest, ARecordFollowsAPhotoRenamedSinceItsFolderWasRead)
{
    const auto scanner = LibraryScanner::make(*store);
    QStringList readAgain;
    // Stands in for the program's own folder reading: it scans the folder, saves the result and
    // answers true only when both worked. The applier can then look for the photo again in the
    // refreshed rows.
    applier->readFolderAgain = [&](const QString &folder) {
        readAgain.append(QFileInfo(folder).fileName());
        // entryList returns bare names, while the scanner is given full paths. Replacing the start
        // of each string puts the folder in front, so "renamed 1.jpg" becomes ".../Trip/renamed
        // 1.jpg".
        const auto delta = scanner->scanFolder(folder, QDir(folder).entryList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name)
                                                           .replaceInStrings(QRegularExpression(QStringLiteral("^")), folder + u'/'),
            false, nullptr);
        return delta && store->persistScanDelta(*delta).has_value();
    };
    struct Case {
        const char *name;
        bool sidecarNamesAsset;
    };
    const Case cases[] = { { "found by its content", false }, { "found by the tw:AssetID of its sidecar", true } };
    int index = 0;
    for (const Case &one : cases) {
        SCOPED_TRACE(one.name);
        ++index;
        const QString before = QStringLiteral("Trip/p%1.jpg").arg(index);
        const QString after = QStringLiteral("Trip/renamed %1.jpg").arg(index);
        image(before, QByteArray("photo ") + QByteArray::number(index));
        const QString sidecar = sidecarOf(QDir(root).filePath(before));
        // The first scan gives the photo its asset ID, which the sidecar of the second case must
        // contain. Only then is the sidecar written, and the second scan records it.
        const auto firstScan = scanner->scanFolder(root + QStringLiteral("/Trip"), { QDir(root).filePath(before) }, false, nullptr);
        ASSERT_TRUE(firstScan && store->persistScanDelta(*firstScan));
        const QUuid asset = firstScan->entries.first().row.assetID;
        QString local = applierPacket(1, QStringLiteral("2025-01-01T10:00:00Z"));
        // The ID goes in just before the rating attribute, together with the namespace declaration
        // its prefix needs.
        if (one.sidecarNamesAsset)
            local.replace(QStringLiteral(" xmp:Rating"), QStringLiteral(" xmlns:tw=\"http://ns.fenquill.com/tw/1.0/\" tw:AssetID=\"%1\" xmp:Rating")
                                                             .arg(asset.toString(QUuid::WithoutBraces)));
        writeText(sidecar, local);
        const auto secondScan = scanner->scanFolder(root + QStringLiteral("/Trip"), { QDir(root).filePath(before) }, false, nullptr);
        ASSERT_TRUE(secondScan && store->persistScanDelta(*secondScan));
        // Sent since: nothing of it waits.
        AssetRow sent = *storedRow(asset);
        // With bits still pending, the January text would count as an unsent edit and be kept as a
        // conflict copy, and the test expects none.
        sent.pendingMask = 0;
        ASSERT_TRUE(store->upsertAsset(sent));
        // Taken from the row before the rename, because the record helper reads the file at the
        // old place and finds nothing there afterwards.
        const QString fingerprint = storedRow(asset)->fingerprint;

        // Both files move while the store is not told, so the row still names the old file when
        // the record arrives.
        ASSERT_TRUE(QFile::rename(QDir(root).filePath(before), QDir(root).filePath(after)));
        ASSERT_TRUE(QFile::rename(sidecar, sidecarOf(QDir(root).filePath(after))));
        XMPSyncApplier::Incoming incoming = document(before, applierPacket(4, QStringLiteral("2025-06-01T10:00:00Z")), asset);
        incoming.fingerprint = fingerprint;
        const Outcome outcome = resolve(incoming);

        EXPECT_EQ(outcome.kind, Kind::wrote) << outcome.text.toStdString();
        EXPECT_EQ(outcome.imagePath, QDir(root).filePath(after));
        EXPECT_TRUE(readText(sidecarOf(QDir(root).filePath(after))).contains(QStringLiteral("xmp:Rating=\"4\"")));
        EXPECT_FALSE(QFileInfo::exists(sidecar)) << "nothing is written where the photo was";
        // The same asset ID now has the new name: the photo kept its row and did not become a new
        // asset.
        EXPECT_EQ(storedRow(asset)->relativePath, QFileInfo(after).fileName());
        EXPECT_TRUE(conflictCopies().isEmpty());
    }
    // The folder was read once for each case and not again after the photo had been found.
    EXPECT_EQ(readAgain.size(), 2);
}

// A record for a photo that is gone here (deleted, or moved out of the library) is kept beside
// where the photo was and the feed told, once per text; a place outside the record's zone, or the
// computer's own text coming back, writes nothing.
TEST_F(XMPSyncApplierTest, ARecordForAPhotoGoneIsKeptBesideWhereItWas)
{
    QList<SharedFolderActivity::Event> events;
    XMPSyncApplier::Services services;
    services.participantName = [](const XMPSyncApplier::Incoming &incoming) -> std::optional<QString> {
        return incoming.modifiedBy == u"_bob" ? std::optional<QString>(QStringLiteral("Bob")) : std::nullopt;
    };
    services.recordActivity = [&](const SharedFolderActivity::Event &event) { events.append(event); };
    applier = XMPSyncApplier::make(*store, services);
    int readAgain = 0;
    // Reports success but changes nothing, so the row still names the vanished file after the
    // reading and the applier has to conclude that the photo is gone.
    applier->readFolderAgain = [&](const QString &) {
        ++readAgain;
        return true;
    };
    const QString edit = applierPacket(4, QStringLiteral("2025-06-01T10:00:00Z"));

    // Its row still names it: read again, then kept.
    image(QStringLiteral("Trip/gone.jpg"));
    // The row is made while the file exists, so that it has a real fingerprint, and the photo is
    // removed afterwards.
    const AssetRow gone = row(QStringLiteral("Trip/gone.jpg"), digestOf(applierPacket(1)));
    ASSERT_TRUE(QFile::remove(QDir(root).filePath(QStringLiteral("Trip/gone.jpg"))));
    XMPSyncApplier::Incoming fromBob = document(QStringLiteral("Trip/gone.jpg"), edit, gone.assetID);
    fromBob.modifiedBy = QStringLiteral("_bob");
    test::LogCapture log;
    Outcome outcome = resolve(fromBob);
    EXPECT_EQ(outcome.kind, Kind::photoGone);
    EXPECT_EQ(readAgain, 1);
    ASSERT_EQ(conflictCopies().size(), 1);
    EXPECT_EQ(readText(QDir(root).filePath(QStringLiteral("Trip/") + conflictCopies().first())), edit);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().kind, SharedFolderActivity::Kind::PhotoGone);
    EXPECT_EQ(events.first().title(), QStringLiteral("Bob's edit to gone.jpg arrived after the photo was gone"));
    EXPECT_EQ(events.first().revealURL, QDir(root).filePath(QStringLiteral("Trip/") + conflictCopies().first()));
    // The same text again: the copy is there already, nobody is told twice.
    EXPECT_EQ(resolve(fromBob).kind, Kind::photoGone);
    EXPECT_EQ(conflictCopies().size(), 1);
    EXPECT_EQ(events.size(), 1);
    // Sent as a batch, the same record also leaves the log line about the photo; the copy made
    // before is still the only one.
    applier->applyBatch({ fromBob }, CloudDatabase::Scope::Private);
    EXPECT_TRUE(log.contains(QStringLiteral("gone.jpg non c'e' piu' su questo computer")));

    // Its row forgotten: the record's place, for a photo of this computer's in a folder of the
    // record's zone.
    ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) { return lite.deleteAsset(gone.assetID); }));
    const QString later = applierPacket(5, QStringLiteral("2025-07-01T10:00:00Z"));
    const QString thisComputer = store->deviceUUID()->toString(QUuid::WithoutBraces).toUpper();
    // With the row deleted, the record's path is all that is left. It may be followed because the
    // record names this computer as the photo's device and Trip lies in the record's zone. No
    // participant is named, so the title speaks of "An edit".
    XMPSyncApplier::Incoming forgotten = document(QStringLiteral("Trip/gone.jpg"), later, gone.assetID);
    forgotten.deviceID = thisComputer;
    EXPECT_EQ(resolve(forgotten).kind, Kind::photoGone);
    EXPECT_EQ(conflictCopies().size(), 2);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.last().title(), QStringLiteral("An edit to gone.jpg arrived after the photo was gone"));

    // Nothing is written in a folder of another zone, nor for another computer's photo whose path
    // names a folder here, nor for a photo the library never had, nor for this computer's own text.
    XMPSyncApplier::Incoming elsewhere = document(QStringLiteral("Trip/other.jpg"), later);
    // This record differs from the accepted one in its zone. The next changes the device, the one
    // after names a folder the library never had, so each condition is shown to be needed.
    elsewhere.deviceID = thisComputer;
    elsewhere.zoneName = QStringLiteral("shared-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(resolve(elsewhere).kind, Kind::skipped);
    XMPSyncApplier::Incoming anotherComputers = document(QStringLiteral("Trip/theirs.jpg"), later);
    anotherComputers.deviceID = QStringLiteral("ABCDEF12-0000-0000-0000-000000000000");
    EXPECT_EQ(resolve(anotherComputers).kind, Kind::skipped);
    XMPSyncApplier::Incoming never = document(QStringLiteral("Nowhere/x.jpg"), later);
    never.deviceID = thisComputer;
    EXPECT_EQ(resolve(never).kind, Kind::skipped);
    XMPSyncApplier::Incoming own = document(QStringLiteral("Trip/mine.jpg"), applierPacket(3, QStringLiteral("2025-08-01T10:00:00Z")));
    // deviceID tells on whose computer the path is meant, writerDevice who wrote the text. With
    // both set to this computer the record is its own text coming back, so it counts as identical
    // and no copy is made.
    own.deviceID = thisComputer;
    own.writerDevice = thisComputer;
    EXPECT_EQ(resolve(own).kind, Kind::identical);
    EXPECT_EQ(conflictCopies().size(), 2);
    EXPECT_EQ(events.size(), 2);
}

TEST_F(XMPSyncApplierTest, ABatchIsSummarisedThenAnnouncedAndWrittenRowsAreSentAgain)
{
    const QString echoed = applierPacket(2, QStringLiteral("2025-01-01T10:00:00Z"));
    image(QStringLiteral("Trip/A.JPG"), "a");
    image(QStringLiteral("Trip/B.JPG"), "b");
    const QString written = image(QStringLiteral("Trip/C.JPG"), "c");
    // Neither A nor B has a sidecar on disk, yet both count as already aligned: the received text
    // is compared with the row's digest, and a match ends the decision.
    const AssetRow a = row(QStringLiteral("Trip/A.JPG"), digestOf(echoed));
    const AssetRow b = row(QStringLiteral("Trip/B.JPG"), digestOf(echoed));
    // No digest and nothing pending, so the document for this photo is written.
    const AssetRow c = row(QStringLiteral("Trip/C.JPG"));
    // The five records sum up as 1 written (C), 2 aligned (A and B), 0 kept local and 2 skipped,
    // one for its empty text and one for a folder that is not here. The skipped ones stand between
    // the others to show that they do not end the batch.
    QList<XMPSyncApplier::Incoming> batch {
        document(QStringLiteral("Trip/A.JPG"), echoed, a.assetID),
        document(QStringLiteral("Trip/empty.JPG"), QString()),
        document(QStringLiteral("Trip/B.JPG"), echoed, b.assetID),
        document(QStringLiteral("Elsewhere/D.JPG"), applierPacket(1)),
        document(QStringLiteral("Trip/C.JPG"), QStringLiteral("<x:xmpmeta><rdf:Description xmp:Label=\"Red\"/></x:xmpmeta>"), c.assetID),
    };
    QList<QVariantMap> announced;
    const auto token = NotificationCenter::defaultCenter().addObserver(notification::XMPRatingChanged, nullptr,
        [&](const Notification &note) {
            // Earlier tests' announcements may still wait on the main queue.
            if (note.userInfo.value(userInfoKey::imageURL).toString().startsWith(root))
                announced.append(note.userInfo);
        });
    test::LogCapture log;
    applier->queue().sync([&] { applier->applyBatch(batch, CloudDatabase::Scope::Private); });
    EXPECT_TRUE(log.contains(QStringLiteral("☁️ Sync ↓: 5 record dal database privato — 1 sidecar aggiornati, 2 gia' allineati, "
                                            "0 tenuti locali, 2 saltati")));
    EXPECT_TRUE(log.contains(QStringLiteral("record saltato — Trip/empty.JPG: il record non porta nessun documento XMP")));
    EXPECT_TRUE(log.contains(QStringLiteral("record saltato — Elsewhere/D.JPG non e' su questo computer")));
    // Only the written row is sent again; the echoes would otherwise travel back and forth.
    EXPECT_EQ(uploads, QList<QUuid> { c.assetID });
    // The announcement is delivered through the main queue, so the test has to run that queue
    // before it can see one.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.first().value(userInfoKey::imageURL).toString(), written);
    EXPECT_EQ(announced.first().value(userInfoKey::rating).toLongLong(), 0) << "no xmp:Rating reads as 0";
    // The observer writes to a local list, so it is removed before that list goes out of scope.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(XMPSyncApplierTest, RecordsAreRoutedAndOnlyAssetRecordsBecomeDocuments)
{
    const QString path = image(QStringLiteral("Trip/IMG_1.JPG"));
    TWAssetRecord asset;
    asset.id = QUuid::createUuid();
    asset.folderID = QUuid::createUuid();
    asset.fileName = QStringLiteral("IMG_1.JPG");
    asset.relativePath = QStringLiteral("Trip/IMG_1.JPG");
    asset.macRootPath = root;
    asset.contentFingerprint = *TWFingerprint::ofFile(path);
    asset.xmpContent = applierPacket(4, QStringLiteral("2025-05-01T00:00:00Z"));
    const CloudRecordZoneID zone { TWSchema::mainZoneName };
    CloudRecord record = asset.makeRecord(zone);
    // The tag is set by hand, in place of the server that would give one when a record is saved.
    record.setRecordChangeTag(QStringLiteral("server-tag"));
    const CloudRecord folder(TWSchema::RecordType::folder, CloudRecordID { TWAssetID::folderRecordName(asset.folderID), zone });

    // Folder records travel in the same lists but hold no sidecar text, so they give no document.
    EXPECT_FALSE(XMPSyncApplier::makeIncoming(folder));
    const auto incoming = XMPSyncApplier::makeIncoming(record);
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->changeTag, QStringLiteral("server-tag"));
    EXPECT_EQ(incoming->xml, asset.xmpContent);

    QList<QList<CloudRecord>> toSharedFolders;
    XMPSyncApplier::Services services;
    services.enqueueSharedFolderRecords = [&](const QList<CloudRecord> &records, CloudDatabase::Scope) { toSharedFolders.append(records); };
    applier = XMPSyncApplier::make(*store, services);
    // A record from the shared database is handed to the service as it came, and the local sidecar
    // is left alone even though the path would match a photo here.
    applier->apply({ record }, CloudDatabase::Scope::Shared);
    // apply returns before its work is done; the empty block waits for it, and without that the
    // check for an absent file would prove nothing.
    applier->queue().sync([] {});
    EXPECT_EQ(toSharedFolders.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(sidecarOf(path))) << "shared-database records belong to the shared folders";

    test::LogCapture log;
    // Two records go in but the summary speaks of one, because the folder record is dropped before
    // the batch is counted.
    applier->apply({ folder, record }, CloudDatabase::Scope::Private);
    applier->queue().sync([] {});
    EXPECT_EQ(readText(sidecarOf(path)), asset.xmpContent);
    EXPECT_TRUE(log.contains(QStringLiteral("1 record dal database privato — 1 sidecar aggiornati")));
}

TEST_F(XMPSyncApplierTest, DeletionsForgetRowsAndNeverTouchFiles)
{
    const QString path = image(QStringLiteral("Trip/IMG_1.JPG"));
    writeText(sidecarOf(path), applierPacket(3));
    const AssetRow photo = row(QStringLiteral("Trip/IMG_1.JPG"));
    const QUuid folderID = photo.folderID;
    // Declares a folder under the ID the photo's row already carries, so the applier can look up
    // in which zone the photo lives now.
    ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) {
        return lite.upsertFolder({ folderID, QDir(root).filePath(QStringLiteral("Trip")), QStringLiteral("Trip"), QStringLiteral("Photos"), TWSchema::mainZoneName });
    }));
    const CloudRecordZoneID main { TWSchema::mainZoneName };
    const CloudRecordZoneID sharedZone { TWSchema::makeSharedZoneName(folderID) };

    test::LogCapture log;
    // Deleted from a zone the folder has since left.
    ASSERT_TRUE(store->setFolderZone(sharedZone.zoneName, folderID));
    applier->applyDeletions({ { TWAssetID::assetRecordName(photo.assetID), main } }, CloudDatabase::Scope::Private);
    applier->queue().sync([] {});
    EXPECT_TRUE(storedRow(photo.assetID));
    EXPECT_TRUE(log.contains(QStringLiteral("cancellazione da TarnwickLibrary ignorata — quella cartella ora vive in ")
        + sharedZone.zoneName + QStringLiteral(" (migrazione di zona, TW-MAC-021)")));

    // The first occurrence's zone decides.
    applier->applyDeletions({ { TWAssetID::assetRecordName(photo.assetID), sharedZone }, { TWAssetID::assetRecordName(photo.assetID), main },
                                { QStringLiteral("gallery-x"), main } },
        CloudDatabase::Scope::Private);
    applier->queue().sync([] {});
    EXPECT_FALSE(storedRow(photo.assetID));
    EXPECT_TRUE(log.contains(QStringLiteral("☁️ Sync ↓: 2 foto e 0 cartelle rimosse dal cloud — "
                                            "dimenticate dal database locale, i file sul disco NON sono stati toccati")));

    const AssetRow again = row(QStringLiteral("Trip/IMG_1.JPG"));
    // The helper gave the new row a folder ID of its own, so the row is moved into the declared
    // folder. Without this, deleting the folder would not reach it.
    ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) {
        AssetRow moved = again;
        moved.folderID = folderID;
        return lite.upsertAsset(moved);
    }));
    applier->applyDeletions({ { TWAssetID::folderRecordName(folderID), sharedZone } }, CloudDatabase::Scope::Private);
    applier->queue().sync([] {});
    EXPECT_FALSE(storedRow(again.assetID));
    // The outer value is the result of the read, the inner one the folder: after the dereference
    // the check says that no such folder is stored.
    EXPECT_FALSE(*store->folder(folderID));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(readText(sidecarOf(path)), applierPacket(3));
}

// A folder shared and its sharing stopped at once: the deletions the first move left in the
// library's own zone are read after the second move has put the records back there. A row is
// forgotten only when the library no longer holds its record, and kept when it cannot say.
TEST_F(XMPSyncApplierTest, ADeletionOlderThanTheRecordNowThereForgetsNothing)
{
    const QString path = image(QStringLiteral("Trip/IMG_1.JPG"));
    const AssetRow photo = row(QStringLiteral("Trip/IMG_1.JPG"));
    const QUuid folderID = photo.folderID;
    ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) {
        return lite.upsertFolder({ folderID, QDir(root).filePath(QStringLiteral("Trip")), QStringLiteral("Trip"), QStringLiteral("Photos"), TWSchema::mainZoneName });
    }));
    // The owner is spelled out here because these IDs are compared as whole values with the ones
    // the applier asks about.
    const CloudRecordZoneID main { TWSchema::mainZoneName, CloudRecordZoneID::currentUserDefaultName };
    const CloudRecordID photoRecord { TWAssetID::assetRecordName(photo.assetID), main };
    const CloudRecordID folderRecord { TWAssetID::folderRecordName(folderID), main };

    struct Case {
        const char *name;
        std::function<CloudResult<QSet<CloudRecordID>>(const QList<CloudRecordID> &)> library;
        bool kept;
        const char *line;
    };
    // The order matters: the first two cases leave the rows in place, while the last one forgets
    // them. Moved to the front, it would leave the others nothing to keep.
    const QList<Case> cases {
        { "the records are back", [&](const QList<CloudRecordID> &) -> CloudResult<QSet<CloudRecordID>> { return QSet<CloudRecordID> { photoRecord, folderRecord }; },
            true, "2 deletions ignored — their records are in the library again" },
        { "the library cannot say", [](const QList<CloudRecordID> &) -> CloudResult<QSet<CloudRecordID>> {
             // A failure is not an answer. Forgetting a row on a network error could lose a photo
             // that is still in the library, so the deletion is left undone.
             return cloudFailure(CloudErrorCode::NetworkUnavailable, QStringLiteral("away"));
         },
            true, "2 deletions not applied — the library cannot say whether their records are back" },
        { "the records are gone", [](const QList<CloudRecordID> &) -> CloudResult<QSet<CloudRecordID>> { return QSet<CloudRecordID> {}; }, false,
            "1 foto e 1 cartelle rimosse dal cloud" },
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.name);
        QList<CloudRecordID> asked;
        // Replaced on every pass, because it refers to variables of that pass. The question is
        // written down before it is answered, so the test can check what was asked.
        applier->recordsStillThere = [&](const QList<CloudRecordID> &ids) {
            asked = ids;
            return one.library(ids);
        };
        test::LogCapture log;
        applier->applyDeletions({ photoRecord, folderRecord }, CloudDatabase::Scope::Private);
        applier->queue().sync([] {});
        // Both records are asked about in a single question, in the order in which the deletions
        // came.
        EXPECT_EQ(asked, (QList<CloudRecordID> { photoRecord, folderRecord }));
        EXPECT_EQ(bool(storedRow(photo.assetID)), one.kept);
        EXPECT_EQ(bool(*store->folder(folderID)), one.kept);
        EXPECT_TRUE(log.contains(QString::fromUtf8(one.line)));
    }
    // A row already gone asks nothing.
    QList<CloudRecordID> asked { photoRecord };
    applier->recordsStillThere = [&](const QList<CloudRecordID> &ids) -> CloudResult<QSet<CloudRecordID>> {
        asked = ids;
        return QSet<CloudRecordID> {};
    };
    applier->applyDeletions({ photoRecord }, CloudDatabase::Scope::Private);
    applier->queue().sync([] {});
    EXPECT_TRUE(asked.size() == 1 && asked.constFirst() == photoRecord) << "not asked again";
    EXPECT_TRUE(QFileInfo::exists(path));
    // The hook refers to a local list, so it is cleared before the test returns and the tear-down
    // waits on the queue.
    applier->recordsStillThere = nullptr;
}

TEST_F(XMPSyncApplierTest, SearchWordsAndHistoryReachTheirServices)
{
    const QString path = image(QStringLiteral("Trip/IMG_1.JPG"));
    const AssetRow photo = row(QStringLiteral("Trip/IMG_1.JPG"));
    QList<QString> offered;
    QStringList rerendered;
    XMPSyncApplier::Services services;
    // Answers that one photo took the words. The log line is counted from this: one photo offered
    // less one taken leaves 0 that already had a good analysis, and the second item, found neither
    // by place nor by fingerprint, is the 1 not on this computer.
    services.applyRemoteVisionFields = [&](const QList<std::pair<QString, TWAssetSearchFields>> &items) {
        for (const auto &item : items)
            offered.append(item.first);
        return qint64(1);
    };
    // The answer says whether the merge brought anything new; here a record with at least one
    // version does.
    services.mergeReceivedHistory = [](const TWAssetHistoryRecord &record) { return !record.versions.empty(); };
    services.rerenderHistoryThumbnails = [&](const QString &image) { rerendered.append(image); };
    applier = XMPSyncApplier::make(*store, services);

    test::LogCapture log;
    applier->applySearchWords({ { photo.assetID, root, QStringLiteral("Trip/IMG_1.JPG"), photo.fingerprint, {} },
        { QUuid::createUuid(), root, QStringLiteral("Trip/gone.JPG"), QStringLiteral("1-none"), {} } });
    EXPECT_EQ(offered, QStringList { path });
    EXPECT_TRUE(log.contains(QStringLiteral("☁️ Sync ↓ parole di ricerca: 1 foto prendono i tag di un altro dispositivo "
                                            "(0 avevano gia' un'analisi buona, 1 non sono su questo computer)")));

    TWAssetHistoryRecord nothingNew;
    nothingNew.assetID = photo.assetID;
    // A copy of the first record for the same photo, differing only in the version added next.
    TWAssetHistoryRecord someNew = nothingNew;
    someNew.versions.push_back({});
    applier->applyHistory({ nothingNew, someNew });
    // The photo appears once although two records named it: the one without versions changed
    // nothing, so its previews are not drawn again.
    EXPECT_EQ(rerendered, QStringList { path });
}

} // namespace
