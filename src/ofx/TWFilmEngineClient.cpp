// The film-engine client; see TWFilmEngineClient.h.
#include "ofx/TWFilmEngineClient.h"

#include "ofx/OFXLog.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <chrono>
#include <cstring>

namespace fq {

namespace {

using namespace std::chrono_literals;
using Message = FQFilmEngineMessage;

// Limit for calls that should be answered quickly. The calling thread is blocked for up to this
// long.
constexpr Clock::Duration kCallLimit = 8s;
// Used for button presses and renders, which can take the engine much longer.
constexpr Clock::Duration kLongCallLimit = 120s;
// The caller's float buffer is walked with this size, so it must hold four floats per pixel. A row
// of 1920 pixels is 30720 bytes.
constexpr std::size_t kEngineBytesPerPixel = 16;

const QString kNotReachable = QStringLiteral("Film engine not reachable");

void clientLog(const QString &text)
{
    ofxProgramLog(QStringLiteral("[FilmEngine] ") + text);
}

// Absent parameters travel as a null value, which keeps them distinct from a map that is present
// but empty.
QVariant optionalMap(const std::optional<QVariantMap> &params)
{
    return params ? QVariant(*params) : QVariant();
}

// No reply and an empty list both give an empty result; connectToExtension therefore asks a second
// question when it gets nothing.
QList<QVariantMap> maps(const std::optional<QVariant> &reply)
{
    QList<QVariantMap> list;
    if (reply) {
        for (const QVariant &entry : reply->toList())
            list.append(entry.toMap());
    }
    return list;
}

// One call's meeting point between the caller and the reply or error handler.
struct CallSlot {
    DispatchSemaphore semaphore;
    std::mutex mutex;
    // Set only by the reply handler. An error wakes the caller too but leaves this false, which is
    // how call tells the two apart.
    bool done = false;
    QVariant reply;
};

} // namespace

// The one instance for the program, created on first use; C++ makes that initialisation
// thread-safe. It has to live in a shared_ptr because connectToExtension uses weak_from_this and
// shared_from_this.
std::shared_ptr<TWFilmEngineClient> TWFilmEngineClient::shared()
{
    static const std::shared_ptr<TWFilmEngineClient> client = std::make_shared<TWFilmEngineClient>(
        FilmEngineExtensionSystem::platform(), Reports { &FQFilmEngineBridge::setStatus, &FQFilmEngineBridge::setBackend });
    return client;
}

// Runs on a background queue because discovery waits for the extension's answers and would block
// the calling thread for seconds if the engine is silent.
void TWFilmEngineClient::startDiscovery()
{
    DispatchQueue::global(QoS::Utility).async([] { shared()->discoverExtensions(); });
}

TWFilmEngineClient::TWFilmEngineClient(std::shared_ptr<FilmEngineExtensionSystem> system, Reports reports)
    : m_system(std::move(system))
    , m_reports(std::move(reports))
{ }

TWFilmEngineClient::~TWFilmEngineClient() = default;

bool TWFilmEngineClient::isConnected() const
{
    const std::lock_guard lock(m_lock);
    return m_connection != nullptr;
}

// Takes the first registered identity and connects to it. With none registered, the backend is
// withdrawn and any earlier connection dropped. If the lookup itself fails, only the status
// changes.
void TWFilmEngineClient::discoverExtensions()
{
    const QString point = QString::fromLatin1(FQFilmEngineExtensionPointID);
    // The callback holds point by reference, so matchIdentities has to run it before it returns.
    const std::optional<QString> failure = m_system->matchIdentities(point, [this, &point](const auto &identities) {
        if (identities.isEmpty()) {
            clientLog(QStringLiteral("no film engine extension registered for ") + point);
            m_reports.setBackend(nullptr);
            tearDownConnection();
            m_reports.setStatus(FQFilmEngineStatusNotRegistered, 0, std::nullopt);
            return;
        }
        if (identities.size() >= 2)
            clientLog(QString::number(identities.size()) + QStringLiteral(" film engines installed, using the first"));
        connectToExtension(identities.first());
    });
    if (failure) {
        clientLog(QStringLiteral("discovery failed: ") + *failure);
        m_reports.setStatus(FQFilmEngineStatusNotReachable, 0, *failure);
    }
}

// Shared end of both ways a connection can fail to come up. It also drops a connection left from
// an earlier discovery, so the reported state and the held state agree.
void TWFilmEngineClient::connectFailed(const QString &description)
{
    clientLog(QStringLiteral("connect failed: ") + description);
    m_reports.setBackend(nullptr);
    tearDownConnection();
    m_reports.setStatus(FQFilmEngineStatusNotReachable, 0, description);
}

// Launches the process, opens and configures the connection, publishes it, then asks for the
// plug-in list to decide the status. The questions at the end go through call, which reads
// m_connection, so they can work only after the connection is stored.
void TWFilmEngineClient::connectToExtension(const FilmEngineExtensionIdentity &identity)
{
    auto process = m_system->launch(identity);
    if (!process) {
        connectFailed(process.error());
        return;
    }
    auto made = process.value()->makeConnection();
    if (!made) {
        connectFailed(made.error());
        return;
    }
    const std::shared_ptr<FilmEngineConnection> connection = made.value();
    connection->setRemoteInterface(FQFilmEngineMakeProtocolInterface());
    const std::weak_ptr<TWFilmEngineClient> weak = weak_from_this();
    // Used only for comparison in connectionLost. Capturing the shared pointer would make the
    // connection own itself through its handler.
    const FilmEngineConnection *raw = connection.get();
    // The client owns the connection and the connection owns this handler; a weak pointer avoids a
    // cycle that would keep both alive.
    connection->setInvalidationHandler([weak, raw] {
        if (const auto client = weak.lock())
            client->connectionLost(raw, QStringLiteral("invalidated"));
    });
    connection->setInterruptionHandler([weak, raw] {
        if (const auto client = weak.lock())
            client->connectionLost(raw, QStringLiteral("interrupted"));
    });
    connection->resume();
    {
        const std::lock_guard lock(m_lock);
        // The connection being replaced must not report its own loss against the new one.
        if (m_connection) {
            m_connection->setInvalidationHandler({});
            m_connection->setInterruptionHandler({});
        }
        m_connection = connection;
        // The process is kept beside the connection, and both are given up together in
        // tearDownConnection.
        m_extensionProcess = process.value();
    }
    m_reports.setBackend(shared_from_this());
    clientLog(QStringLiteral("connected: ") + identity.bundleIdentifier);

    // An empty list here may also mean a timeout. The scan below can then take its own 8 seconds,
    // so an engine that never answers holds this method for about 16.
    const QList<QVariantMap> plugins = renderablePlugins();
    if (!plugins.isEmpty()) {
        m_reports.setStatus(FQFilmEngineStatusRunning, plugins.size(), identity.bundleIdentifier);
        return;
    }
    // An extension that lists no plug-ins may still be alive: any answer to a scan counts.
    if (call({ Message::ScanAndDescribe, {}, nullptr }, kCallLimit))
        m_reports.setStatus(FQFilmEngineStatusRunning, 0, identity.bundleIdentifier);
    else
        m_reports.setStatus(FQFilmEngineStatusNotReachable, 0, QStringLiteral("no answer from the extension"));
}

// Called from the connection's handlers. A report from a connection that is no longer the current
// one is ignored, so it cannot pull down its successor.
void TWFilmEngineClient::connectionLost(const FilmEngineConnection *connection, const QString &word)
{
    {
        const std::lock_guard lock(m_lock);
        if (m_connection.get() != connection)
            return;
    }
    clientLog(QStringLiteral("connection ") + word);
    tearDownConnection();
    m_reports.setBackend(nullptr);
    m_reports.setStatus(FQFilmEngineStatusNotReachable, 0, word);
}

// Takes the lock itself, so no caller may hold it. The handlers are cleared first, so that letting
// the connection go is not reported as a loss. Cached surfaces go too.
void TWFilmEngineClient::tearDownConnection()
{
    // These locals are declared before the lock guard on purpose: C++ destroys locals in reverse
    // order, so the guard goes first.
    std::shared_ptr<FilmEngineConnection> connection;
    std::shared_ptr<FilmEngineExtensionProcess> process;
    std::map<QString, std::shared_ptr<FilmEngineSurface>> surfaces;
    const std::lock_guard lock(m_lock);
    if (m_connection) {
        m_connection->setInvalidationHandler({});
        m_connection->setInterruptionHandler({});
    }
    // Released, not invalidated; the objects are destroyed after the lock is let go.
    connection = std::exchange(m_connection, nullptr);
    process = std::exchange(m_extensionProcess, nullptr);
    surfaces = std::exchange(m_surfaceCache, {});
}

// Turns an asynchronous message into a blocking call. An empty result means no connection, an
// error or a timeout; a reply that is itself null comes back as a present but null value, and
// textCall depends on that difference.
std::optional<QVariant> TWFilmEngineClient::call(const FQFilmEngineCall &request, Clock::Duration limit)
{
    std::shared_ptr<FilmEngineConnection> connection;
    {
        const std::lock_guard lock(m_lock);
        // The copy keeps the connection alive during the wait, and the lock is released before
        // sending, so a long render does not hold up teardown or other calls.
        connection = m_connection;
    }
    if (!connection)
        return std::nullopt;
    // Each call has its own slot: a reply that comes after the caller gave up fills an abandoned one.
    const auto slot = std::make_shared<CallSlot>();
    connection->send(
        request,
        [slot](const QVariant &reply) {
            const std::lock_guard lock(slot->mutex);
            slot->reply = reply;
            slot->done = true;
            slot->semaphore.signal();
        },
        [slot](const QString &error) {
            clientLog(QStringLiteral("call failed: ") + error);
            // Signalling here ends the wait at once; without it a failed call would block for its
            // full limit.
            slot->semaphore.signal();
        });
    // With the short limit the log line reads "call timed out after 8.0s".
    if (!slot->semaphore.wait(limit)) {
        const double seconds = std::chrono::duration<double>(limit).count();
        clientLog(QStringLiteral("call timed out after %1s").arg(QString::number(seconds, 'f', 1)));
        return std::nullopt;
    }
    const std::lock_guard lock(slot->mutex);
    return slot->done ? std::optional(slot->reply) : std::nullopt;
}

// The result is an error text, so an empty optional means success: the engine answers null when
// all went well. An unreachable engine is reported as text too, never as success.
std::optional<QString> TWFilmEngineClient::textCall(const FQFilmEngineCall &request, Clock::Duration limit)
{
    const std::optional<QVariant> reply = call(request, limit);
    if (!reply)
        return kNotReachable;
    if (reply->isNull())
        return std::nullopt;
    return reply->toString();
}

QString TWFilmEngineClient::scanAndDescribe()
{
    const std::optional<QVariant> reply = call({ Message::ScanAndDescribe, {}, nullptr }, kCallLimit);
    return reply ? reply->toString() : kNotReachable;
}

// Entries without an identifier are skipped, so the result can be shorter than the plug-in list.
QStringList TWFilmEngineClient::discoveredIdentifiers()
{
    QStringList identifiers;
    for (const QVariantMap &entry : renderablePlugins()) {
        if (entry.contains(QStringLiteral("identifier")))
            identifiers.append(entry.value(QStringLiteral("identifier")).toString());
    }
    return identifiers;
}

QList<QVariantMap> TWFilmEngineClient::renderablePlugins()
{
    return maps(call({ Message::RenderablePlugins, {}, nullptr }, kCallLimit));
}

QList<QVariantMap> TWFilmEngineClient::parametersForPlugin(const QString &identifier)
{
    return maps(call({ Message::ParametersForPlugin, { identifier }, nullptr }, kCallLimit));
}

std::optional<QString> TWFilmEngineClient::beginLiveInstanceForPlugin(
    const QString &identifier, const std::optional<QVariantMap> &params)
{
    return textCall({ Message::BeginLiveInstance, { identifier, optionalMap(params) }, nullptr }, kCallLimit);
}

std::optional<QString> TWFilmEngineClient::syncLiveInstanceForPlugin(
    const QString &identifier, const std::optional<QVariantMap> &params)
{
    return textCall({ Message::SyncLiveInstance, { identifier, optionalMap(params) }, nullptr }, kCallLimit);
}

// Waits for the answer although it is not used, so on success the engine has dealt with the
// request before this returns.
void TWFilmEngineClient::destroyLiveInstance(const QString &identifier)
{
    call({ Message::DestroyLiveInstance, { identifier }, nullptr }, kCallLimit);
}

// False also covers an engine that does not answer, so it does not prove that the instance is
// gone.
bool TWFilmEngineClient::hasLiveInstanceForPlugin(const QString &identifier)
{
    const std::optional<QVariant> reply = call({ Message::HasLiveInstance, { identifier }, nullptr }, kCallLimit);
    return reply && reply->toBool();
}

// The values travel as one list argument between the name and the identifier, whatever their
// number.
std::optional<QString> TWFilmEngineClient::setParam(const QString &name, const QVariantList &values, const QString &identifier)
{
    return textCall({ Message::SetParam, { name, QVariant(values), identifier }, nullptr }, kCallLimit);
}

std::optional<QString> TWFilmEngineClient::pressButton(const QString &name, const QString &identifier)
{
    return textCall({ Message::PressButton, { name, identifier }, nullptr }, kLongCallLimit);
}

void TWFilmEngineClient::purgeCaches(bool dropRenderInstances)
{
    call({ Message::PurgeCaches, { dropRenderInstances }, nullptr }, kCallLimit);
}

// Holds surfaces of one size at a time, under a key such as "1920x1080". A request for another
// size replaces the whole cache, so alternating between two sizes allocates each time.
std::shared_ptr<FilmEngineSurface> TWFilmEngineClient::surfaceForSize(int32_t width, int32_t height)
{
    const QString key = QString::number(width) + u'x' + QString::number(height);
    {
        const std::lock_guard lock(m_lock);
        if (const auto found = m_surfaceCache.find(key); found != m_surfaceCache.end())
            return found->second;
    }
    std::shared_ptr<FilmEngineSurface> surface = m_system->makeSurface(width, height);
    if (!surface)
        return nullptr;
    // Declared before the lock, so after the swap the old surfaces are released once the lock is
    // free. Allocation also happens outside the lock.
    std::map<QString, std::shared_ptr<FilmEngineSurface>> previous { { key, surface } };
    const std::lock_guard lock(m_lock);
    std::swap(previous, m_surfaceCache);
    return surface;
}

// Copies the pixels into a shared surface, has the engine render into it, and copies the result
// back over the caller's buffer. An empty result means success; on any error the caller's pixels
// are left as they were.
std::optional<QString> TWFilmEngineClient::renderPlugin(const QString &identifier, float *rgba, int32_t width,
    int32_t height, const std::optional<QVariantMap> &params)
{
    if (width < 1 || height < 1 || !rgba)
        return QStringLiteral("invalid arguments");
    // Two renders of one size would otherwise write over each other's pixels in the shared surface.
    const std::lock_guard renderLock(m_renderLock);
    const std::shared_ptr<FilmEngineSurface> surface = surfaceForSize(width, height);
    if (!surface)
        return QStringLiteral("film engine: could not allocate a %1×%2 frame").arg(width).arg(height);
    const std::size_t rowLength = std::size_t(width) * kEngineBytesPerPixel;
    auto *pixels = reinterpret_cast<std::byte *>(rgba);

    const FilmEngineSurface::Mapping input = surface->lock(/*readOnly=*/false);
    if (!input.baseAddress || input.bytesPerRow < rowLength) {
        surface->unlock(false);
        return QStringLiteral("film engine: frame buffer is not mappable");
    }
    // Rows are copied one by one because the surface may pad its rows: bytesPerRow can be larger
    // than rowLength, while the caller's rows are packed tightly.
    for (std::size_t row = 0; row < std::size_t(height); ++row)
        std::memcpy(input.baseAddress + row * input.bytesPerRow, pixels + row * rowLength, rowLength);
    // Our mapping is released before the call, so the engine can work on the surface while we
    // wait.
    surface->unlock(false);

    const std::optional<QVariant> reply
        = call({ Message::RenderPlugin, { identifier, optionalMap(params) }, surface }, kLongCallLimit);
    if (!reply)
        return kNotReachable;
    // A reply that is not null is the engine's error text; the surface is then not read back.
    if (!reply->isNull())
        return reply->toString();

    // The result is read from the same surface that carried the input. It is mapped again because
    // the earlier address is no longer valid after the unlock.
    const FilmEngineSurface::Mapping output = surface->lock(/*readOnly=*/true);
    if (!output.baseAddress || output.bytesPerRow < rowLength) {
        surface->unlock(true);
        return QStringLiteral("film engine: rendered frame is not mappable");
    }
    for (std::size_t row = 0; row < std::size_t(height); ++row)
        std::memcpy(pixels + row * rowLength, output.baseAddress + row * output.bytesPerRow, rowLength);
    surface->unlock(true);
    return std::nullopt;
}

} // namespace fq
