/*
 * Checks the film engine's status bridge, its client and the value rules of its protocol, with
 * in-memory fakes in place of the extension, its connection and its shared pixel surface. A fake
 * system feeds scripted identity lists to the client, which launches a fake process and sends its
 * calls over a fake connection. That connection answers at once, reports an error, or queues the
 * call until the test replies to it. The fixture collects log lines, status reports and the
 * published backend under one mutex, and reading the log or the statuses also empties them, so the
 * order of those reads matters.
 */
#include "ofx/FQFilmEngineBridge.h"
#include "ofx/OFXLog.h"
#include "ofx/TWFilmEngineClient.h"
#include "platform/dispatch/Clock.h"

#include <QtCore/QDateTime>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

using namespace fq;
using namespace std::chrono_literals;
using Message = FQFilmEngineMessage;

namespace {

TEST(FilmEngineBridge, StatusLines)
{
    struct Case {
        qint64 status;
        qint64 count;
        std::optional<QString> detail;
        const char *line;
    };
    // Status selects the sentence, and count matters only for status 4: 0 has its own wording, 1
    // is singular, and other values are plural, even -2. A detail shows only for status 3, where
    // an empty string and an absent one give the same line. The unlisted status 9 gives an empty
    // line.
    const Case cases[] = {
        { 0, 0, std::nullopt, "" },
        { 1, 0, std::nullopt, "Film engine: starting…" },
        { 2, 0, std::nullopt, "Film engine: the extension is not registered with the system." },
        { 3, 0, QStringLiteral("interrupted"), "Film engine: not reachable (interrupted)." },
        { 3, 0, QString(), "Film engine: not reachable." },
        { 3, 0, std::nullopt, "Film engine: not reachable." },
        { 4, 1, QStringLiteral("a.b"), "Film engine: running, 1 effect available." },
        { 4, 0, QStringLiteral("a.b"), "Film engine: running, with no effects bundled in this version." },
        { 4, 7, QStringLiteral("a.b"), "Film engine: running, 7 effects available." },
        { 4, -2, std::nullopt, "Film engine: running, -2 effects available." },
        { 9, 3, std::nullopt, "" },
    };
    // The expected lines go through fromUtf8 because the starting line holds a non-ASCII ellipsis.
    // The status is streamed so that a failure names its row.
    for (const Case &c : cases)
        EXPECT_EQ(FQFilmEngineBridge::summaryFor(c.status, c.count, c.detail), QString::fromUtf8(c.line)) << c.status;
}

TEST(FilmEngineBridge, SwitchedOffInThisProgram)
{
    EXPECT_FALSE(FQFilmEngineBridge::extensionEngineBuild());
    // Nothing of this report may be kept: the getters below still answer 0, 0, no detail and an
    // empty summary, although a running engine with 3 effects was just set.
    FQFilmEngineBridge::setStatus(FQFilmEngineStatusRunning, 3, QStringLiteral("a.b"));
    EXPECT_EQ(FQFilmEngineBridge::status(), 0);
    EXPECT_EQ(FQFilmEngineBridge::pluginCount(), 0);
    EXPECT_EQ(FQFilmEngineBridge::statusDetail(), std::nullopt);
    EXPECT_EQ(FQFilmEngineBridge::statusSummary(), QString());
}

// Extension-side stand-ins.

class FakeSurface final : public FilmEngineSurface
{
public:
    // Rows are bytesPerRow apart, which may be more than the 16 bytes per pixel that the floats
    // take up. A client that assumes tightly packed rows would therefore read and write the wrong
    // places.
    FakeSurface(int32_t width, int32_t height, std::size_t bytesPerRow)
        : width(width)
        , height(height)
        , bytesPerRow(bytesPerRow)
        , memory(bytesPerRow * std::size_t(height))
    { }
    // The flag is ignored and nothing is really locked, so this fake never makes a second user
    // wait. Keeping two renders apart is left entirely to the client under test.
    Mapping lock(bool) override { return { memory.data(), bytesPerRow }; }
    void unlock(bool) override { }

    // What the extension does: every value v becomes 1 − v.
    void invert()
    {
        // Steps by the row stride but changes only width * 4 floats, leaving the padding alone.
        // With width 3 and a stride of 96 bytes, 12 floats (48 bytes) change in each row. Running
        // it twice restores values for which 1 − v is exact.
        for (int32_t y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<float *>(memory.data() + std::size_t(y) * bytesPerRow);
            for (int32_t i = 0; i < width * 4; ++i)
                row[i] = 1.0f - row[i];
        }
    }

    const int32_t width;
    const int32_t height;
    const std::size_t bytesPerRow;
    std::vector<std::byte> memory;
};

// Scripted connection whose behaviour is set through two fields: error makes a send fail at once,
// otherwise answer supplies the reply, and an empty answer parks the call in pending. The mutex
// guards the handlers and queues because sends can come from several threads while the test waits
// on changed.
class FakeConnection final : public FilmEngineConnection
{
public:
    using Answer = std::function<std::optional<QVariant>(const FQFilmEngineCall &)>;

    void setRemoteInterface(const FQFilmEngineProtocolInterface &) override { hasInterface = true; }
    void setInvalidationHandler(std::function<void()> handler) override
    {
        const std::lock_guard lock(mutex);
        invalidation = std::move(handler);
        // Keeps a copy of each handler that was set, but not of the clearing calls. A test can
        // thus still fire a handler after the client has removed it, like a loss notice already
        // under way.
        if (invalidation)
            everyHandler.push_back(invalidation);
    }
    void setInterruptionHandler(std::function<void()> handler) override
    {
        const std::lock_guard lock(mutex);
        interruption = std::move(handler);
    }
    void resume() override { resumed = true; }
    // The message is recorded before the outcome is decided, so failed and parked calls count as
    // sent too. The error and answer callbacks run with the mutex held and must not call back into
    // methods that lock it; an immediate reply is delivered only after the lock is released.
    void send(const FQFilmEngineCall &call, std::function<void(const QVariant &)> onReply,
        std::function<void(const QString &)> onError) override
    {
        std::optional<QVariant> reply;
        {
            const std::lock_guard lock(mutex);
            sent.push_back(call.message);
            if (error) {
                onError(*error);
                changed.notify_all();
                return;
            }
            reply = answer ? answer(call) : std::nullopt;
            if (!reply) {
                // Parks the reply callback together with its call, so that the test can answer
                // later from its own thread through takePending.
                pending.push_back({ call, std::move(onReply) });
                changed.notify_all();
                return;
            }
            changed.notify_all();
        }
        onReply(*reply);
    }

    // Waits until `count` messages were sent.
    void waitForSends(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // Gives up after 10 seconds without reporting it, so a test that depends on the number of
        // sends has to compare sendCount itself.
        changed.wait_for(lock, 10s, [&] { return sent.size() >= count; });
    }
    std::size_t sendCount()
    {
        const std::lock_guard lock(mutex);
        return sent.size();
    }
    // Hands over the oldest parked call, waiting for one if need be. The caller then owns the
    // reply callback and decides whether and when to run it.
    std::pair<FQFilmEngineCall, std::function<void(const QVariant &)>> takePending()
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return !pending.empty(); });
        auto first = std::move(pending.front());
        pending.erase(pending.begin());
        return first;
    }

    std::mutex mutex;
    std::condition_variable changed;
    Answer answer;
    std::optional<QString> error;
    std::vector<Message> sent;
    std::vector<std::pair<FQFilmEngineCall, std::function<void(const QVariant &)>>> pending;
    std::function<void()> invalidation;
    std::function<void()> interruption;
    std::vector<std::function<void()>> everyHandler;
    bool hasInterface = false;
    bool resumed = false;
};

class FakeProcess final : public FilmEngineExtensionProcess
{
public:
    // Hands out the same connection object every time, which lets a test script it before the
    // client connects and inspect it afterwards.
    Expected<std::shared_ptr<FilmEngineConnection>, QString> makeConnection() override { return connection; }
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
};

// Stands in for the operating system: it lists extensions, launches them by bundle name and makes
// surfaces. Tests fill failure, lists and processes before calling discoverExtensions.
class FakeSystem final : public FilmEngineExtensionSystem
{
public:
    std::optional<QString> matchIdentities(
        const QString &point, const std::function<void(const QList<FilmEngineExtensionIdentity> &)> &onList) override
    {
        EXPECT_EQ(point, QString::fromLatin1(FQFilmEngineExtensionPointID));
        if (failure)
            return failure;
        // Each inner list becomes one onList call within a single discovery. Two inner lists
        // therefore act as a changed set of extensions, while one list with two names means both
        // are installed together.
        for (const QStringList &list : lists) {
            QList<FilmEngineExtensionIdentity> identities;
            for (const QString &bundle : list)
                identities.append({ bundle });
            onList(identities);
        }
        return std::nullopt;
    }
    Expected<std::shared_ptr<FilmEngineExtensionProcess>, QString> launch(const FilmEngineExtensionIdentity &identity) override
    {
        const auto found = processes.find(identity.bundleIdentifier);
        // A name that is listed but was never passed to add fails here, which is how a test gets
        // an extension that is found but cannot be launched.
        if (found == processes.end())
            return makeUnexpected(QStringLiteral("no such extension"));
        return std::shared_ptr<FilmEngineExtensionProcess>(found->second);
    }
    std::shared_ptr<FilmEngineSurface> makeSurface(int32_t width, int32_t height) override
    {
        // Counts requests for a surface, so a render that reuses the client's existing one leaves
        // the number unchanged.
        ++surfacesMade;
        if (!makeSurfaces)
            return nullptr;
        // A pixel is four floats, 16 bytes. Width 3 with the default padding gives 3 * 16 + 48 =
        // 96 bytes per row; width 4 with padding -16 gives 48, less than the 64 its pixels need.
        lastSurface = std::make_shared<FakeSurface>(width, height, std::size_t(width) * 16 + rowPadding);
        return lastSurface;
    }

    // Registers a launchable extension and returns its connection for scripting. Adding the same
    // name again replaces the earlier process.
    std::shared_ptr<FakeConnection> add(const QString &bundle)
    {
        processes[bundle] = std::make_shared<FakeProcess>();
        return processes[bundle]->connection;
    }

    std::optional<QString> failure;
    QList<QStringList> lists;
    std::map<QString, std::shared_ptr<FakeProcess>> processes;
    bool makeSurfaces = true;
    std::ptrdiff_t rowPadding = 48;
    // Atomic because renders, and with them surface requests, may run on threads other than the
    // test's.
    std::atomic<int> surfacesMade { 0 };
    std::shared_ptr<FakeSurface> lastSurface;
};

struct StatusReport {
    qint64 status;
    qint64 count;
    std::optional<QString> detail;
    bool operator==(const StatusReport &) const = default;
};

// Gives each test a fresh client on a fresh fake system and records what the client reports. The
// callbacks may run on other threads, so the records are reached under m_mutex.
class FilmEngineClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setOFXLogSinkForTesting([this](const QString &line) {
            const std::lock_guard lock(m_mutex);
            m_log.append(line);
        });
        m_client = std::make_shared<TWFilmEngineClient>(m_system,
            TWFilmEngineClient::Reports {
                [this](qint64 status, qint64 count, const std::optional<QString> &detail) {
                    const std::lock_guard lock(m_mutex);
                    m_statuses.append({ status, count, detail });
                },
                [this](std::shared_ptr<FQFilmEngineBackend> backend) {
                    const std::lock_guard lock(m_mutex);
                    m_backend = std::move(backend);
                } });
    }
    // The sink captured this fixture, so it has to be replaced before the fixture goes away; a
    // later log line would otherwise write into a destroyed object.
    void TearDown() override { setOFXLogSinkForTesting({}); }

    QStringList log()
    {
        // Takes the lines and leaves the list empty, so each check sees only what was logged since
        // the last one. Tests also call this, and statuses(), just to discard what discovery
        // produced.
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_log, {});
    }
    QList<StatusReport> statuses()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_statuses, {});
    }
    bool backendIsClient()
    {
        const std::lock_guard lock(m_mutex);
        // Compares addresses, so it holds only while the last backend reported is this very
        // client; a null backend, as after a lost connection, gives false.
        return m_backend.get() == m_client.get();
    }

    // An extension that lists plug-ins and inverts the pixels it renders.
    static FakeConnection::Answer working(QVariantList plugins)
    {
        // The plug-in list is captured by value, since the lambda outlives this call as the
        // connection's answer.
        return [plugins](const FQFilmEngineCall &call) -> std::optional<QVariant> {
            switch (call.message) {
            case Message::RenderablePlugins:
                return QVariant(plugins);
            case Message::ScanAndDescribe:
                return QVariant(QStringLiteral("report"));
            case Message::RenderPlugin:
                // The cast holds because FakeSystem hands out no other kind of surface. The null
                // reply that follows means success, whereas a text reply is taken as the error
                // message.
                std::static_pointer_cast<FakeSurface>(call.surface)->invert();
                return QVariant();
            case Message::SetParam:
                return QVariant(QStringLiteral("unknown parameter 'x'"));
            default:
                return QVariant();
            }
        };
    }

    std::shared_ptr<FakeSystem> m_system = std::make_shared<FakeSystem>();
    std::shared_ptr<TWFilmEngineClient> m_client;
    std::mutex m_mutex;
    QStringList m_log;
    QList<StatusReport> m_statuses;
    std::shared_ptr<FQFilmEngineBackend> m_backend;
};

const QString kPrefix = QStringLiteral("[FilmEngine] ");
const QVariantMap kPluginX { { QStringLiteral("identifier"), QStringLiteral("x") }, { QStringLiteral("label"), QStringLiteral("X") } };

TEST_F(FilmEngineClient, ThisComputerRegistersNoExtension)
{
    // Builds a second client on the real platform system; the fixture's own client stays idle. Log
    // lines still arrive in the fixture, because SetUp installed the sink for the log as a whole.
    const auto client = std::make_shared<TWFilmEngineClient>(FilmEngineExtensionSystem::platform(),
        TWFilmEngineClient::Reports { [this](qint64 status, qint64 count, const std::optional<QString> &detail) {
                                         m_statuses.append({ status, count, detail });
                                     },
            [](std::shared_ptr<FQFilmEngineBackend>) { } });
    client->discoverExtensions();
    EXPECT_EQ(statuses(), (QList<StatusReport> { { 2, 0, std::nullopt } }));
    EXPECT_EQ(log(), QStringList { kPrefix + QStringLiteral("no film engine extension registered for com.qenta.k2vq9p.vorlaine.filmengine") });

    // Without a connection every operation answers its failure at once, silently.
    std::vector<float> pixels(4 * 2 * 2, 0.25f);
    EXPECT_EQ(client->scanAndDescribe(), QStringLiteral("Film engine not reachable"));
    EXPECT_TRUE(client->renderablePlugins().isEmpty());
    EXPECT_TRUE(client->discoveredIdentifiers().isEmpty());
    EXPECT_FALSE(client->hasLiveInstanceForPlugin(QStringLiteral("x")));
    EXPECT_EQ(client->setParam(QStringLiteral("a"), { 1 }, QStringLiteral("x")), QStringLiteral("Film engine not reachable"));
    // The expected text blames the frame and not the connection: on this system a render already
    // fails when it asks for its surface.
    EXPECT_EQ(client->renderPlugin(QStringLiteral("x"), pixels.data(), 2, 2, std::nullopt),
        QStringLiteral("film engine: could not allocate a 2×2 frame"));
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(FilmEngineClient, ConnectsToTheFirstOfTwoExtensions)
{
    // The second entry has no identifier. It still counts in the status, which reports 2 effects,
    // but discoveredIdentifiers leaves it out and returns only x.
    m_system->add(QStringLiteral("a.first"))->answer = working({ kPluginX, QVariantMap { { QStringLiteral("label"), QStringLiteral("No id") } } });
    m_system->add(QStringLiteral("b.second"));
    m_system->lists = { { QStringLiteral("a.first"), QStringLiteral("b.second") } };
    m_client->discoverExtensions();
    EXPECT_EQ(log(), QStringList({ kPrefix + QStringLiteral("2 film engines installed, using the first"),
                         kPrefix + QStringLiteral("connected: a.first") }));
    EXPECT_EQ(statuses(), (QList<StatusReport> { { 4, 2, QStringLiteral("a.first") } }));
    EXPECT_TRUE(backendIsClient());
    EXPECT_TRUE(m_system->processes[QStringLiteral("a.first")]->connection->resumed);
    EXPECT_EQ(m_client->discoveredIdentifiers(), QStringList { QStringLiteral("x") });
    EXPECT_EQ(m_client->scanAndDescribe(), QStringLiteral("report"));
    EXPECT_EQ(m_client->setParam(QStringLiteral("x"), { 1 }, QStringLiteral("x")), QStringLiteral("unknown parameter 'x'"));
    // The scripted answer for this message is a null value, which the client turns into no error.
    EXPECT_EQ(m_client->beginLiveInstanceForPlugin(QStringLiteral("x"), std::nullopt), std::nullopt);
}

TEST_F(FilmEngineClient, FailuresOfDiscoveryAndConnection)
{
    // Three failures follow in the order of connecting: the listing, the launch, then the first
    // call. All report status 3, and the detail tells them apart.
    m_system->failure = QStringLiteral("denied");
    m_client->discoverExtensions();
    EXPECT_EQ(statuses(), (QList<StatusReport> { { 3, 0, QStringLiteral("denied") } }));
    EXPECT_EQ(log(), QStringList { kPrefix + QStringLiteral("discovery failed: denied") });

    m_system->failure.reset();
    m_system->lists = { { QStringLiteral("gone") } };
    m_client->discoverExtensions();
    EXPECT_EQ(statuses(), (QList<StatusReport> { { 3, 0, QStringLiteral("no such extension") } }));
    EXPECT_EQ(log(), QStringList { kPrefix + QStringLiteral("connect failed: no such extension") });
    EXPECT_FALSE(m_client->isConnected());

    // A call that fails on the connection answers its failure value.
    const auto connection = m_system->add(QStringLiteral("a.first"));
    // With error set, the plug-in query fails at once instead of running into its time limit.
    connection->error = QStringLiteral("broken pipe");
    m_system->lists = { { QStringLiteral("a.first") } };
    std::thread discovery([this] { m_client->discoverExtensions(); });
    // Joining first ensures that discovery has finished and its reports are in place before they
    // are checked.
    discovery.join();
    EXPECT_EQ(statuses(), (QList<StatusReport> { { 3, 0, QStringLiteral("no answer from the extension") } }));
    EXPECT_TRUE(log().contains(kPrefix + QStringLiteral("call failed: broken pipe")));
    EXPECT_TRUE(m_client->isConnected()) << "a silent extension keeps its connection";
}

TEST_F(FilmEngineClient, ExtensionWithoutPluginsThatAnswers)
{
    // An empty list is still an answer, so the status is 4 with 0 effects. The silent extension in
    // the test above gets status 3 instead.
    m_system->add(QStringLiteral("a.first"))->answer = working({});
    m_system->lists = { { QStringLiteral("a.first") } };
    m_client->discoverExtensions();
    EXPECT_EQ(statuses(), (QList<StatusReport> { { 4, 0, QStringLiteral("a.first") } }));
}

TEST_F(FilmEngineClient, InterruptionDropsTheConnection)
{
    const auto connection = m_system->add(QStringLiteral("a.first"));
    connection->answer = working({ kPluginX });
    m_system->lists = { { QStringLiteral("a.first") } };
    m_client->discoverExtensions();
    statuses();
    log();
    // Runs the handler without holding the connection's mutex. The client responds by removing its
    // handlers, and those setters take the same mutex, which cannot be locked twice by one thread.
    connection->interruption();
    EXPECT_EQ(log(), QStringList { kPrefix + QStringLiteral("connection interrupted") });
    EXPECT_EQ(statuses(), (QList<StatusReport> { { 3, 0, QStringLiteral("interrupted") } }));
    EXPECT_FALSE(backendIsClient());
    EXPECT_FALSE(m_client->isConnected());
    EXPECT_FALSE(connection->invalidation) << "its handlers are removed";
}

// The loss of a replaced connection must not tear down the one that replaced it.
TEST_F(FilmEngineClient, AReplacedConnectionsLossIsIgnored)
{
    const auto first = m_system->add(QStringLiteral("a.first"));
    const auto second = m_system->add(QStringLiteral("b.second"));
    first->answer = working({ kPluginX });
    second->answer = working({ kPluginX });
    // Two separate lists make one discovery connect twice, first to a.first and then to b.second,
    // which replaces it.
    m_system->lists = { { QStringLiteral("a.first") }, { QStringLiteral("b.second") } };
    m_client->discoverExtensions();
    // Discards the reports of both connections, so that the empty check further down covers only
    // the late loss.
    statuses();
    EXPECT_FALSE(first->invalidation) << "the replaced connection's handlers are removed";
    // The size is 1 because the handler was set once and its removal is not recorded. The stored
    // copy is what can still be fired.
    ASSERT_EQ(first->everyHandler.size(), 1u);
    first->everyHandler.front()(); // a loss already on its way
    EXPECT_TRUE(m_client->isConnected());
    EXPECT_TRUE(statuses().isEmpty());
    EXPECT_EQ(m_client->scanAndDescribe(), QStringLiteral("report"));
}

TEST_F(FilmEngineClient, RendersThroughTheSharedSurface)
{
    const auto connection = m_system->add(QStringLiteral("a.first"));
    connection->answer = working({ kPluginX });
    m_system->lists = { { QStringLiteral("a.first") } };
    m_client->discoverExtensions();

    // A 3×2 frame of 24 floats with values i / 32. These and 1 − i / 32 are exact in binary (23/32
    // becomes 9/32), so the results can be compared for equality and a second inversion gives back
    // the input.
    std::vector<float> pixels(3 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = float(i) / 32;
    const std::vector<float> input = pixels;
    // The caller's rows are 48 bytes and the surface's are 96, so this passes only if the client
    // copies row by row in both directions.
    ASSERT_EQ(m_client->renderPlugin(QStringLiteral("x"), pixels.data(), 3, 2, QVariantMap {}), std::nullopt);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(pixels[i], 1.0f - input[i]) << i;
    ASSERT_EQ(m_client->renderPlugin(QStringLiteral("x"), pixels.data(), 3, 2, std::nullopt), std::nullopt);
    EXPECT_EQ(pixels, input);
    EXPECT_EQ(m_system->surfacesMade.load(), 1) << "renders of one size share one surface";
    std::vector<float> other(2 * 2 * 4);
    // The client keeps just the latest size: 2×2 makes the second surface, and going back to 3×2
    // makes the third.
    m_client->renderPlugin(QStringLiteral("x"), other.data(), 2, 2, std::nullopt);
    m_client->renderPlugin(QStringLiteral("x"), pixels.data(), 3, 2, std::nullopt);
    EXPECT_EQ(m_system->surfacesMade.load(), 3) << "alternating sizes make a surface each time";

    connection->answer = [](const FQFilmEngineCall &) -> std::optional<QVariant> { return QVariant(QStringLiteral("Render failed (stat 1)")); };
    std::vector<float> kept = pixels;
    EXPECT_EQ(m_client->renderPlugin(QStringLiteral("x"), pixels.data(), 3, 2, std::nullopt), QStringLiteral("Render failed (stat 1)"));
    // A failed render must leave the caller's pixels as they were, not fill them with whatever the
    // surface holds.
    EXPECT_EQ(pixels, kept);

    // A zero width is refused before a surface is requested, so the count below stays at 3.
    EXPECT_EQ(m_client->renderPlugin(QStringLiteral("x"), pixels.data(), 0, 2, std::nullopt), QStringLiteral("invalid arguments"));
    EXPECT_EQ(m_system->surfacesMade.load(), 3);
    // Takes effect only on a newly made surface, hence the switch to 4×4: its rows would be 48
    // bytes where 64 are needed, and the client has to refuse it.
    m_system->rowPadding = -16;
    EXPECT_EQ(m_client->renderPlugin(QStringLiteral("x"), pixels.data(), 4, 4, std::nullopt),
        QStringLiteral("film engine: frame buffer is not mappable"));
}

// Two renders of one size share the surface: the second waits until the first has its pixels back.
TEST_F(FilmEngineClient, ConcurrentRendersOfOneSizeKeepTheirOwnPixels)
{
    const auto connection = m_system->add(QStringLiteral("a.first"));
    connection->answer = [](const FQFilmEngineCall &call) -> std::optional<QVariant> {
        if (call.message == Message::RenderablePlugins)
            return QVariant(QVariantList { kPluginX });
        return std::nullopt; // renders are answered by the test
    };
    m_system->lists = { { QStringLiteral("a.first") } };
    m_client->discoverExtensions();
    // Discovery has already sent messages, so the checks below count from here.
    const std::size_t sendsBefore = connection->sendCount();

    std::vector<float> first(4 * 4 * 4, 0.25f), second(4 * 4 * 4, 0.75f);
    // Success is an empty optional, so the results start as a text; otherwise a render that never
    // stored its result would look successful.
    std::optional<QString> firstResult = QStringLiteral("unset"), secondResult = QStringLiteral("unset");
    std::thread one([&] { firstResult = m_client->renderPlugin(QStringLiteral("x"), first.data(), 4, 4, std::nullopt); });
    // The second render may start only once the first has sent its call and so occupies the
    // surface. Starting both together would leave their order open.
    connection->waitForSends(sendsBefore + 1);
    std::thread two([&] { secondResult = m_client->renderPlugin(QStringLiteral("x"), second.data(), 4, 4, std::nullopt); });
    // Not a timing rule: the second render gets a moment to go wrong if nothing stops it.
    std::this_thread::sleep_for(50ms);
    // Still one send: the second render has not reached the connection while the first awaits its
    // reply. Without that wait it could overwrite the first frame in the shared surface.
    EXPECT_EQ(connection->sendCount(), sendsBefore + 1);

    // The second call is sent only after the first reply frees the surface, so takePending waits
    // for it in the second round. Each frame is inverted before its reply, because the client
    // copies the pixels back once the reply arrives.
    for (int i = 0; i < 2; ++i) {
        auto [call, reply] = connection->takePending();
        std::static_pointer_cast<FakeSurface>(call.surface)->invert();
        reply(QVariant());
    }
    one.join();
    two.join();
    EXPECT_EQ(firstResult, std::nullopt);
    EXPECT_EQ(secondResult, std::nullopt);
    // Each caller gets its own frame inverted, 0.25 to 0.75 and 0.75 to 0.25. Swapped or doubly
    // inverted frames would show up here.
    EXPECT_EQ(first, std::vector<float>(4 * 4 * 4, 0.75f));
    EXPECT_EQ(second, std::vector<float>(4 * 4 * 4, 0.25f));
}

TEST_F(FilmEngineClient, CallsGiveUpAtTheirTimeLimits)
{
    const auto connection = m_system->add(QStringLiteral("a.first"));
    connection->answer = [](const FQFilmEngineCall &call) -> std::optional<QVariant> {
        if (call.message == Message::RenderablePlugins)
            return QVariant(QVariantList { kPluginX });
        return std::nullopt; // never answered
    };
    m_system->lists = { { QStringLiteral("a.first") } };
    m_client->discoverExtensions();
    log();

    ManualClock clock;
    // Advances the clock in half-second steps until the call returns; answers the time it took.
    const auto timeToGiveUp = [&](Clock::Duration limit, const std::function<void()> &operation) {
        std::atomic<bool> done { false };
        const std::size_t sends = connection->sendCount();
        std::thread caller([&] {
            operation();
            done = true;
        });
        // Ensures that the call is really under way before the clock moves; time advanced earlier
        // would not count towards its wait.
        connection->waitForSends(sends + 1);
        // The caller starts its wait right after sending; give it that moment before time moves.
        std::this_thread::sleep_for(20ms);
        Clock::Duration waited {};
        // The bound ends the stepping if the call never gives up: 26 seconds of clock time for an
        // 8-second limit, 250 for 120 seconds.
        while (!done.load() && waited < 2 * limit + 10s) {
            clock.advance(500ms);
            waited += 500ms;
            // Past the limit the caller needs a moment of real time to notice.
            for (int i = 0; waited >= limit && i < 200 && !done.load(); ++i)
                std::this_thread::sleep_for(1ms);
        }
        caller.join();
        return waited;
    };
    std::optional<QString> pressed, set;
    const Clock::Duration pressTime
        = timeToGiveUp(120s, [&] { pressed = m_client->pressButton(QStringLiteral("b"), QStringLiteral("x")); });
    const Clock::Duration setTime
        = timeToGiveUp(8s, [&] { set = m_client->setParam(QStringLiteral("a"), { 1 }, QStringLiteral("x")); });
    EXPECT_EQ(pressed, QStringLiteral("Film engine not reachable"));
    EXPECT_EQ(set, QStringLiteral("Film engine not reachable"));
    // Lower bounds rather than exact values, since a caller that is slow to wake can cost extra
    // half-second steps.
    EXPECT_GE(pressTime, 120s);
    EXPECT_GE(setTime, 8s);
    // Shows that setting a parameter has its own, shorter limit and does not share that of a
    // button press.
    EXPECT_LT(setTime, 120s);
    EXPECT_EQ(log(), QStringList({ kPrefix + QStringLiteral("call timed out after 120.0s"),
                         kPrefix + QStringLiteral("call timed out after 8.0s") }));

    // A reply that comes after the caller gave up changes nothing.
    auto [call, reply] = connection->takePending();
    // The oldest parked call is the button press, whose caller has long returned. Its reply
    // callback must therefore not depend on anything that lived on that caller's stack.
    reply(QVariant(QStringLiteral("late")));
}

TEST(FilmEngineProtocol, CollectionsHoldOnlyMapsListsTextsAndNumbers)
{
    const FQFilmEngineProtocolInterface interface = FQFilmEngineMakeProtocolInterface();
    const QVariantMap plain { { QStringLiteral("a"), QVariantList { 1, 2.5, QStringLiteral("t"), QVariantMap { { QStringLiteral("b"), true } } } } };
    // The date sits in a list inside a map, so it is caught only if the check descends through
    // nested collections.
    const QVariantMap withDate { { QStringLiteral("a"), QVariantList { QDateTime::currentDateTimeUtc() } } };
    EXPECT_TRUE(interface.accepts(Message::BeginLiveInstance, 1, plain));
    // A null value passes as well, which matches starting a live instance without any parameters.
    EXPECT_TRUE(interface.accepts(Message::BeginLiveInstance, 1, QVariant()));
    EXPECT_FALSE(interface.accepts(Message::SyncLiveInstance, 1, withDate));
    EXPECT_FALSE(interface.accepts(Message::SetParam, 1, QVariantList { QByteArray("raw") }));
    EXPECT_FALSE(interface.accepts(Message::RenderablePlugins, -1, QVariantList { withDate }));
    // Raw bytes are refused inside the SetParam list above but accepted here, so the restriction
    // depends on the message and position being checked.
    EXPECT_TRUE(interface.accepts(Message::ScanAndDescribe, -1, QByteArray("anything")));
}

} // namespace
