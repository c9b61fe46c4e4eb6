// What the film-engine client needs of the system: extensions found by extension point, a launched
// extension process, one message connection to it, and shared pixel surfaces. The client is built
// against these interfaces only; this computer offers no extension point, so its system finds no
// film-engine extension.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fq {

// The messages of the film-engine protocol; each gets exactly one reply.
enum class FQFilmEngineMessage {
    ScanAndDescribe, // () → text
    RenderablePlugins, // () → list of maps
    ParametersForPlugin, // (identifier) → list of maps
    BeginLiveInstance, // (identifier, map or null) → text or null
    SyncLiveInstance, // (identifier, map or null) → text or null
    DestroyLiveInstance, // (identifier) → null
    HasLiveInstance, // (identifier) → bool
    SetParam, // (name, list, identifier) → text or null
    PressButton, // (name, identifier) → text or null
    PurgeCaches, // (bool) → null
    RenderPlugin, // (identifier, surface, map or null) → text or null
};

class FilmEngineSurface;

struct FQFilmEngineCall {
    FQFilmEngineMessage message = FQFilmEngineMessage::ScanAndDescribe;
    QVariantList arguments; // without the surface
    std::shared_ptr<FilmEngineSurface> surface; // RenderPlugin only
};

// Which values the protocol lets through. Collections may hold only maps, lists, texts and numbers,
// nested to any depth, in six places: the parameter map of the two live-instance messages, the
// value list of SetParam, the parameter map of RenderPlugin, and the replies of RenderablePlugins
// and ParametersForPlugin. A connection refuses a message or reply that breaks this.
class FQFilmEngineProtocolInterface
{
public:
    // `argument` counts from 0 without the surface; -1 is the reply.
    bool accepts(FQFilmEngineMessage message, int argument, const QVariant &value) const;
};

// A new interface description on each call.
FQFilmEngineProtocolInterface FQFilmEngineMakeProtocolInterface();

// A shared surface of 16-byte RGBA float pixels that both processes map. Its rows may be longer
// than width × 16 bytes.
class FilmEngineSurface
{
public:
    struct Mapping {
        std::byte *baseAddress = nullptr;
        std::size_t bytesPerRow = 0;
    };
    virtual ~FilmEngineSurface() = default;
    virtual Mapping lock(bool readOnly) = 0;
    virtual void unlock(bool readOnly) = 0;
};

// One message connection. Replies, errors and the two handlers run on the connection's own queue.
class FilmEngineConnection
{
public:
    virtual ~FilmEngineConnection() = default;
    virtual void setRemoteInterface(const FQFilmEngineProtocolInterface &interface) = 0;
    // An empty function removes the handler.
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;
    virtual void resume() = 0;
    // Sends one message; later `onReply` gets the reply, or `onError` the connection's error
    // description, or neither if the extension never answers.
    virtual void send(const FQFilmEngineCall &call, std::function<void(const QVariant &reply)> onReply,
        std::function<void(const QString &error)> onError) = 0;
};

class FilmEngineExtensionProcess
{
public:
    virtual ~FilmEngineExtensionProcess() = default;
    virtual Expected<std::shared_ptr<FilmEngineConnection>, QString> makeConnection() = 0;
};

struct FilmEngineExtensionIdentity {
    QString bundleIdentifier;
};

class FilmEngineExtensionSystem
{
public:
    virtual ~FilmEngineExtensionSystem() = default;

    // Delivers the lists of installed extensions of the extension point one after another as they
    // change, each handled to its end before the next, and returns when the sequence ends; or
    // answers the request's failure at once.
    virtual std::optional<QString> matchIdentities(const QString &extensionPointID,
        const std::function<void(const QList<FilmEngineExtensionIdentity> &)> &onList)
        = 0;
    virtual Expected<std::shared_ptr<FilmEngineExtensionProcess>, QString> launch(
        const FilmEngineExtensionIdentity &identity)
        = 0;
    // Nothing when the surface cannot be made.
    virtual std::shared_ptr<FilmEngineSurface> makeSurface(int32_t width, int32_t height) = 0;

    // This computer's: no extension point to search, so the one list it delivers is empty.
    static std::shared_ptr<FilmEngineExtensionSystem> platform();
};

} // namespace fq
