// The published gallery list and its file: round trip, a file set aside when unreadable, upserts,
// cloud merges and the photo look-ups.
#include "publishing/PublishedGalleryStore.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace {

using namespace fq;

// Exercises the published gallery list against real files in a temporary directory. Some tests
// change one store, flush it and read the same path with a second store; others put raw bytes at
// the path first and look at what a new store makes of them. The order of entries, the changes
// reported through the cloud callback and the photo look-ups are checked on the list in memory.
// The tests start from one sample entry, whose path, asset and name lists are parallel: index 0 is
// a.jpg with an asset identifier, index 1 is b.jpg without one.
PublishedGalleryEntry storeEntry(const char *id, PublishedGalleryKind kind = PublishedGalleryKind::publicWeb)
{
    PublishedGalleryEntry entry;
    entry.id = QString::fromLatin1(id);
    entry.title = QStringLiteral("Gallery ") + entry.id;
    entry.photoRecordNames = { QStringLiteral("P1"), QStringLiteral("P2") };
    entry.photoCount = 2;
    entry.createdAt = QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), QTimeZone::utc());
    entry.link = QUrl(QStringLiteral("https://gallery.example.org/?g=") + entry.id);
    entry.kind = kind;
    entry.sourcePaths = QStringList { QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/b.jpg") };
    entry.sourceAssetIDs = QStringList { QStringLiteral("ASSET-A"), QString() };
    entry.sourceNames = QStringList { QStringLiteral("a.jpg"), QStringLiteral("b.jpg") };
    return entry;
}

class PublishedGalleryStoreTest : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath(PublishedGalleryStore::fileName); }
    // Must return void, as ASSERT_TRUE leaves by a plain return; a failure here ends only this
    // helper, not the calling test. The file closes as the function returns, so a store built
    // afterwards reads all the bytes.
    void write(const QByteArray &bytes)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Googletest builds a new fixture for each test, so no test meets files left by another.
    QTemporaryDir m_dir;
};

TEST_F(PublishedGalleryStoreTest, EntriesSurviveTheFileAndAnAbsentListDiffersFromAnEmptyOne)
{
    PublishedGalleryEntry shared = storeEntry("S", PublishedGalleryKind::iCloudShare);
    shared.zoneName = QStringLiteral("TWGallery-S");
    shared.linkAccess = PublishLinkAccess::invitedOnly;
    // Paths are present but empty while asset identifiers and names are absent. The comparison
    // after rereading expects the absent identifiers to stay absent and only the names to be
    // filled in.
    shared.sourcePaths = QStringList();
    shared.sourceAssetIDs.reset();
    shared.sourceNames.reset();
    {
        PublishedGalleryStore store(path());
        store.upsert(storeEntry("W"));
        store.upsert(shared);
        // The second store reads the same path, so the list has to be on disk before it is built.
        store.flush();
    }
    PublishedGalleryStore reread(path());
    ASSERT_EQ(reread.entries().size(), 2);
    PublishedGalleryEntry expected = shared;
    expected.sourceNames = QStringList(); // names missing beside paths are the paths' file names
    // S was upserted after W and comes first: a new entry goes to the front, and the file keeps
    // that order.
    EXPECT_EQ(reread.entries()[0], expected);
    EXPECT_EQ(reread.entries()[1], storeEntry("W"));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The date is compared as text to hold the format itself: UTC with a Z and whole seconds.
    EXPECT_TRUE(text.contains("\"createdAt\": \"2024-05-01T10:20:30Z\""));
    EXPECT_FALSE(text.contains("\"sourceNames\": null"));

    PublishedGalleryStore empty(m_dir.filePath(QStringLiteral("empty.json")));
    empty.save();
    empty.flush();
    EXPECT_TRUE(PublishedGalleryStore(m_dir.filePath(QStringLiteral("empty.json"))).entries().isEmpty());
}

TEST_F(PublishedGalleryStoreTest, AnUnreadableFileIsSetAsideAndTheListStartsEmpty)
{
    // In turn: no JSON at all, an unknown size, a date that does not parse, an entry without an
    // id, and an object where the list should be. The middle three have one fault each in an
    // otherwise complete entry, so a single bad entry rejects the whole file.
    const QByteArray cases[] = {
        "not json",
        R"([{"id":"A","title":"t","createdAt":"2024-05-01T10:20:30Z","link":"https://x.org/","sizeOption":"huge"}])",
        R"([{"id":"A","title":"t","createdAt":"yesterday","link":"https://x.org/"}])",
        R"([{"title":"t","createdAt":"2024-05-01T10:20:30Z","link":"https://x.org/"}])",
        R"({"id":"A"})",
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.constData());
        // The previous round moved the file away, so each round writes it again. From the second
        // round on a .bad file is already there, and setting aside has to replace it.
        write(bytes);
        PublishedGalleryStore store(path());
        EXPECT_TRUE(store.entries().isEmpty());
        EXPECT_FALSE(QFile::exists(path()));
        QFile bad(path() + QStringLiteral(".bad"));
        ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
        EXPECT_EQ(bad.readAll(), bytes) << "the newest unreadable file replaces an older one";
    }
}

TEST_F(PublishedGalleryStoreTest, OlderFilesReadWithTheirDefaults)
{
    // Kind, size, photo count and names are missing and get defaults or are derived: one photo
    // gives a count of 1, and /p/one.jpg gives the name one.jpg. A null zone reads as absent, and
    // the unknown key does not make the file unreadable.
    write(R"([{"id":"A","title":"t","createdAt":"2024-05-01T10:20:30Z","link":"https://x.org/?g=A",
               "photoRecordNames":["P"],"sourcePaths":["/p/one.jpg"],"zoneName":null,"extra":1}])");
    PublishedGalleryStore store(path());
    ASSERT_EQ(store.entries().size(), 1);
    const PublishedGalleryEntry &entry = store.entries()[0];
    EXPECT_EQ(entry.kind, PublishedGalleryKind::webLink);
    EXPECT_EQ(entry.sizeOption, PublishSizeOption::web);
    EXPECT_EQ(entry.photoCount, 1);
    EXPECT_EQ(entry.sourceNames, QStringList { QStringLiteral("one.jpg") });
    EXPECT_FALSE(entry.zoneName);
    EXPECT_TRUE(store.webPublishedIdentities().isEmpty()) << "an old web link is no public web gallery";
}

TEST_F(PublishedGalleryStoreTest, UpsertsRemovalsAndMergesKeepTheirOrderAndReportOnlyLocalChanges)
{
    PublishedGalleryStore store(path());
    QStringList reported;
    store.cloudMirror = [&reported](const PublishedGalleryStore::Change &change) {
        reported << (change.upserted ? QStringLiteral("+") + change.upserted->id : QStringLiteral("-") + change.removedID);
    };
    // Replacing the whole list reports nothing, and the repeated A does not stay: two entries are
    // left after the upsert.
    store.setEntries({ storeEntry("A"), storeEntry("B"), storeEntry("A") });
    store.upsert(storeEntry("A"));
    EXPECT_EQ(store.entries().size(), 2);
    EXPECT_EQ(store.entries()[0].id, QStringLiteral("A"));
    // An identifier that is not in the list changes nothing, so it is not reported either.
    store.remove(QStringLiteral("nothing"), PublishedGalleryStore::RemovalReason::forgottenLocally);
    store.remove(QStringLiteral("B"), PublishedGalleryStore::RemovalReason::unpublishedFromList);
    EXPECT_EQ(reported, QStringList({ "+A", "-B" }));

    PublishedGalleryEntry incoming = storeEntry("A");
    incoming.photoRecordNames.clear();
    store.mergeFromCloud({ incoming });
    EXPECT_EQ(store.entries()[0].photoRecordNames, storeEntry("A").photoRecordNames) << "an empty list keeps the local one";
    // Each new entry is put at the front in turn, so X, Y, Z end up as Z, Y, X ahead of A.
    store.mergeFromCloud({ storeEntry("X"), storeEntry("Y"), storeEntry("Z") });
    QStringList order;
    for (const auto &entry : store.entries())
        order << entry.id;
    EXPECT_EQ(order, QStringList({ "Z", "Y", "X", "A" }));
    store.removeFromCloud({ QStringLiteral("Y") });
    EXPECT_EQ(reported.size(), 2) << "what came from the cloud is not sent back";
}

TEST_F(PublishedGalleryStoreTest, PhotosAreFoundByPathAssetOrNameWithoutAsset)
{
    // Braces are needed: with parentheses this line would declare a function taking a function,
    // not a store.
    PublishedGalleryStore store { QString() };
    PublishedGalleryEntry single = storeEntry("ONE");
    single.photoCount = 1;
    single.sourcePaths = QStringList { QStringLiteral("/photos/solo.jpg") };
    single.sourceAssetIDs = QStringList { QString() };
    single.sourceNames = QStringList { QStringLiteral("solo.jpg") };
    // OLD holds the same photos as TWO but is a plain web link. The counts of 1 below therefore
    // also show that only public web galleries are searched.
    store.setEntries({ storeEntry("TWO"), single, storeEntry("OLD", PublishedGalleryKind::webLink) });
    using Photo = PublishedGalleryStore::PhotoIdentity;
    const Photo byPath { QStringLiteral("/photos/a.jpg"), std::nullopt, QStringLiteral("a.jpg") };
    const Photo byAsset { QStringLiteral("/elsewhere/x.jpg"), QStringLiteral("ASSET-A"), QStringLiteral("x.jpg") };
    // Path and asset identifier both differ from what TWO recorded, so only the name can match. It
    // counts because b.jpg was recorded with an empty identifier; the stranger below fails because
    // a.jpg was recorded with ASSET-A.
    const Photo byName { QStringLiteral("/elsewhere/b.jpg"), QStringLiteral("OTHER"), QStringLiteral("b.jpg") };
    const Photo stranger { QStringLiteral("/elsewhere/a.jpg"), QStringLiteral("OTHER"), QStringLiteral("a.jpg") };
    EXPECT_EQ(store.webGalleriesContainingAny({ byPath }).size(), 1);
    EXPECT_EQ(store.webGalleriesContainingAny({ byAsset }).size(), 1);
    EXPECT_EQ(store.webGalleriesContainingAny({ byName }).size(), 1) << "b.jpg had no asset identifier";
    EXPECT_TRUE(store.webGalleriesContainingAny({ stranger }).isEmpty()) << "a.jpg was recorded with its identifier";
    // The two photos match by different means, the first by path and the second by name, and still
    // count as one gallery holding both.
    EXPECT_EQ(store.webGalleryContainingAll({ byPath, byName })->id, QStringLiteral("TWO"));
    EXPECT_FALSE(store.singlePhotoWebLink(byPath)) << "a gallery of two photos is no single-photo link";
    EXPECT_EQ(store.singlePhotoWebLink(Photo { QStringLiteral("/photos/solo.jpg"), std::nullopt, QStringLiteral("solo.jpg") }),
        single.link);
}

} // namespace
