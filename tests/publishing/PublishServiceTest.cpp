// The publish service's frame and runner over a scripted public database: retries by error and
// retry-after time, shrinking chunks, the rollback in slices, the run gate, cancellation, and the
// order of the photo names.
#include "publishing/CloudPublishService.h"
#include "publishing/GalleryRecords.h"

#include "publishing/PublishTestPhotos.h"
#include "publishing/ScriptedPublicDatabase.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using test::scriptedError;
using Code = CloudErrorCode;

// Every test drives a real CloudPublishService against one scripted container. A test queues
// answers with script(), runs the service, then reads the requests the container recorded, the log
// lines and the waits. The container, the log and the waits belong to the fixture and not to the
// service, so they outlive a second makeService and keep what earlier runs left in them.
class PublishServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { makeService({}); }

    // `waits` records each retry wait instead of sleeping, unless `realWaits`.
    void makeService(PublishExporter::Render render, bool realWaits = false)
    {
        // The old service goes before its replacement is built, so two services never work on the
        // same container at once.
        service.reset();
        CloudPublishEnvironment environment;
        // The service gets a pointer to the fixture's container, so answers already queued and
        // requests already recorded still count after makeService is called again.
        environment.container = [this] { return &container; };
        // An empty render picks this default, which ignores the path and paints a small grey
        // image. That is why the paths from photos() need no file behind them.
        environment.render = render ? render : [](const QString &, int) {
            QImage image(48, 32, QImage::Format_RGB32);
            image.fill(Qt::gray);
            return image;
        };
        environment.readBackDelay = -1;
        // A run can log while a test polls logLines, as the cancel test does, so both sides take
        // the same lock.
        environment.log = [this](const QString &line) {
            std::lock_guard lock(m_logLock);
            m_log << line;
        };
        // The recording hook returns at once and ignores the function it is handed as second
        // argument, so a retry costs no time here. With realWaits the environment keeps its own
        // wait, which a test needs when it interrupts one.
        if (!realWaits)
            environment.wait = [this](double seconds, const std::function<bool()> &) {
                std::lock_guard lock(m_logLock);
                waits.push_back(seconds);
            };
        service = std::make_unique<CloudPublishService>(std::move(environment));
    }

    // The index is part of the name, p0.jpg, p1.jpg and so on, so a test can tell from a stored
    // filename which place in the selection it came from.
    QStringList photos(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << m_dir.filePath(QStringLiteral("p%1.jpg").arg(i)); // the render hook makes the pixels
        return paths;
    }

    // Matches by substring over everything logged since the test began. The log is not cleared by
    // makeService, so a test that builds several services has to look at the tail or search for
    // text that one run alone writes.
    QStringList logLines(const QString &containing)
    {
        std::lock_guard lock(m_logLock);
        return m_log.filter(containing);
    }

    // Lists how many records each photo request tried to save, in the order sent. Requests the
    // script answered with an error are counted too, which is how the shrinking after a refusal
    // becomes visible. The request for the Gallery record has another first type and is left out.
    QList<qsizetype> photoChunkSizes()
    {
        QList<qsizetype> sizes;
        for (const auto &request : container.scripted().requests()) {
            if (request.firstType == GalleryRecords::photoType)
                sizes << request.saving;
        }
        return sizes;
    }

    QTemporaryDir m_dir;
    // Built from the path of m_dir, so m_dir has to stay declared above it: members are
    // initialised in order of declaration.
    test::ScriptedContainer container { m_dir.path() };
    std::unique_ptr<CloudPublishService> service;
    // Guards m_log and the writes to waits. Tests read waits directly, after runModify has
    // returned.
    std::mutex m_logLock;
    QStringList m_log;
    std::vector<double> waits; // a std::vector: comparing two empty QList<double> trips UBSan in Qt
};

// Calls runModify directly, without a publication around it, so the request count and the waits
// come from the retry loop alone.
TEST_F(PublishServiceTest, TheRunnerRetriesOnlyTransientFailuresAndWaitsWhatTheServerAsks)
{
    struct Case {
        const char *name;
        CloudError error;
        int failures; // how many runs fail before the store answers
        int expectedRequests;
        std::vector<double> expectedWaits;
        bool succeeds;
    };
    // A partial failure whose items all say BatchRequestFailed names no transient cause, so the
    // table expects one request and no wait.
    CloudError allBatch = scriptedError(Code::PartialFailure);
    allBatch.partialErrors = std::make_shared<QList<CloudItemError>>(QList<CloudItemError> {
        { CloudRecordID { QStringLiteral("a"), CloudRecordZoneID::defaultZone() }, scriptedError(Code::BatchRequestFailed) } });
    // Here item b carries a retry-after of 5 s while the outer error has none. The runner has to
    // look into the items to find it, and then waits those 5 s before its second request.
    CloudError rateLimitedItem = scriptedError(Code::PartialFailure);
    rateLimitedItem.partialErrors = std::make_shared<QList<CloudItemError>>(QList<CloudItemError> {
        { CloudRecordID { QStringLiteral("a"), CloudRecordZoneID::defaultZone() }, scriptedError(Code::BatchRequestFailed) },
        { CloudRecordID { QStringLiteral("b"), CloudRecordZoneID::defaultZone() }, scriptedError(Code::RequestRateLimited, 5) } });
    // A request is tried at most four times, once plus three retries: four network failures give 4
    // requests and waits of 2, 2 and 2 s. Without a retry-after the wait is 2 s. A server time is
    // obeyed up to and including 30 s, so 30 leads to a second request, while 30.5 ends the run
    // without waiting.
    const Case cases[] = {
        { "network failure every time", scriptedError(Code::NetworkFailure), 4, 4, { 2, 2, 2 }, false },
        { "network failure twice", scriptedError(Code::NetworkUnavailable), 2, 3, { 2, 2 }, true },
        { "retry-after of exactly 30 s", scriptedError(Code::ServiceUnavailable, 30), 1, 2, { 30 }, true },
        { "retry-after of 30.5 s", scriptedError(Code::ZoneBusy, 30.5), 1, 1, {}, false },
        { "quota", scriptedError(Code::QuotaExceeded), 1, 1, {}, false },
        { "not signed in", scriptedError(Code::NotAuthenticated), 1, 1, {}, false },
        { "all items batch-failed", allBatch, 1, 1, {}, false },
        { "a rate-limited item", rateLimitedItem, 1, 2, { 5 }, true },
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.name);
        makeService({});
        waits.clear();
        // The container records requests across all the cases, so each case counts from where the
        // previous one stopped.
        const qsizetype before = container.scripted().requests().size();
        // Each queued answer serves one request, and once the queue is empty the store answers by
        // itself. No case queues more failures than the requests it expects, otherwise the
        // leftovers would fail the next case.
        for (int i = 0; i < one.failures; ++i)
            container.scripted().script([error = one.error](const auto &, const auto &) { return error; });
        // The request count so far goes into the record name. It grows with each case, so every
        // case saves a record of its own and cannot collide with one stored earlier.
        CloudRecord record(QStringLiteral("Gallery"), CloudRecordID { QStringLiteral("G-%1").arg(before), CloudRecordZoneID::defaultZone() });
        const auto result = service->runModify(container.publicCloudDatabase(), { record }, {}, {}, service->cancelGeneration());
        EXPECT_EQ(result.has_value(), one.succeeds);
        EXPECT_EQ(container.scripted().requests().size() - before, one.expectedRequests);
        EXPECT_EQ(waits, one.expectedWaits);
        // Just the first case has four failures. The log is shared by the whole test, so the last
        // three matching lines are compared.
        if (!one.succeeds && one.failures == 4)
            EXPECT_EQ(logLines(QStringLiteral("ritento fra")).mid(logLines(QStringLiteral("ritento fra")).size() - 3),
                QStringList({ "📡 PUBLISH: errore transitorio, ritento fra 2s (tentativo 1/3)",
                    "📡 PUBLISH: errore transitorio, ritento fra 2s (tentativo 2/3)",
                    "📡 PUBLISH: errore transitorio, ritento fra 2s (tentativo 3/3)" }));
    }
}

TEST_F(PublishServiceTest, DeletingRecordsThatAreAlreadyGoneSucceeds)
{
    const QList<CloudRecordID> ids { CloudRecordID { QStringLiteral("gone-1"), CloudRecordZoneID::defaultZone() },
        CloudRecordID { QStringLiteral("gone-2"), CloudRecordZoneID::defaultZone() } };
    // The server reports the deletion as a partial failure with UnknownItem for both records. As
    // the records are gone either way, the runner counts them as completed, in the order they were
    // asked for, and returns a result instead of an error.
    CloudError missing = scriptedError(Code::PartialFailure);
    missing.partialErrors = std::make_shared<QList<CloudItemError>>(
        QList<CloudItemError> { { ids[0], scriptedError(Code::UnknownItem) }, { ids[1], scriptedError(Code::UnknownItem) } });
    container.scripted().script([missing](const auto &, const auto &) { return missing; });
    const auto result = service->runModify(container.publicCloudDatabase(), {}, ids, {}, service->cancelGeneration());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->completedIDs, ids);
    EXPECT_TRUE(result->savedRecords.isEmpty());
}

TEST_F(PublishServiceTest, PhotosGoUpInChunksThatShrinkOnLimitErrors)
{
    // Twelve photos at five to a chunk make requests of 5, 5 and 2.
    const auto whole = test::publishAndWait(*service, QStringLiteral("Twelve"), photos(12));
    ASSERT_TRUE(whole) << whole.error().localizedDescription().toStdString();
    EXPECT_EQ(photoChunkSizes(), (QList<qsizetype> { 5, 5, 2 }));
    EXPECT_EQ(whole->photoCount, 12);

    makeService({});
    const qsizetype before = photoChunkSizes().size();
    // An empty script entry uses up one place in the queue and lets the request through, so the
    // errors queued next fall on the photo chunks.
    container.scripted().script({}); // the Gallery record
    for (int i = 0; i < 3; ++i)
        container.scripted().script([](const auto &, const auto &) { return scriptedError(Code::LimitExceeded); });
    // Keeps the last phase reported for each photo, starting from waiting, so a photo that got no
    // report would show.
    QList<PublishPhase::Kind> last(6, PublishPhase::Kind::waiting);
    const auto failed = test::publishAndWait(*service, QStringLiteral("Six"), photos(6), PublishSizeOption::web,
        [&last](int index, const PublishPhase &phase) { last[index] = phase.kind; });
    ASSERT_FALSE(failed);
    // Each refusal halves the chunk, rounding down: 5 becomes 2, then 1. A chunk of one photo
    // cannot shrink further, so the third refusal ends the run, and the log holds two reductions
    // for three errors.
    EXPECT_EQ(photoChunkSizes().mid(before), (QList<qsizetype> { 5, 2, 1 }));
    EXPECT_EQ(logLines(QStringLiteral("limitExceeded")),
        QStringList({ "🌐 PUBLISH WEB: limitExceeded → chunk ridotto a 2", "🌐 PUBLISH WEB: limitExceeded → chunk ridotto a 1" }));
    EXPECT_EQ(last[0], PublishPhase::Kind::failed);
    EXPECT_EQ(last[1], PublishPhase::Kind::uploading) << "later photos keep their last report";
    // The rollback took the Gallery record away again.
    EXPECT_EQ(container.scripted().requests().last().deleting, 1);
    EXPECT_EQ(logLines(QStringLiteral("rollback")).size(), 1);
}

// At five photos a chunk, the 80 accepted requests save 400 photos. With the Gallery record that
// makes 401 records to take back when the request for the last photo fails, one more than a slice
// of 400 holds.
TEST_F(PublishServiceTest, AFailedRunDeletesWhatItSavedInSlicesOf400)
{
    container.scripted().script({}); // the Gallery record
    for (int i = 0; i < 80; ++i)
        container.scripted().script({});
    container.scripted().script([](const auto &, const auto &) { return scriptedError(Code::InvalidArguments); });
    const auto failed = test::publishAndWait(*service, QStringLiteral("Big"), photos(401));
    ASSERT_FALSE(failed);
    QList<qsizetype> deletions;
    for (const auto &request : container.scripted().requests()) {
        if (request.deleting)
            deletions << request.deleting;
    }
    EXPECT_EQ(deletions, (QList<qsizetype> { 400, 1 }));
    EXPECT_EQ(logLines(QStringLiteral("↩️ PUBLISH WEB: rollback — cancello 401 record dal DB pubblico")).size(), 1);
    EXPECT_TRUE(container.publicCloudDatabase().fetchRecord(CloudRecordID { QStringLiteral("x"), CloudRecordZoneID::defaultZone() })
                    .error()
                    .code
        == Code::UnknownItem);
}

TEST_F(PublishServiceTest, ASecondPublicationIsRefusedAsBusyBeforePublishReturns)
{
    // Set by the test while the render hook waits on it, hence atomic. The hook holds a reference
    // to it, so the first run must finish before this test returns.
    std::atomic<bool> release { false };
    // Blocking in the render keeps the first publication running for as long as the test needs the
    // service to be busy.
    makeService([&release](const QString &, int) {
        test::waitForRelease(release);
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    });
    std::optional<Expected<PublishedGalleryEntry, PublishError>> first;
    service->publish(QStringLiteral("A"), photos(1), PublishDestination::publicWeb, PublishSizeOption::web,
        PublishLinkAccess::anyoneWithLink, {}, [&first](const auto &result) { first = result; });
    std::optional<Expected<PublishedGalleryEntry, PublishError>> second;
    service->publish(QStringLiteral("B"), photos(1), PublishDestination::publicWeb, PublishSizeOption::web,
        PublishLinkAccess::anyoneWithLink, {}, [&second](const auto &result) { second = result; });
    // No queue is pumped between the call and this check, so the refusal must have come from
    // inside publish itself.
    ASSERT_TRUE(second.has_value()) << "the refusal arrives before publish returns";
    EXPECT_EQ(second->error().localizedDescription(), PublishServiceError::busy());
    std::optional<Expected<PublishedGalleryEntry, PublishError>> empty;
    service->publish(QStringLiteral("C"), {}, PublishDestination::publicWeb, PublishSizeOption::web,
        PublishLinkAccess::anyoneWithLink, {}, [&empty](const auto &result) { empty = result; });
    EXPECT_EQ(empty->error().localizedDescription(), PublishServiceError::busy()) << "busy comes before an empty selection";
    release = true;
    // The completion of an accepted run arrives through the main queue, so it has to be pumped.
    // Waiting for it also makes sure the service is idle for the last call.
    test::pumpMainQueueUntil([&first] { return first.has_value(); });
    ASSERT_TRUE(first && *first);

    // Idle now: an empty selection is refused for what it is, and a publication started from a
    // completion is accepted.
    service->publish(QStringLiteral("C"), {}, PublishDestination::publicWeb, PublishSizeOption::web,
        PublishLinkAccess::anyoneWithLink, {}, [&empty](const auto &result) { empty = result; });
    // The variable still held the busy error from the earlier call, so this text shows that the
    // new call delivered its own answer.
    EXPECT_EQ(empty->error().localizedDescription(), PublishServiceError::nothingToPublish());
}

TEST_F(PublishServiceTest, CancelDuringARetryWaitEndsTheRunAtOnce)
{
    // Real waits are needed here, because the recording hook would return at once and leave
    // nothing to interrupt.
    makeService({}, true);
    // 25 s lies under the 30 s limit, so the runner chooses to wait, and it is long enough to tell
    // a cancelled wait from a finished one.
    container.scripted().script([](const auto &, const auto &) { return scriptedError(Code::RequestRateLimited, 25); });
    std::optional<Expected<PublishedGalleryEntry, PublishError>> result;
    QElapsedTimer timer;
    timer.start();
    service->publish(QStringLiteral("Slow"), photos(2), PublishDestination::publicWeb, PublishSizeOption::web,
        PublishLinkAccess::anyoneWithLink, {}, [&result](const auto &outcome) { result = outcome; });
    // The log line announces the wait, so seeing it before calling cancel puts the cancel after
    // the first request has failed.
    ASSERT_TRUE(test::pumpMainQueueUntil([this] { return !logLines(QStringLiteral("ritento fra 25s")).isEmpty(); }));
    service->cancel();
    test::pumpMainQueueUntil([&result] { return result.has_value(); });
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().kind, PublishError::Kind::cancelled);
    // The wait alone would last 25 s, so ending in under 20 s proves that it was cut short.
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_EQ(logLines(QStringLiteral("annullamento richiesto")).size(), 1);
}

TEST_F(PublishServiceTest, AStrayCancelDoesNotFailLaterWork)
{
    // If this cancel left a mark behind, the publication below would end as cancelled.
    service->cancel(); // nothing runs
    EXPECT_TRUE(logLines(QStringLiteral("annullamento")).isEmpty());
    const auto entry = test::publishAndWait(*service, QStringLiteral("After"), photos(2));
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    service->cancel();
    EXPECT_TRUE(test::unpublishAndWait(*service, *entry)) << "a cancel raised before the removal started is not its own";
}

TEST_F(PublishServiceTest, PhotoNamesFollowTheSelectionWhateverOrderResultsComeIn)
{
    // The store hands back its results in reverse. Seven photos go up as chunks of 5 and 2, so the
    // order has to hold within a chunk and across chunks.
    container.scripted().reverseResults = true;
    const auto entry = test::publishAndWait(*service, QStringLiteral("Order"), photos(7));
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    ASSERT_EQ(entry->photoRecordNames.size(), 7);
    for (int i = 0; i < 7; ++i) {
        // Fetching by the name at position i ties three things together: the stored sortOrder, the
        // stored filename and the entry's own source name must all point to photo i.
        const auto photo = container.publicCloudDatabase().fetchRecord(
            CloudRecordID { entry->photoRecordNames[i], CloudRecordZoneID::defaultZone() });
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->value(QStringLiteral("sortOrder"))->toInt64(), i);
        EXPECT_EQ(photo->value(QStringLiteral("filename"))->toString(), QStringLiteral("p%1.jpg").arg(i));
        EXPECT_EQ(entry->sourceNames->at(i), QStringLiteral("p%1.jpg").arg(i));
    }
}

TEST_F(PublishServiceTest, ARefreshFindsEveryPlaceOfThePhotoInWebGalleriesOnly)
{
    // Fills in just the fields the lookup is tested on; paths and record names are matched by
    // position.
    const auto gallery = [](const QString &id, PublishedGalleryKind kind, PublishSizeOption size, QStringList paths, QStringList names) {
        PublishedGalleryEntry entry;
        entry.id = id;
        entry.kind = kind;
        entry.sizeOption = size;
        entry.sourcePaths = std::move(paths);
        entry.photoRecordNames = std::move(names);
        return entry;
    };
    const QString a = QStringLiteral("/photos/a.jpg");
    const QString b = QStringLiteral("/photos/b.jpg");
    // In W1 photo a stands at positions 0 and 2, which gives p0 and p2. In W2 it stands at
    // position 1, but there is one record name, so nothing comes of it.
    const QList<PublishedGalleryEntry> entries {
        gallery(QStringLiteral("W1"), PublishedGalleryKind::publicWeb, PublishSizeOption::web, { a, b, a }, { "p0", "p1", "p2" }),
        gallery(QStringLiteral("W2"), PublishedGalleryKind::publicWeb, PublishSizeOption::fullRes, { b, a }, { "q0" }),
        gallery(QStringLiteral("S"), PublishedGalleryKind::iCloudShare, PublishSizeOption::web, { a }, { "s0" }),
        gallery(QStringLiteral("L"), PublishedGalleryKind::webLink, PublishSizeOption::web, { a }, { "l0" }),
    };
    using Target = CloudPublishService::PhotoUpdateTarget;
    EXPECT_EQ(CloudPublishService::photoUpdateTargets(a, entries),
        (QList<Target> { { "W1", "p0", true, PublishSizeOption::web }, { "W1", "p2", false, PublishSizeOption::web } }))
        << "a position past the record names adds nothing; shares and old links are left alone";
    // The third field of a target is true for position 0 of its gallery: b is second in W1, hence
    // false, and first in W2, hence true.
    EXPECT_EQ(CloudPublishService::photoUpdateTargets(b, entries),
        (QList<Target> { { "W1", "p1", false, PublishSizeOption::web }, { "W2", "q0", true, PublishSizeOption::fullRes } }));
    EXPECT_TRUE(CloudPublishService::photoUpdateTargets(QStringLiteral("/photos/c.jpg"), entries).isEmpty());
}

TEST_F(PublishServiceTest, ShareOperationsRefuseWebGalleriesWithoutAskingTheCloud)
{
    const auto entry = test::publishAndWait(*service, QStringLiteral("Web"), photos(1));
    ASSERT_TRUE(entry);
    // Counted after the publication has finished, so the equal count at the end shows that none of
    // the three refusals sent a request to the scripted database.
    const qsizetype requests = container.scripted().requests().size();
    const auto access = test::awaitCompletion<Expected<PublishedGalleryEntry, PublishError>>(
        [&](auto done) { service->setLinkAccess(PublishLinkAccess::invitedOnly, *entry, done); });
    ASSERT_TRUE(access && !*access);
    EXPECT_EQ(access->error().underlyingDescription, PublishServiceError::wrongGeneration());
    // The gallery is of the wrong kind here as well, yet the error names the participant: a blank
    // address is refused before the kind of gallery is looked at.
    const auto blank = test::awaitCompletion<Expected<QString, PublishError>>(
        [&](auto done) { service->invite(QStringLiteral(" \n "), *entry, done); });
    ASSERT_TRUE(blank && !*blank);
    EXPECT_EQ(blank->error().underlyingDescription, PublishServiceError::unknownParticipant(QStringLiteral(" \n ")));
    const auto republished = test::awaitCompletion<Expected<RepublishResult, PublishError>>(
        [&](auto done) { service->republishAsShare(*entry, {}, done); });
    ASSERT_TRUE(republished && !*republished);
    EXPECT_EQ(republished->error().underlyingDescription, PublishServiceError::wrongGeneration());
    EXPECT_EQ(container.scripted().requests().size(), requests);
}

TEST_F(PublishServiceTest, ASharedGalleryThatFailsHalfwayLeavesNoZoneBehind)
{
    // A cancel after the first chunk ends the run, and the zone made for it goes with what it holds.
    std::atomic<bool> cancelled = false;
    const auto entry = test::publishAndWait(*service, QStringLiteral("Shared"), photos(7), PublishSizeOption::web,
        [this, &cancelled](int, const PublishPhase &phase) {
            // Several photos can report done, and exchange lets the first of them alone call
            // cancel. By then records are already stored in the new zone, so the rollback has
            // something to remove.
            if (phase.kind == PublishPhase::Kind::done && !cancelled.exchange(true))
                service->cancel();
        },
        PublishDestination::iCloudShare, PublishLinkAccess::invitedOnly);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, PublishError::Kind::cancelled);
    // Asks the private database itself, so the check rests on the zones that are left and not just
    // on the rollback's log line.
    const auto zones = container.privateCloudDatabase().allRecordZones();
    ASSERT_TRUE(zones);
    for (const CloudRecordZone &zone : *zones)
        EXPECT_FALSE(zone.zoneID.zoneName.startsWith(QStringLiteral("TWGallery-"))) << zone.zoneID.zoneName.toStdString();
    EXPECT_EQ(logLines(QStringLiteral("↩️ PUBLISH: rollback — cancello la zona")).size(), 1);
}

} // namespace
