// The one meeting point between the film-engine client and the rest of the program: whether the
// program is built with the film engine, which object serves as its backend, the state the client
// last reported, and that state as one line for the user. The program is built without the film
// engine: the switch answers false, the status reads 0, 0 and nothing, and reports are dropped.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

namespace fq {

// The app-extension point that film-engine extensions declare.
inline constexpr char FQFilmEngineExtensionPointID[] = "com.qenta.k2vq9p.vorlaine.filmengine";

// The operations a film-engine backend offers: those of FQOFXHost, with its formats and meanings.
// A text result is an error message; nothing means success.
class FQFilmEngineBackend
{
public:
    virtual ~FQFilmEngineBackend() = default;

    virtual QString scanAndDescribe() = 0;
    virtual QStringList discoveredIdentifiers() = 0;
    virtual QList<QVariantMap> renderablePlugins() = 0;
    virtual QList<QVariantMap> parametersForPlugin(const QString &identifier) = 0;
    virtual std::optional<QString> beginLiveInstanceForPlugin(
        const QString &identifier, const std::optional<QVariantMap> &params) = 0;
    virtual std::optional<QString> syncLiveInstanceForPlugin(
        const QString &identifier, const std::optional<QVariantMap> &params) = 0;
    virtual void destroyLiveInstance(const QString &identifier) = 0;
    virtual bool hasLiveInstanceForPlugin(const QString &identifier) = 0;
    virtual std::optional<QString> setParam(
        const QString &name, const QVariantList &values, const QString &identifier) = 0;
    virtual std::optional<QString> pressButton(const QString &name, const QString &identifier) = 0;
    virtual void purgeCaches(bool dropRenderInstances) = 0;
    // width × height pixels of four floats, in the host's row order, rendered in place.
    virtual std::optional<QString> renderPlugin(const QString &identifier, float *rgba, int32_t width,
        int32_t height, const std::optional<QVariantMap> &params) = 0;
};

// The client's states as it reports them.
enum FQFilmEngineStatus : qint64 {
    FQFilmEngineStatusNone = 0,
    FQFilmEngineStatusStarting = 1,
    FQFilmEngineStatusNotRegistered = 2,
    FQFilmEngineStatusNotReachable = 3,
    FQFilmEngineStatusRunning = 4,
};

// Class-level only; any thread. Each getter and the backend setter take the bridge's lock for their
// own access.
class FQFilmEngineBridge
{
public:
    FQFilmEngineBridge() = delete;

    static bool extensionEngineBuild();

    static std::shared_ptr<FQFilmEngineBackend> backend();
    static void setBackend(std::shared_ptr<FQFilmEngineBackend> backend);

    static qint64 status();
    static qint64 pluginCount();
    static std::optional<QString> statusDetail();
    static void setStatus(qint64 status, qint64 pluginCount, const std::optional<QString> &detail);

    // The status line the settings window and the editors' plug-in menus show; empty for no status.
    static QString statusSummary();
    // The line for these values, translated where a translation exists.
    static QString summaryFor(qint64 status, qint64 pluginCount, const std::optional<QString> &detail);
};

} // namespace fq
