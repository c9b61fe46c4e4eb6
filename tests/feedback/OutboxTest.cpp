// The report outbox: names, records and private modes, delivery to a feedback service on this
// computer (order, headers, retries with their pauses, time-outs, refusals, restarts), and what
// happens while no usable address is set.
#include "LocalFeedbackService.h"

#include "feedback/FeedbackDelivery.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fq {
namespace {

using namespace std::chrono_literals;
using State = ZUNOFeedbackDelivery::State;

int modeOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}

QJsonObject report(const QString &message)
{
    return { { QStringLiteral("type"), QStringLiteral("feedback") }, { QStringLiteral("message"), message } };
}

// The outcomes the outbox posts, in order.
class PostedOutcomes
{
public:
    PostedOutcomes()
    {
        m_token = NotificationCenter::defaultCenter().addObserver(QStringLiteral("ZUNOFeedbackQueueDidUpdate"), nullptr,
            std::nullopt, [this](const Notification &note) { posted.append(note.userInfo); });
    }
    ~PostedOutcomes() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    QStringList states() const
    {
        QStringList states;
        for (const QVariantMap &info : posted)
            states.append(info.value(QStringLiteral("state")).toString());
        return states;
    }
    bool waitFor(qsizetype count) const
    {
        return test::pumpMainQueueUntil([&] { return posted.size() >= count; });
    }
    QList<QVariantMap> posted;

private:
    NotificationCenter::ObserverToken m_token;
};

// A queue over a folder of a temporary home, drained before the home goes.
struct OutboxFixture {
    QTemporaryDir home;
    std::unique_ptr<ZUNOFeedbackQueue> queue = make();

    std::unique_ptr<ZUNOFeedbackQueue> make() const
    {
        return std::make_unique<ZUNOFeedbackQueue>(home.filePath(QStringLiteral("feedback-outbox")));
    }
    QStringList files() const { return ZUNOFeedbackQueue::listOutbox(queue->folder()); }
    bool settled() const { return !queue->isFlushing(); }
    ~OutboxFixture()
    {
        if (queue)
            queue->io().sync([] {});
    }
};

TEST(OutboxTest, FileNameHasTheTimeTheIdAndEightUUIDCharacters)
{
    EXPECT_EQ(ZUNOFeedbackQueue::outboxFileName(1700000000123, 1700000000123.0, QStringLiteral("abcdef12-3456")),
        QStringLiteral("001700000000123-1700000000123-ABCDEF12.json"));
    EXPECT_EQ(ZUNOFeedbackQueue::outboxFileName(5, 1700000000.75, QStringLiteral("00000000")),
        QStringLiteral("000000000000005-1700000001-00000000.json"))
        << "the id is rounded in the name";
}

TEST(OutboxTest, WithoutAnAddressReportsAreKeptPrivatelyAndSaySo)
{
    OutboxFixture fixture;
    PostedOutcomes outcomes;
    std::optional<ZUNOFeedbackDelivery> outcome;
    const double id = 1765000000.125; // a crash report's id: seconds with a fraction
    fixture.queue->enqueue(report(QStringLiteral("hello")), [&](const ZUNOFeedbackDelivery &delivery) { outcome = delivery; }, id);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return outcome.has_value(); }));

    ASSERT_EQ(outcome->state, State::Queued);
    EXPECT_EQ(outcome->reason, feedbackDelivery::noEndpointReason());
    EXPECT_TRUE(QFileInfo(outcome->path).fileName().contains(
        QRegularExpression(QStringLiteral("^\\d{15}-1765000000-[0-9A-F]{8}\\.json$"))))
        << outcome->path.toStdString();
    EXPECT_EQ(modeOf(fixture.queue->folder()), 0700);
    EXPECT_EQ(modeOf(outcome->path), 0600);
    const auto stored = ZUNOFeedbackQueue::readOutboxFile(outcome->path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, id) << "a fractional id round-trips";
    EXPECT_EQ(stored->payload.value(QStringLiteral("message")).toString(), QStringLiteral("hello"));
    ASSERT_EQ(outcomes.posted.size(), 1);
    EXPECT_EQ(outcomes.posted[0].value(QStringLiteral("state")).toString(), QStringLiteral("queued"));
    EXPECT_EQ(outcomes.posted[0].value(QStringLiteral("reason")).toString(), feedbackDelivery::noEndpointReason());
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return fixture.queue->pendingCount() == 1; }));
    EXPECT_TRUE(QDir(fixture.queue->folder()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".tmp")).isEmpty());

    // The next launch tells the palette again why its message waits.
    fixture.queue->io().sync([] {});
    fixture.queue = fixture.make();
    fixture.queue->start(/*watchNetwork=*/false);
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.posted[1].value(QStringLiteral("id")).toDouble(), id);
    EXPECT_EQ(outcomes.posted[1].value(QStringLiteral("state")).toString(), QStringLiteral("queued"));
    EXPECT_EQ(fixture.files().size(), 1);
}

// A report nobody holds but its sender fails, so that the sender keeps it.
TEST(OutboxTest, AReportThatCannotBeWrittenFailsOrGoesStraightToTheService)
{
    QTemporaryDir home;
    // A file where the folder should be: the folder cannot be made.
    QFile blocker(home.filePath(QStringLiteral("feedback-outbox")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ZUNOFeedbackQueue queue(blocker.fileName());
    std::optional<ZUNOFeedbackDelivery> outcome;
    queue.enqueue(report(QStringLiteral("lost?")), [&](const ZUNOFeedbackDelivery &delivery) { outcome = delivery; }, 1);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->state, State::FailedPermanent);
    EXPECT_TRUE(outcome->reason.startsWith(QStringLiteral("could not be saved on this computer"))) << outcome->reason.toStdString();

    test::LocalFeedbackService service;
    outcome.reset();
    queue.enqueue(report(QStringLiteral("straight")), [&](const ZUNOFeedbackDelivery &delivery) { outcome = delivery; }, 2);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->state, State::Delivered);
    ASSERT_EQ(service.requestsTo("/report").size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(service.requests()[0].body).object().value("message").toString(), QStringLiteral("straight"));

    service.answer(503);
    outcome.reset();
    queue.enqueue(report(QStringLiteral("busy")), [&](const ZUNOFeedbackDelivery &delivery) { outcome = delivery; }, 3);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->state, State::FailedPermanent) << "nothing holds it for a retry";
    queue.io().sync([] {});
}

TEST(OutboxTest, OnlyJsonFilesAreListedInEnqueueOrderAndBadOnesDoNotRead)
{
    QTemporaryDir folder;
    for (const char *name : { "000000000000002-1-B.json", "000000000000001-9-A.json", "note.txt", "x.JSON" }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not json");
    }
    const QStringList listed = ZUNOFeedbackQueue::listOutbox(folder.path());
    ASSERT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed[0].endsWith(QStringLiteral("001-9-A.json")));
    EXPECT_FALSE(ZUNOFeedbackQueue::readOutboxFile(listed[0]));
}

TEST(FeedbackDeliveryTest, AnswersAreClassified)
{
    using feedbackDelivery::classifyFeedbackResponse;
    struct Case {
        const char *name;
        std::optional<int> status;
        QByteArray body;
        std::optional<QString> error;
        State state;
        QString reason;
    };
    const Case cases[] = {
        { "204 is accepted", 204, {}, {}, State::Delivered, {} },
        { "404 with the service's words", 404, R"({"error":"unknown app"})", {}, State::FailedPermanent,
            QStringLiteral("the server rejected the report (HTTP 404) — unknown app") },
        { "404 without a body", 404, {}, {}, State::FailedPermanent, QStringLiteral("the server rejected the report (HTTP 404)") },
        { "an error that is no text", 404, R"({"error":7})", {}, State::FailedPermanent,
            QStringLiteral("the server rejected the report (HTTP 404)") },
        { "413 says nothing more", 413, R"({"error":"too big"})", {}, State::FailedPermanent,
            QStringLiteral("the attachments are too large for the server (HTTP 413)") },
        { "a refused key", 401, R"({"error":"bad key"})", {}, State::FailedPermanent,
            QStringLiteral("the server refused this app’s key (HTTP 401) — bad key") },
        { "403", 403, {}, {}, State::FailedPermanent, QStringLiteral("the server refused this app’s key (HTTP 403)") },
        { "a busy service", 503, R"({"error":"x"})", {}, State::Queued, QStringLiteral("the server is busy (HTTP 503) — will retry") },
        { "a slow client", 408, {}, {}, State::Queued, QStringLiteral("the server is busy (HTTP 408) — will retry") },
        { "too many", 429, {}, {}, State::Queued, QStringLiteral("too many reports in a short time — will retry (HTTP 429)") },
        { "a redirect not followed", 302, {}, {}, State::FailedPermanent, QStringLiteral("the server rejected the report (HTTP 302)") },
        { "no answer", std::nullopt, {}, {}, State::Queued, QStringLiteral("no response from the server") },
        { "a network error", std::nullopt, {}, QStringLiteral("Connection refused"), State::Queued,
            QStringLiteral("network error — Connection refused") },
    };
    for (const Case &c : cases) {
        const ZUNOFeedbackDelivery outcome = classifyFeedbackResponse(c.status, c.body, c.error);
        EXPECT_EQ(outcome.state, c.state) << c.name;
        EXPECT_EQ(outcome.reason, c.reason) << c.name;
    }
    // A hostile service's words are cut, never a page.
    const QByteArray essay = QJsonDocument(QJsonObject { { "error", QString(5000, u'x') } }).toJson();
    EXPECT_LT(classifyFeedbackResponse(400, essay, {}).reason.size(), 600);
}

TEST(FeedbackDeliveryTest, OnlyHttpsOrThisComputerReceivesReports)
{
    using Status = feedbackDelivery::Endpoint::Status;
    struct Case {
        QString setting;
        Status status;
        QString url;
        bool local;
    };
    const Case cases[] = {
        { QString(), Status::NotSet, {}, false },
        { QStringLiteral(" \n "), Status::NotSet, {}, false },
        { QStringLiteral(" https://feedback.example.org \n"), Status::Usable, QStringLiteral("https://feedback.example.org/report"), false },
        { QStringLiteral("https://feedback.example.org/"), Status::Usable, QStringLiteral("https://feedback.example.org//report"), false },
        { QStringLiteral("http://127.0.0.1:8123"), Status::Usable, QStringLiteral("http://127.0.0.1:8123/report"), true },
        { QStringLiteral("http://localhost:8123"), Status::Usable, QStringLiteral("http://localhost:8123/report"), true },
        { QStringLiteral("http://[::1]:8123"), Status::Usable, QStringLiteral("http://[::1]:8123/report"), true },
        { QStringLiteral("http://feedback.example.org"), Status::Unusable, {}, false },
        { QStringLiteral("ftp://feedback.example.org"), Status::Unusable, {}, false },
        { QStringLiteral("https://someone:secret@feedback.example.org"), Status::Unusable, {}, false },
        { QStringLiteral("feedback please"), Status::Unusable, {}, false },
    };
    for (const Case &c : cases) {
        Defaults::shared().setValue(feedbackDelivery::endpointKey, c.setting);
        const auto endpoint = feedbackDelivery::resolveEndpoint(QStringLiteral("/report"));
        EXPECT_EQ(endpoint.status, c.status) << c.setting.toStdString();
        EXPECT_EQ(endpoint.url.toString(), c.url) << c.setting.toStdString();
        EXPECT_EQ(endpoint.local, c.local) << c.setting.toStdString();
        EXPECT_EQ(endpoint.reason.isEmpty(), c.status != Status::Unusable) << c.setting.toStdString();
    }
    Defaults::shared().remove(feedbackDelivery::endpointKey);
}

TEST(FeedbackDeliveryTest, TheDeviceIdIsMadeOnceAndAnEmptyOneReplaced)
{
    Defaults::shared().remove(feedbackDelivery::deviceIdKey);
    const QString first = feedbackDelivery::feedbackDeviceId();
    EXPECT_TRUE(first.contains(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))));
    EXPECT_EQ(feedbackDelivery::feedbackDeviceId(), first);
    Defaults::shared().setValue(feedbackDelivery::deviceIdKey, QString());
    EXPECT_NE(feedbackDelivery::feedbackDeviceId(), QString());
}

TEST(FeedbackDeliveryTest, ReportsGoInOrderWithTheirHeadersAndLeaveTheOutbox)
{
    test::LocalFeedbackService service;
    Defaults::shared().setValue(feedbackDelivery::ingestKeyKey, QStringLiteral("  0123456789abcdef0123456789abcdef \n"));
    OutboxFixture fixture;
    PostedOutcomes outcomes;
    QList<ZUNOFeedbackDelivery> firstOutcomes;
    for (int index = 1; index <= 3; ++index)
        fixture.queue->enqueue(report(QStringLiteral("report %1").arg(index)),
            [&](const ZUNOFeedbackDelivery &delivery) { firstOutcomes.append(delivery); }, index);
    ASSERT_TRUE(outcomes.waitFor(3));
    EXPECT_EQ(outcomes.states(), (QStringList { "delivered", "delivered", "delivered" }));
    EXPECT_EQ(outcomes.posted[0].value("id").toDouble(), 1);
    EXPECT_EQ(outcomes.posted[2].value("id").toDouble(), 3);
    EXPECT_FALSE(outcomes.posted[0].contains(QStringLiteral("reason")));
    EXPECT_EQ(firstOutcomes.size(), 3);

    const QList<test::LocalFeedbackService::Request> sent = service.requestsTo("/report");
    ASSERT_EQ(sent.size(), 3);
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(sent[index].method, "POST");
        EXPECT_EQ(QJsonDocument::fromJson(sent[index].body).object(), report(QStringLiteral("report %1").arg(index + 1)));
        EXPECT_EQ(sent[index].headers.value("content-type"), "application/json");
        EXPECT_EQ(sent[index].headers.value("x-api-key"), "0123456789abcdef0123456789abcdef") << "trimmed";
        EXPECT_EQ(sent[index].headers.value("x-device-id"), feedbackDelivery::feedbackDeviceId().toUtf8());
    }
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return fixture.queue->pendingCount() == 0 && fixture.files().isEmpty(); }));
    Defaults::shared().remove(feedbackDelivery::ingestKeyKey);
}

TEST(FeedbackDeliveryTest, ABusyServiceIsTriedAgainAfterGrowingPausesAndARefusalIsFinal)
{
    ManualClock clock;
    test::LocalFeedbackService service;
    OutboxFixture fixture;
    PostedOutcomes outcomes;
    service.answer(503, R"({"error":"deploying"})");
    service.answer(503);
    fixture.queue->enqueue(report(QStringLiteral("first")), {}, 1);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.posted[0].value("state").toString(), QStringLiteral("queued"));
    EXPECT_EQ(outcomes.posted[0].value("reason").toString(), QStringLiteral("the server is busy (HTTP 503) — will retry"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return fixture.settled() && fixture.queue->hasRetryScheduled(); }));
    // A new report starts a pass at once; the first report, still refused, holds back the second.
    fixture.queue->enqueue(report(QStringLiteral("second")), {}, 2);
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.posted[1].value("id").toDouble(), 1);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return fixture.settled() && fixture.queue->hasRetryScheduled(); }));
    EXPECT_EQ(service.requests().size(), 2);
    EXPECT_EQ(fixture.files().size(), 2);

    // Each pass that fails again waits longer: 15, 30, 60, 120, then 300 s.
    const int pauses[] = { 15, 30, 60, 120, 300, 300 };
    for (qsizetype attempt = 0; attempt < 6; ++attempt) {
        const qsizetype before = service.requests().size();
        service.answer(attempt % 2 ? 429 : 500);
        clock.advance(std::chrono::seconds(pauses[attempt]) - 1s);
        test::pumpMainQueueUntil([] { return false; }, 20ms);
        EXPECT_EQ(service.requests().size(), before) << "not before the pause of " << pauses[attempt] << " s";
        clock.advance(1s);
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return service.requests().size() == before + 1; }));
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return fixture.settled() && fixture.queue->hasRetryScheduled(); }));
    }
    EXPECT_EQ(fixture.files().size(), 2);

    // A delivery starts the series again; a refusal deletes its report and the pass goes on.
    service.answer(200);
    service.answer(422, R"({"error":"the report has no message"})");
    clock.advance(300s);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return outcomes.states().count(QStringLiteral("failed")) == 1; }));
    EXPECT_EQ(outcomes.states().mid(outcomes.posted.size() - 2), (QStringList { "delivered", "failed" }));
    EXPECT_EQ(outcomes.posted.last().value("reason").toString(),
        QStringLiteral("the server rejected the report (HTTP 422) — the report has no message"));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return fixture.files().isEmpty() && fixture.settled(); }));
    EXPECT_EQ(fixture.queue->nextBackoffSeconds(), 15);
}

TEST(FeedbackDeliveryTest, AServiceThatDoesNotAnswerIsGivenUpAfter75Seconds)
{
    ManualClock clock;
    test::LocalFeedbackService service;
    OutboxFixture fixture;
    PostedOutcomes outcomes;
    service.answer(test::LocalFeedbackService::Answer { 200, {}, {}, /*silent=*/true });
    fixture.queue->enqueue(report(QStringLiteral("slow")), {}, 1);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return service.requests().size() == 1; }));
    clock.advance(74s);
    test::pumpMainQueueUntil([] { return false; }, 20ms);
    EXPECT_TRUE(outcomes.posted.isEmpty());
    clock.advance(1s);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.posted[0].value("state").toString(), QStringLiteral("queued"));
    EXPECT_EQ(outcomes.posted[0].value("reason").toString(),
        QStringLiteral("network error — the server did not answer within 75 s"));
    EXPECT_EQ(fixture.files().size(), 1);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return fixture.queue->hasRetryScheduled(); }));
    clock.advance(15s);
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.posted[1].value("state").toString(), QStringLiteral("delivered"));
}

TEST(FeedbackDeliveryTest, NothingIsLostAcrossARestart)
{
    test::LocalFeedbackService service;
    OutboxFixture fixture;
    PostedOutcomes outcomes;
    service.answer(500);
    fixture.queue->enqueue(report(QStringLiteral("kept")), {}, 41);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.posted[0].value("state").toString(), QStringLiteral("queued"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return fixture.settled(); }));
    fixture.queue->io().sync([] {});
    fixture.queue.reset();
    ASSERT_EQ(ZUNOFeedbackQueue::listOutbox(fixture.home.filePath(QStringLiteral("feedback-outbox"))).size(), 1);

    fixture.queue = fixture.make();
    fixture.queue->start(/*watchNetwork=*/false);
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.posted[1].value("state").toString(), QStringLiteral("delivered"));
    EXPECT_EQ(outcomes.posted[1].value("id").toDouble(), 41);
    ASSERT_EQ(service.requests().size(), 2);
    EXPECT_EQ(service.requests()[1].body, service.requests()[0].body);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return fixture.files().isEmpty(); }));
}

TEST(FeedbackDeliveryTest, OfflineReportsWaitForTheNetwork)
{
    test::LocalFeedbackService service(/*setAsEndpoint=*/false);
    // An address elsewhere: only the network watch decides. The service here answers for it
    // once the network is back, through an address on this computer.
    Defaults::shared().setValue(feedbackDelivery::endpointKey, QStringLiteral("https://feedback.invalid"));
    OutboxFixture fixture;
    fixture.queue->setOnline(false);
    PostedOutcomes outcomes;
    QList<ZUNOFeedbackDelivery> firstOutcomes;
    fixture.queue->enqueue(report(QStringLiteral("on the train")),
        [&](const ZUNOFeedbackDelivery &delivery) { firstOutcomes.append(delivery); }, 7);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.posted[0].value("reason").toString(), feedbackDelivery::offlineReason());

    Defaults::shared().setValue(feedbackDelivery::endpointKey, service.address());
    fixture.queue->setOnline(true);
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.posted[1].value("state").toString(), QStringLiteral("delivered"));
    ASSERT_EQ(firstOutcomes.size(), 1) << "the sender hears only the first outcome";
    EXPECT_EQ(firstOutcomes[0].state, State::Queued);
    Defaults::shared().remove(feedbackDelivery::endpointKey);
}

// An address that cannot be used keeps every report: a typo must not delete the user's words.
TEST(FeedbackDeliveryTest, AnUnusableAddressKeepsTheReports)
{
    Defaults::shared().setValue(feedbackDelivery::endpointKey, QStringLiteral("http://feedback.example.org"));
    OutboxFixture fixture;
    PostedOutcomes outcomes;
    fixture.queue->enqueue(report(QStringLiteral("plain http")), {}, 1);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.posted[0].value("state").toString(), QStringLiteral("queued"));
    EXPECT_TRUE(outcomes.posted[0].value("reason").toString().contains(QStringLiteral("not an https address")));
    fixture.queue->flush();
    test::pumpMainQueueUntil([] { return false; }, 50ms);
    EXPECT_EQ(fixture.files().size(), 1);
    EXPECT_EQ(outcomes.posted.size(), 1);
    Defaults::shared().remove(feedbackDelivery::endpointKey);
}

TEST(FeedbackDeliveryTest, AFileThatIsNoReportGoesQuietlyAndOthersStay)
{
    test::LocalFeedbackService service;
    OutboxFixture fixture;
    QDir().mkpath(fixture.queue->folder());
    for (const char *name : { "000000000000001-1-AAAAAAAA.json", "notes.txt" }) {
        QFile file(QDir(fixture.queue->folder()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ truncated");
    }
    PostedOutcomes outcomes;
    fixture.queue->enqueue(report(QStringLiteral("real")), {}, 2);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.states(), QStringList { QStringLiteral("delivered") });
    EXPECT_EQ(outcomes.posted[0].value("id").toDouble(), 2);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return fixture.files().isEmpty(); }));
    EXPECT_TRUE(QFile::exists(QDir(fixture.queue->folder()).filePath(QStringLiteral("notes.txt"))));
    EXPECT_EQ(service.requests().size(), 1);
}

// A redirect would carry the report and its key to an address nobody set.
TEST(FeedbackDeliveryTest, ARedirectIsNotFollowed)
{
    test::LocalFeedbackService elsewhere(/*setAsEndpoint=*/false);
    test::LocalFeedbackService service;
    service.answer({ 307, {}, { { "Location", (elsewhere.address() + QStringLiteral("/report")).toUtf8() } }, false });
    OutboxFixture fixture;
    PostedOutcomes outcomes;
    fixture.queue->enqueue(report(QStringLiteral("private")), {}, 1);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.posted[0].value("state").toString(), QStringLiteral("failed"));
    EXPECT_EQ(outcomes.posted[0].value("reason").toString(), QStringLiteral("the server rejected the report (HTTP 307)"));
    test::pumpMainQueueUntil([] { return false; }, 50ms);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(FeedbackDeliveryTest, TheKeepaliveAsksForHealthNowAndEveryTenMinutes)
{
    ManualClock clock;
    FeedbackTransport transport;
    transport.startKeepalive();
    EXPECT_FALSE(transport.keepaliveStarted()) << "no address: nothing to keep awake";

    test::LocalFeedbackService service;
    service.answer(503);
    transport.startKeepalive();
    transport.startKeepalive();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return service.requests().size() == 1; }));
    test::pumpMainQueueUntil([] { return false; }, 50ms);
    EXPECT_EQ(service.requests().size(), 1) << "one timer, one request";
    EXPECT_EQ(service.requests()[0].method, "GET");
    EXPECT_EQ(service.requests()[0].path, "/health");
    EXPECT_FALSE(service.requests()[0].headers.contains("x-api-key"));
    clock.advance(600s + feedbackDelivery::keepaliveTolerance);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return service.requests().size() == 2; }));
}

} // namespace
} // namespace fq
