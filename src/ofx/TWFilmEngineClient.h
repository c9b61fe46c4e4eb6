// The program's side of the film-engine extension: finds the installed extensions, launches the
// first, holds one connection to it and offers the OpenFX host's operations by sending each as one
// message and waiting for its reply with a time limit (8 s; 120 s for push buttons and renders).
// Pixels travel through a shared surface, not inside messages. Every change of state is reported
// to FQFilmEngineBridge, and while connected the client is the bridge's backend.
//
// The launch work starts it only when FQFilmEngineBridge::extensionEngineBuild() answers true: it
// reports "starting" and calls startDiscovery(). This program is built with the switch off, so the
// client never starts here.
//
// Any thread: every operation blocks its caller until the reply, a connection error or the time
// limit. One lock guards the connection, the process and the surface cache, held only to read or
// replace them; renders run one at a time, since they share one surface per frame size.
#pragma once

#include "ofx/FQFilmEngineBridge.h"
#include "ofx/FilmEngineExtension.h"

#include "platform/dispatch/Clock.h"

#include <map>
#include <memory>
#include <mutex>

namespace fq {

class TWFilmEngineClient final : public FQFilmEngineBackend, public std::enable_shared_from_this<TWFilmEngineClient>
{
public:
    // Where the client reports its state; the bridge by default.
    struct Reports {
        std::function<void(qint64 status, qint64 pluginCount, const std::optional<QString> &detail)> setStatus;
        std::function<void(std::shared_ptr<FQFilmEngineBackend> backend)> setBackend;
    };

    // The process-wide client over this computer's extension system, created on first use.
    static std::shared_ptr<TWFilmEngineClient> shared();
    // Runs the shared client's discovery in a utility-priority task.
    static void startDiscovery();

    TWFilmEngineClient(std::shared_ptr<FilmEngineExtensionSystem> system, Reports reports);
    ~TWFilmEngineClient() override;

    // Follows the lists of installed extensions until their sequence ends, connecting to the first
    // of each non-empty list. Blocks the calling thread.
    void discoverExtensions();
    bool isConnected() const;

    QString scanAndDescribe() override;
    QStringList discoveredIdentifiers() override;
    QList<QVariantMap> renderablePlugins() override;
    QList<QVariantMap> parametersForPlugin(const QString &identifier) override;
    std::optional<QString> beginLiveInstanceForPlugin(
        const QString &identifier, const std::optional<QVariantMap> &params) override;
    std::optional<QString> syncLiveInstanceForPlugin(
        const QString &identifier, const std::optional<QVariantMap> &params) override;
    void destroyLiveInstance(const QString &identifier) override;
    bool hasLiveInstanceForPlugin(const QString &identifier) override;
    std::optional<QString> setParam(const QString &name, const QVariantList &values, const QString &identifier) override;
    std::optional<QString> pressButton(const QString &name, const QString &identifier) override;
    void purgeCaches(bool dropRenderInstances) override;
    std::optional<QString> renderPlugin(const QString &identifier, float *rgba, int32_t width, int32_t height,
        const std::optional<QVariantMap> &params) override;

private:
    // The reply, or nothing without a connection, after a connection error or past the limit.
    std::optional<QVariant> call(const FQFilmEngineCall &call, Clock::Duration limit);
    std::optional<QString> textCall(const FQFilmEngineCall &call, Clock::Duration limit);
    void connectToExtension(const FilmEngineExtensionIdentity &identity);
    void connectFailed(const QString &description);
    void connectionLost(const FilmEngineConnection *connection, const QString &word);
    void tearDownConnection();
    std::shared_ptr<FilmEngineSurface> surfaceForSize(int32_t width, int32_t height);

    const std::shared_ptr<FilmEngineExtensionSystem> m_system;
    const Reports m_reports;

    mutable std::mutex m_lock;
    std::shared_ptr<FilmEngineConnection> m_connection;
    std::shared_ptr<FilmEngineExtensionProcess> m_extensionProcess;
    std::map<QString, std::shared_ptr<FilmEngineSurface>> m_surfaceCache; // at most one entry

    // Held from copy-in to copy-out: renders of one size share the cached surface.
    std::mutex m_renderLock;
};

} // namespace fq
