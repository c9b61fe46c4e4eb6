// A sync engine: keeps one database of a container in step with this computer. It remembers the
// changes to send (its state, handed to the delegate as JSON after every change of it), sends
// them in batches the delegate builds, fetches what changed through the database's change feed
// (this computer's own saves come back too), and tells its delegate of each step and of account
// changes. Automatic engines send a short while after changes are added and fetch when made, when
// the push signal says changes wait, and after a quiet while without a fetch; manual ones act only
// when asked. Work that follows a send closely (within the debounce after it ended) is what that
// send set off: it goes once it has stopped coming for a moment, still within the debounce. A send
// that leaves changes for another try (the library did not answer, or was busy) goes again after a
// growing pause, or at once when the library answers a fetch.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudSyncEngineDelegate.h"
#include "platform/cloud/CloudSyncEngineState.h"

#include <chrono>
#include <memory>
#include <optional>

namespace fq {

class CloudSyncEngine
{
public:
    struct Configuration {
        CloudContainer *container = nullptr; // outlives the engine
        CloudDatabase::Scope scope = CloudDatabase::Scope::Private;
        // The state of the last state update; nothing (or text that is no state) starts afresh.
        std::optional<CloudSyncEngineState::Serialization> stateSerialization;
        CloudSyncEngineDelegate *delegate = nullptr; // outlives the engine
        bool automaticallySync = true;
        std::chrono::milliseconds sendDebounce { 1000 };
        // How long follow-up work must stop coming before it goes; each change restarts it.
        std::chrono::milliseconds followUpQuiet { 100 };
        // An automatic engine also fetches once this long has passed without a fetch: a push lost
        // on its way (a connection that died unnoticed) leaves changes waiting a minute, not until
        // the next change anybody makes.
        std::chrono::milliseconds quietFetch { 60'000 };
        int fetchPageSize = 400;
    };

    // The codes after which a change stays pending, to be tried again after a pause.
    static bool isRetryable(const CloudError &error);

    explicit CloudSyncEngine(Configuration configuration);
    // Waits for the fetch or send under way; after it, the delegate hears nothing more.
    ~CloudSyncEngine();
    CloudSyncEngine(const CloudSyncEngine &) = delete;
    CloudSyncEngine &operator=(const CloudSyncEngine &) = delete;

    CloudSyncEngineState &state();
    CloudDatabase &database();
    CloudDatabase::Scope scope() const;

    // Fetch or send now, on the calling thread; the failure of the whole request is the result
    // (NotAuthenticated while no account is signed in). Each call runs alone.
    CloudResult<void> fetchChanges();
    CloudResult<void> sendChanges();
    // Returns once the engine's own work queued so far (state updates of added changes, automatic
    // fetches and sends that are due) has run.
    void flush();
    // When an automatic send after a failure that keeps changes may come again; nothing when no
    // pause holds.
    std::optional<std::chrono::steady_clock::time_point> retryAfter() const;

private:
    class Core;
    std::shared_ptr<Core> m_core;
};

} // namespace fq
