// The sync engine; see CloudSyncEngine.h.
#include "platform/cloud/CloudSyncEngine.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSet>
#include <QtCore/QThread>

#include <algorithm>
#include <mutex>

namespace fq {

namespace {

// Keeps local changes and one scope of a cloud database in step, telling a delegate about progress
// through events. A fetch checks the account, asks the database which zones changed, then reads
// those zones page by page; a send checks the account, then pushes pending zone changes before
// pending record changes. Pushes, timers and added changes queue their work on one serial queue,
// while callers may also fetch or send on their own thread; one recursive lock lets a single
// operation run at a time. Tokens and pending changes live in a state that goes to the delegate
// serialized, so it can be saved and handed back at the next start. Failures that may pass are
// tried again after a doubling pause, and dropping the engine silences its events.
constexpr std::chrono::seconds firstPause { 2 };
// Sends and fetches count their pauses apart, but both start at two seconds and double up to this
// cap: 2, 4, 8, 16, 32, 64, 128, 256, then 300 seconds for as long as the failures go on.
constexpr std::chrono::minutes longestPause { 5 };

// The server or the way to it failed, not the change: the change waits for the next try.
bool isRetainedFailure(const CloudError &error)
{
    // Wider than isRetryable in one way and narrower in another: it adds InternalError and
    // NotAuthenticated, but leaves out ZoneBusy and QuotaExceeded. The retry code takes
    // NotAuthenticated out again, since waiting does not sign anyone in.
    return error.isNetworkFailure() || error.code == CloudErrorCode::InternalError
        || error.code == CloudErrorCode::NotAuthenticated || error.code == CloudErrorCode::ServiceUnavailable
        || error.code == CloudErrorCode::RequestRateLimited;
}

} // namespace

// Takes changes in pending order until the request is full. The pending list is only read, so
// whatever does not fit is still there for the next round.
CloudRecordZoneChangeBatch CloudRecordZoneChangeBatch::make(const QList<CloudPendingRecordZoneChange> &pending,
    const std::function<std::optional<CloudRecord>(const CloudRecordID &)> &recordProvider)
{
    CloudRecordZoneChangeBatch batch;
    for (const CloudPendingRecordZoneChange &change : pending) {
        // Saves and deletes share one limit, and it is checked before a change is added, so a
        // batch never exceeds it. Were the limit 3, the list save, delete, save, save would give
        // two saves and one delete, with the last save left over. A save whose record the provider
        // cannot supply is passed over and takes up no room.
        if (batch.recordsToSave.size() + batch.recordIDsToDelete.size() >= CloudDatabase::maximumItemsPerRequest)
            break;
        if (change.kind == CloudPendingRecordZoneChange::Kind::DeleteRecord) {
            batch.recordIDsToDelete.append(change.recordID);
        } else if (auto record = recordProvider(change.recordID)) {
            batch.recordsToSave.append(std::move(*record));
        }
    }
    return batch;
}

// Decides whether a change that failed stays pending: sendZones and sendRecords keep it when this
// is true and remove it when it is false. Moving a code between the two groups therefore changes
// which local edits survive a failed send.
bool CloudSyncEngine::isRetryable(const CloudError &error)
{
    switch (error.code) {
    case CloudErrorCode::NetworkUnavailable:
    case CloudErrorCode::NetworkFailure:
    case CloudErrorCode::ServiceUnavailable:
    case CloudErrorCode::RequestRateLimited:
    case CloudErrorCode::ZoneBusy:
    case CloudErrorCode::QuotaExceeded:
        return true;
    default:
        return false;
    }
}

// Held by a shared pointer apart from the public engine, because queued blocks and timers can
// outlive that engine. They keep weak pointers and do nothing once the core is gone, so an armed
// timer does not keep it alive.
class CloudSyncEngine::Core : public std::enable_shared_from_this<Core>
{
public:
    // Only restores the saved state. Nothing is queued here, because weak_from_this gives an empty
    // pointer until make_shared has finished; begin does that part. A serialization that cannot be
    // read leaves the state as it was default constructed.
    Core(CloudSyncEngine &owner, Configuration configuration)
        : m_owner(&owner)
        , m_configuration(std::move(configuration))
        , m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.cloud.syncengine"), QoS::Utility))
    {
        if (m_configuration.stateSerialization) {
            if (auto restored = CloudSyncEngineState::fromSerialization(*m_configuration.stateSerialization))
                m_state = std::move(*restored);
        }
    }

    void begin()
    {
        const std::weak_ptr<Core> weak = weak_from_this();
        // Runs on whichever thread added the change and takes only the short timing lock, not the
        // operation lock, so it does not wait for a running request. The state is saved even when
        // automatic sync is off; only the send depends on that setting.
        m_state.setOnAdd([weak] {
            auto core = weak.lock();
            if (!core)
                return;
            core->queueStateUpdate();
            if (core->m_configuration.automaticallySync)
                core->noteAddedWork();
        });
        if (!m_configuration.automaticallySync)
            return;
        // The signal's socket notifiers need a thread whose event loop runs: the main thread's. A
        // worker may have an event dispatcher that nothing ever runs, and a signal made there
        // would hear nothing.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            watchChanges();
        else
            DispatchQueue::main().async([weak] {
                if (auto core = weak.lock())
                    core->watchChanges();
            });
        queueFetch();
        armQuietFetch(Clock::now() + Clock::Duration(m_configuration.quietFetch));
        // Changes restored from the saved state were there before the hook was set, so it never
        // saw them. Without this they would wait until something else was added.
        if (m_state.hasPendingChanges())
            scheduleSend(m_configuration.sendDebounce);
    }

    void watchChanges()
    {
        // Held while the signal is made, so that a drop on another thread either finds the
        // finished signal and takes it, or sets the flag first and no signal is made.
        std::lock_guard lock(m_signalLock);
        if (m_signalDropped)
            return;
        m_signal = m_configuration.container->watchChanges();
        if (!m_signal)
            return;
        // The signal is its own context object, so the connection ends with it. The handler only
        // queues a fetch, which keeps network work off the signal's thread.
        QObject::connect(m_signal.get(), &CloudChangeSignal::changesWaiting, m_signal.get(),
            [weak = weak_from_this(), scope = m_configuration.scope](CloudDatabase::Scope changed) {
                if (auto core = weak.lock(); core && changed == scope)
                    core->queueFetch();
            });
        QObject::connect(m_signal.get(), &CloudChangeSignal::reachabilityChanged, m_signal.get(),
            [weak = weak_from_this()](bool reachable) {
                if (auto core = weak.lock())
                    core->queueReachability(reachable);
            });
        // What was saved between the first fetch and the signal's start signalled nobody.
        queueFetch();
    }

    // Ends the engine in a fixed order: no new work from added changes, then no more signals, then
    // a wait for the running fetch or send. If the delegate drops the engine from inside an event,
    // the recursive lock lets the same thread through at once and the operation then finishes
    // without telling anyone.
    void drop()
    {
        m_state.setOnAdd({});
        std::unique_ptr<CloudChangeSignal> signal;
        {
            std::lock_guard lock(m_signalLock);
            m_signalDropped = true;
            signal = std::move(m_signal);
        }
        // An object with notifiers ends on its own thread.
        if (signal && signal->thread() != QThread::currentThread()) {
            // Until its own thread deletes it, the signal could still fire, so it is cut off
            // first. After release the pointer is null and the reset below does nothing; on the
            // signal's own thread, that reset is what destroys it.
            QObject::disconnect(signal.get(), nullptr, nullptr, nullptr);
            signal.release()->deleteLater();
        }
        signal.reset();
        // Waits for an operation on another thread to end before the owner pointer is cleared,
        // since deliver hands that owner to the delegate.
        std::lock_guard operation(m_operation);
        m_dropped = true;
        m_owner = nullptr;
    }

    CloudDatabase &database()
    {
        return m_configuration.scope == CloudDatabase::Scope::Private ? m_configuration.container->privateCloudDatabase()
                                                                      : m_configuration.container->sharedCloudDatabase();
    }

    // `quiet`: no push asked for it; changes it finds are ones the push never announced.
    CloudResult<void> fetch(bool quiet = false);
    CloudResult<void> send();

    CloudSyncEngineState m_state;
    Configuration &configuration() { return m_configuration; }
    // The queue is serial, so an empty block that runs synchronously returns only after the blocks
    // queued ahead of it are done.
    void flush() { m_queue.sync([] {}); }
    std::optional<Clock::TimePoint> retryAfter() const
    {
        std::lock_guard lock(m_timing);
        return m_retryAfter;
    }

private:
    void deliver(const CloudSyncEvent &event)
    {
        // The drop flag must be tested before the owner is used, as drop leaves that pointer null.
        // Callers hold the operation lock, so the flag cannot be set by another thread between the
        // test and the call.
        if (!m_dropped && m_configuration.delegate)
            m_configuration.delegate->handleEvent(event, *m_owner);
    }
    void stateUpdate()
    {
        CloudSyncEvent event(CloudSyncEvent::Kind::StateUpdate);
        event.stateSerialization = m_state.serialization();
        deliver(event);
    }
    CloudResult<void> checkAccount();
    CloudResult<QList<CloudRecordZoneID>> fetchDatabase(std::optional<CloudServerChangeToken> &token);
    CloudResult<void> fetchZone(const CloudRecordZoneID &zoneID);
    // What a send's failures ask for: a pause before the next try, and whether a fetch the
    // library answers ends it (anything but a full library, which no fetch says anything about).
    struct Trouble {
        bool pause = false;
        bool endsWithAnswer = false;
        std::optional<CloudError> first;
        // Collects failures over a whole send. Errors that are not retryable are ignored, because
        // their changes leave the pending list and nothing waits for them. A full quota followed
        // by a busy zone gives a pause, lets an answered fetch end it, and keeps the quota error
        // as the first one for the log and the event.
        void note(const CloudError &error)
        {
            if (!isRetryable(error))
                return;
            pause = true;
            endsWithAnswer = endsWithAnswer || error.code != CloudErrorCode::QuotaExceeded;
            if (!first)
                first = error;
        }
    };
    CloudResult<void> sendZones(Trouble &trouble);
    CloudResult<void> sendRecords(Trouble &trouble);
    // After a send that failed, or one that went after failures: the pause, the retry and one line
    // for each stop and each resumption, never one per try.
    void noteSendOutcome(const CloudResult<void> &sent, Trouble trouble);
    // The library answered a fetch: a send its failures held back goes now.
    void resumeSendHeldForAnswer();

    // Added changes reach the saved state soon, whoever added them on whatever thread.
    void queueStateUpdate()
    {
        {
            // Folds a burst into one event: of a hundred changes added in a row, the first queues
            // the block and the others find the flag set.
            std::lock_guard lock(m_timing);
            if (m_stateUpdateQueued)
                return;
            m_stateUpdateQueued = true;
        }
        m_queue.async([weak = weak_from_this()] {
            auto core = weak.lock();
            if (!core)
                return;
            std::lock_guard operation(core->m_operation);
            {
                std::lock_guard lock(core->m_timing);
                // Cleared before the state is serialized. A change added during serialization then
                // queues another update; cleared afterwards, that change could miss the saved
                // state.
                core->m_stateUpdateQueued = false;
            }
            core->stateUpdate();
        });
    }
    // Told in order with the engine's other events, on its queue.
    void queueReachability(bool reachable)
    {
        m_queue.async([weak = weak_from_this(), reachable] {
            auto core = weak.lock();
            if (!core)
                return;
            std::lock_guard operation(core->m_operation);
            CloudSyncEvent event(CloudSyncEvent::Kind::ReachabilityChanged);
            event.reachable = reachable;
            core->deliver(event);
        });
    }
    void queueFetch()
    {
        m_queue.async([weak = weak_from_this()] {
            if (auto core = weak.lock())
                core->fetchOrRetry();
        });
    }
    // A fetch the push or the start asked for that fails for a while (the server busy, the way to
    // it lost) is made again after a growing pause: otherwise the changes it missed would wait for
    // the next change anybody makes.
    void fetchOrRetry(bool quiet = false)
    {
        const CloudResult<void> fetched = fetch(quiet);
        Clock::Duration pause;
        {
            std::lock_guard lock(m_timing);
            // In effect the retryable errors plus InternalError. With no account signed in there
            // is no timed retry; a later push, quiet check or call tries again.
            const bool retrying = !fetched
                && (CloudSyncEngine::isRetryable(fetched.error())
                    || (isRetainedFailure(fetched.error()) && fetched.error().code != CloudErrorCode::NotAuthenticated));
            if (!retrying) {
                // Both success and a lasting failure end the run, so the next passing failure
                // starts again at two seconds.
                m_fetchPause = Clock::Duration::zero();
                return;
            }
            // One retry is armed at a time. A push whose fetch also fails while a retry waits
            // neither adds a second timer nor doubles the pause.
            if (m_fetchRetryArmed)
                return;
            m_fetchRetryArmed = true;
            m_fetchPause = m_fetchPause == Clock::Duration::zero() ? Clock::Duration(firstPause)
                                                                   : std::min<Clock::Duration>(m_fetchPause * 2, longestPause);
            pause = m_fetchPause;
        }
        qWarning("Cloud library: fetching changes failed (%s) — trying again in %lld s",
            qUtf8Printable(fetched.error().localizedDescription()),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
        m_queue.asyncAfter(Clock::now() + pause, [weak = weak_from_this()] {
            auto core = weak.lock();
            if (!core)
                return;
            {
                // Lowered before the new try, or a second failure would find the flag still set
                // and arm nothing.
                std::lock_guard lock(core->m_timing);
                core->m_fetchRetryArmed = false;
            }
            core->fetchOrRetry();
        });
    }
    void armQuietFetch(Clock::TimePoint at)
    {
        m_queue.asyncAfter(at, [weak = weak_from_this()] {
            if (auto core = weak.lock())
                core->fetchIfQuiet();
        });
    }
    void fetchIfQuiet()
    {
        const Clock::Duration quiet(m_configuration.quietFetch);
        {
            // This check ends the chain: after a drop the timer is not armed again. The lock is
            // let go before fetching, which takes it itself.
            std::lock_guard operation(m_operation);
            if (m_dropped)
                return;
        }
        if (Clock::now() - lastFetch() >= quiet)
            fetchOrRetry(/*quiet=*/true);
        // Armed again whether or not a fetch was needed, one full period from now. With a period
        // of 15 minutes and a push fetch at minute 10, the check at minute 15 finds only 5 quiet
        // minutes, skips, and comes back at minute 30.
        armQuietFetch(std::max(lastFetch(), Clock::now()) + quiet);
    }
    Clock::TimePoint lastFetch() const
    {
        std::lock_guard lock(m_timing);
        return m_lastFetch;
    }
    // New work goes a debounce after the first unsent change; work following a recent send goes
    // once it has stopped coming for a moment, never later than that debounce.
    void noteAddedWork()
    {
        const Clock::TimePoint now = Clock::now();
        Clock::TimePoint deadline;
        {
            // Say the debounce is 10 seconds and the follow-up quiet 1 second. A first change at 0
            // is due at 10, and one at 3 leaves that as it is. Soon after a send, a change at 0 is
            // due at 1, one at 0.5 moves that to 1.5, and a steady stream is cut off at 10.
            std::lock_guard lock(m_timing);
            if (!m_firstUnsent)
                m_firstUnsent = now;
            const Clock::TimePoint bound = *m_firstUnsent + m_configuration.sendDebounce;
            const bool followUp = m_followUpUntil && now < *m_followUpUntil;
            deadline = followUp ? std::min(bound, now + Clock::Duration(m_configuration.followUpQuiet)) : bound;
        }
        scheduleSendAt(deadline);
    }
    void scheduleSend(Clock::Duration delay) { scheduleSendAt(Clock::now() + delay); }
    // A later deadline moves the armed timer on; an earlier one never brings it forward.
    void scheduleSendAt(Clock::TimePoint deadline)
    {
        quint64 timer = 0;
        {
            std::lock_guard lock(m_timing);
            // While a pause runs, no deadline may fall before its end, so newly added work cannot
            // cut the pause short.
            if (m_retryAfter)
                deadline = std::max(deadline, *m_retryAfter);
            const bool armed = m_sendDeadline.has_value();
            if (!armed || deadline > *m_sendDeadline)
                m_sendDeadline = deadline;
            // A timer is already queued. When it fires it reads the stored deadline and waits on
            // if that has moved, so a second one is not needed.
            if (armed)
                return;
            timer = ++m_sendTimer;
        }
        armSend(deadline, timer);
    }
    // A timer left from before a send that was asked for by hand ends quietly.
    void armSend(Clock::TimePoint deadline, quint64 timer)
    {
        m_queue.asyncAfter(deadline, [weak = weak_from_this(), timer] {
            auto core = weak.lock();
            if (!core)
                return;
            std::optional<Clock::TimePoint> later;
            {
                std::lock_guard lock(core->m_timing);
                // A send clears the deadline and raises the number, so a timer armed before it
                // fails this test and ends.
                if (timer != core->m_sendTimer || !core->m_sendDeadline)
                    return;
                if (Clock::now() < *core->m_sendDeadline)
                    later = core->m_sendDeadline;
            }
            // Acts only after the timing lock is released: send takes that lock itself, and it is
            // not recursive.
            if (later)
                core->armSend(*later, timer);
            else
                (void)core->send();
        });
    }
    void notePause(bool pause)
    {
        std::lock_guard lock(m_timing);
        if (!pause) {
            m_pause = Clock::Duration::zero();
            m_retryAfter.reset();
            return;
        }
        // Grows by one step for each send in a row that asks for a pause, including sends called
        // by hand. One send that asks for none brings it back to zero.
        m_pause = m_pause == Clock::Duration::zero() ? Clock::Duration(firstPause)
                                                     : std::min<Clock::Duration>(m_pause * 2, longestPause);
        m_retryAfter = Clock::now() + m_pause;
    }

    // Not owned; null once drop has run.
    CloudSyncEngine *m_owner;
    Configuration m_configuration;
    DispatchQueue m_queue;
    std::mutex m_signalLock; // the signal and its drop: it may be made on the main thread
    std::unique_ptr<CloudChangeSignal> m_signal;
    // Stops a watchChanges block that was still waiting on the main queue from making a signal
    // after the drop.
    bool m_signalDropped = false;
    // One fetch or send at a time, and none after the drop; the delegate may call in again.
    std::recursive_mutex m_operation;
    bool m_dropped = false;
    // Guards the timing fields below. It may be taken while the operation lock is held but not the
    // other way round, and it is let go before the delegate is called.
    mutable std::mutex m_timing;
    std::optional<Clock::TimePoint> m_sendDeadline; // set while a send is armed
    quint64 m_sendTimer = 0; // the armed timer's number
    std::optional<Clock::TimePoint> m_firstUnsent; // the first change added since the last send began
    std::optional<Clock::TimePoint> m_followUpUntil; // work added before then follows the last send
    bool m_stateUpdateQueued = false;
    Clock::Duration m_pause = Clock::Duration::zero();
    // The end of the current pause; empty when sends are not being held back.
    std::optional<Clock::TimePoint> m_retryAfter;
    // The last send left changes for another try; one that a fetch answered ends.
    bool m_sendHeld = false;
    // Narrower than the flag above: set when at least one failure was something other than a full
    // quota, so that an answered fetch is reason enough to send again.
    bool m_sendHeldForAnswer = false;
    Clock::Duration m_fetchPause = Clock::Duration::zero(); // after the last failed fetch
    Clock::TimePoint m_lastFetch = Clock::now(); // when the last fetch began
    bool m_fetchRetryArmed = false;
};

// Compares the account signed in now with the one in the state, and must pass before anything is
// fetched or sent. Nothing stored and A signed in is a sign-in; A stored and B signed in is a
// switch; A stored and nobody signed in is a sign-out. The last two reset the state.
CloudResult<void> CloudSyncEngine::Core::checkAccount()
{
    std::optional<QString> current;
    switch (m_configuration.container->accountStatus()) {
    case CloudAccountStatus::Available:
        current = m_configuration.container->currentUser().userRecordName;
        break;
    case CloudAccountStatus::NoAccount:
    case CloudAccountStatus::Restricted:
        break;
    // An unknown status must not be taken for a sign-out, which would throw away the pending
    // changes. The state stays untouched, and the error chosen here is one that gets retried.
    default:
        return cloudFailure(CloudErrorCode::NetworkUnavailable, QStringLiteral("the account cannot be read now"));
    }
    const std::optional<QString> stored = m_state.account();
    if (stored != current) {
        CloudSyncEvent event(CloudSyncEvent::Kind::AccountChange);
        event.previousUser = stored;
        event.currentUser = current;
        if (!stored) {
            event.accountChangeType = CloudSyncEvent::AccountChangeType::SignIn;
            m_state.setAccount(current);
        } else {
            // What was kept belongs to the other account.
            event.accountChangeType = current ? CloudSyncEvent::AccountChangeType::SwitchAccounts
                                              : CloudSyncEvent::AccountChangeType::SignOut;
            m_state.reset(current);
        }
        // Told after the state has changed, so changes the delegate queues while handling this
        // event are not wiped by the reset.
        deliver(event);
        stateUpdate();
    }
    if (!current)
        return cloudFailure(CloudErrorCode::NotAuthenticated, QStringLiteral("no account is signed in"));
    return {};
}

// Gathers the changed zones over all pages and moves the caller's token along. The token is not
// stored here, because the zones themselves are still unread.
CloudResult<QList<CloudRecordZoneID>> CloudSyncEngine::Core::fetchDatabase(std::optional<CloudServerChangeToken> &token)
{
    QList<CloudRecordZoneID> changed;
    bool restarted = false;
    for (;;) {
        auto page = database().fetchDatabaseChanges(token, m_configuration.fetchPageSize);
        // An expired token means starting over without one, but only once per call. A second
        // expiry is returned as an error instead of looping.
        if (!page && page.error().code == CloudErrorCode::ChangeTokenExpired && !restarted) {
            restarted = true;
            token.reset();
            continue;
        }
        if (!page)
            return makeUnexpected(std::move(page).error());
        // Deletions go first. If page one names A and B, and page two deletes A, only B is left to
        // read. A zone both deleted and changed on one page stays in the list, and with its old
        // token cleared it is read from the start.
        for (const CloudZoneDeletion &deletion : page->deletedZones) {
            changed.removeAll(deletion.zoneID);
            m_state.setZoneToken(deletion.zoneID, std::nullopt);
        }
        for (const CloudRecordZoneID &zoneID : page->changedZones) {
            if (!changed.contains(zoneID))
                changed.append(zoneID);
        }
        if (!page->changedZones.isEmpty() || !page->deletedZones.isEmpty()) {
            CloudSyncEvent event(CloudSyncEvent::Kind::FetchedDatabaseChanges);
            event.zoneModifications = page->changedZones;
            event.zoneDeletions = page->deletedZones;
            deliver(event);
        }
        token = page->token;
        if (!page->moreComing)
            return changed;
    }
}

CloudResult<void> CloudSyncEngine::Core::fetchZone(const CloudRecordZoneID &zoneID)
{
    CloudSyncEvent will(CloudSyncEvent::Kind::WillFetchRecordZoneChanges);
    will.zoneID = zoneID;
    deliver(will);
    CloudSyncEvent did(CloudSyncEvent::Kind::DidFetchRecordZoneChanges);
    did.zoneID = zoneID;
    std::optional<CloudServerChangeToken> token = m_state.zoneToken(zoneID);
    bool restarted = false;
    for (;;) {
        auto page = database().fetchZoneChanges(zoneID, token, m_configuration.fetchPageSize);
        if (!page && page.error().code == CloudErrorCode::ChangeTokenExpired && !restarted) {
            restarted = true;
            token.reset();
            continue;
        }
        // A failure of the server or the connection ends the whole fetch; since the database token
        // is not stored then, the next fetch names this zone again. Other errors clear the zone's
        // token and let the fetch go on with the next zone. Either way the delegate hears the end
        // of the zone it heard begin.
        if (!page) {
            did.error = page.error();
            deliver(did);
            if (isRetainedFailure(page.error()))
                return makeUnexpected(std::move(page).error());
            // The zone went meanwhile: the database's changes will say so.
            m_state.setZoneToken(zoneID, std::nullopt);
            return {};
        }
        CloudSyncEvent fetched(CloudSyncEvent::Kind::FetchedRecordZoneChanges);
        for (CloudRecordChange &change : page->changes) {
            if (change.record)
                fetched.recordModifications.append(std::move(*change.record));
            else
                fetched.recordDeletions.append({ change.recordID, change.recordType });
        }
        // A page without changes makes no event, but its token is still stored.
        if (!fetched.recordModifications.isEmpty() || !fetched.recordDeletions.isEmpty())
            deliver(fetched);
        // Only once the delegate has the page does the token pass it.
        m_state.setZoneToken(zoneID, page->token);
        // Saved page by page, so a fetch cut off after page three of ten continues with page four.
        stateUpdate();
        token = page->token;
        if (!page->moreComing)
            break;
    }
    deliver(did);
    return {};
}

CloudResult<void> CloudSyncEngine::Core::fetch(bool quiet)
{
    std::lock_guard operation(m_operation);
    // Counts as success, so that fetchOrRetry does not arm a retry for a dropped engine.
    if (m_dropped)
        return {};
    {
        std::lock_guard lock(m_timing);
        // Set at the start and for failed tries too: the quiet period counts from the last
        // attempt, not the last success.
        m_lastFetch = Clock::now();
    }
    if (auto account = checkAccount(); !account)
        return account;
    deliver(CloudSyncEvent(CloudSyncEvent::Kind::WillFetchChanges));
    std::optional<CloudServerChangeToken> token = m_state.databaseToken();
    const auto zones = fetchDatabase(token);
    if (!zones)
        return makeUnexpected(zones.error());
    if (quiet && !zones->isEmpty())
        qInfo("Cloud library: %lld zones of the %s database had changes no push announced", static_cast<long long>(zones->size()),
            m_configuration.scope == CloudDatabase::Scope::Private ? "private" : "shared");
    // Stops at the first zone that fails. Zones read before it have stored their own tokens, so
    // naming them again next time costs little.
    for (const CloudRecordZoneID &zoneID : *zones) {
        if (auto fetched = fetchZone(zoneID); !fetched)
            return fetched;
    }
    // The database's position moves only when every zone it named was read.
    m_state.setDatabaseToken(token);
    stateUpdate();
    deliver(CloudSyncEvent(CloudSyncEvent::Kind::DidFetchChanges));
    resumeSendHeldForAnswer();
    return {};
}

CloudResult<void> CloudSyncEngine::Core::sendZones(Trouble &trouble)
{
    const QList<CloudPendingDatabaseChange> pending = m_state.pendingDatabaseChanges();
    if (pending.isEmpty())
        return {};
    QList<CloudRecordZone> saving;
    QList<CloudRecordZoneID> deleting;
    for (const CloudPendingDatabaseChange &change : pending) {
        if (change.kind == CloudPendingDatabaseChange::Kind::SaveZone)
            saving.append(CloudRecordZone { change.zoneID });
        else
            deleting.append(change.zoneID);
    }
    // Zones go before records because a record can only be saved into a zone that exists.
    const auto result = database().modifyRecordZones(saving, deleting);
    // The request failed as a whole: the zone changes stay pending, and send skips the records for
    // this round.
    if (!result) {
        trouble.note(result.error());
        return makeUnexpected(result.error());
    }
    CloudSyncEvent event(CloudSyncEvent::Kind::SentDatabaseChanges);
    QList<CloudPendingDatabaseChange> done;
    for (const CloudZoneResult &zone : result->saveResults) {
        if (zone.result) {
            event.savedZones.append(*zone.result);
        } else {
            event.failedZoneSaves.append({ zone.zoneID, zone.result.error() });
            trouble.note(zone.result.error());
        }
        // Leaves the list when it succeeded or when trying again would not help. Of three saves
        // where one works, one meets a busy zone and one is refused for good, only the busy one
        // stays pending.
        if (zone.result || !isRetryable(zone.result.error()))
            done.append({ CloudPendingDatabaseChange::Kind::SaveZone, zone.zoneID });
    }
    for (const CloudZoneDeletionResult &zone : result->deleteResults) {
        if (zone.result) {
            event.deletedZoneIDs.append(zone.zoneID);
        } else {
            event.failedZoneDeletes.append({ zone.zoneID, zone.result.error() });
            trouble.note(zone.result.error());
        }
        if (zone.result || !isRetryable(zone.result.error()))
            done.append({ CloudPendingDatabaseChange::Kind::DeleteZone, zone.zoneID });
    }
    m_state.remove(done);
    deliver(event);
    stateUpdate();
    // One zone's failure does not fail the send; it is kept in the trouble, and the records still
    // get their turn.
    return {};
}

CloudResult<void> CloudSyncEngine::Core::sendRecords(Trouble &trouble)
{
    using Kind = CloudPendingRecordZoneChange::Kind;
    // Kept apart because one record ID can have both a save and a delete tried in the same send.
    QSet<CloudRecordID> triedSaves;
    QSet<CloudRecordID> triedDeletes;
    for (;;) {
        QList<CloudPendingRecordZoneChange> untried;
        // Read afresh each round, so changes the delegate queued while hearing the last event can
        // still go in this send. A change of the same kind for an ID already tried waits for the
        // next one.
        for (const CloudPendingRecordZoneChange &change : m_state.pendingRecordZoneChanges()) {
            const QSet<CloudRecordID> &tried = change.kind == Kind::SaveRecord ? triedSaves : triedDeletes;
            if (!tried.contains(change.recordID))
                untried.append(change);
        }
        // The delegate may have dropped the engine during the last event, which leaves no owner to
        // pass on.
        if (untried.isEmpty() || m_dropped || !m_configuration.delegate)
            return {};
        const auto offered = m_configuration.delegate->nextRecordZoneChangeBatch(
            CloudSendChangesContext { m_configuration.scope, untried }, *m_owner);
        if (!offered)
            return {};
        // Only what this send has not tried yet, within one request: each round makes progress.
        QList<CloudRecord> saving;
        QList<CloudRecordID> deleting;
        for (const CloudRecord &record : offered->recordsToSave) {
            // The delegate's batch is not taken as it comes: repeated IDs, records already tried
            // and anything over the limit are left out.
            if (saving.size() + deleting.size() < CloudDatabase::maximumItemsPerRequest && !triedSaves.contains(record.recordID())) {
                triedSaves.insert(record.recordID());
                saving.append(record);
            }
        }
        for (const CloudRecordID &recordID : offered->recordIDsToDelete) {
            if (saving.size() + deleting.size() < CloudDatabase::maximumItemsPerRequest && !triedDeletes.contains(recordID)) {
                triedDeletes.insert(recordID);
                deleting.append(recordID);
            }
        }
        // Ends the loop when the delegate offers nothing new. Otherwise a delegate that kept
        // returning the same batch would keep it running forever.
        if (saving.isEmpty() && deleting.isEmpty())
            return {};

        auto result = database().modifyRecords(saving, deleting, CloudSavePolicy::IfServerRecordUnchanged, offered->atomicByZone);
        // A failed request is rewritten as one failure per item, so the code below handles both
        // cases. Three saves lost to a network failure become three failed saves that all stay
        // pending, and the method itself still returns success with the failure noted in the
        // trouble.
        if (!result) {
            // Nothing was done: every item failed alike.
            CloudModifyRecordsResult failed;
            for (const CloudRecord &record : saving)
                failed.saveResults.append({ record.recordID(), makeUnexpected(result.error()) });
            for (const CloudRecordID &recordID : deleting)
                failed.deleteResults.append({ recordID, makeUnexpected(result.error()) });
            result = std::move(failed);
        }
        CloudSyncEvent event(CloudSyncEvent::Kind::SentRecordZoneChanges);
        QList<CloudPendingRecordZoneChange> done;
        for (int i = 0; i < result->saveResults.size(); ++i) {
            const CloudRecordResult &item = result->saveResults[i];
            if (item.result) {
                event.savedRecords.append(*item.result);
            } else {
                // The delegate gets back the record as it was sent, found by its ID; a result for
                // an ID that was not sent carries an empty record.
                const auto sent = std::find_if(saving.cbegin(), saving.cend(),
                    [&](const CloudRecord &record) { return record.recordID() == item.recordID; });
                event.failedRecordSaves.append({ sent != saving.cend() ? *sent : CloudRecord(), item.result.error() });
                trouble.note(item.result.error());
            }
            if (item.result || !isRetryable(item.result.error()))
                done.append({ Kind::SaveRecord, item.recordID });
        }
        for (const CloudDeletionResult &item : result->deleteResults) {
            if (item.result) {
                event.deletedRecordIDs.append(item.recordID);
            } else {
                event.failedRecordDeletes.append({ item.recordID, item.result.error() });
                trouble.note(item.result.error());
            }
            if (item.result || !isRetryable(item.result.error()))
                done.append({ Kind::DeleteRecord, item.recordID });
        }
        // Gone before the delegate hears, so that it may queue them again.
        m_state.remove(done);
        deliver(event);
        stateUpdate();
    }
}

CloudResult<void> CloudSyncEngine::Core::send()
{
    std::lock_guard operation(m_operation);
    {
        std::lock_guard lock(m_timing);
        // Cleared before the pending list is read, so that a change added while this send runs
        // starts a debounce of its own. The new number also retires an armed timer, which matters
        // when the send was called by hand.
        m_sendDeadline.reset();
        m_firstUnsent.reset();
        ++m_sendTimer;
    }
    if (m_dropped || !m_state.hasPendingChanges())
        return {};
    Trouble trouble;
    // An account that cannot be read now (the library does not answer) holds the send back like
    // any request it does not answer: the changes wait for the next try.
    CloudResult<void> sent = checkAccount();
    if (sent) {
        deliver(CloudSyncEvent(CloudSyncEvent::Kind::WillSendChanges));
        sent = sendZones(trouble);
        if (sent)
            sent = sendRecords(trouble);
    }
    // Covers failures that stopped the send as a whole, such as an unreadable account or a failed
    // zone request. InternalError is added here, since the trouble's own note skips it.
    if (!sent && (isRetryable(sent.error()) || (isRetainedFailure(sent.error()) && sent.error().code != CloudErrorCode::NotAuthenticated))) {
        trouble.pause = true;
        trouble.endsWithAnswer = trouble.endsWithAnswer || sent.error().code != CloudErrorCode::QuotaExceeded;
        trouble.first = sent.error();
    }
    // Settled before the delegate is told, so retryAfter already gives the new pause inside its
    // handler.
    noteSendOutcome(sent, trouble);
    if (sent) {
        std::lock_guard lock(m_timing);
        // Opens the window in which noteAddedWork uses the short quiet time, for work that tends
        // to follow a send. Failures of single items do not prevent it.
        m_followUpUntil = Clock::now() + Clock::Duration(m_configuration.sendDebounce);
    }
    if (sent || trouble.pause) {
        // The delegate hears the end of every send it heard begin, and of one the library did not
        // answer; with the failure that holds changes back for another try, if one does.
        CloudSyncEvent done(CloudSyncEvent::Kind::DidSendChanges);
        // A send that ran through can still report an error: if one of ten records met a busy
        // zone, nine are saved and the event carries the busy error for the one that waits.
        if (!sent)
            done.error = sent.error();
        else if (trouble.pause && m_state.hasPendingChanges())
            done.error = trouble.first;
        deliver(done);
    }
    // The zero delay is no immediate retry: scheduleSendAt lifts the deadline to the end of the
    // pause.
    if (m_configuration.automaticallySync && !m_dropped && retryAfter() && m_state.hasPendingChanges())
        scheduleSend(Clock::Duration::zero());
    return sent;
}

void CloudSyncEngine::Core::noteSendOutcome(const CloudResult<void> &sent, Trouble trouble)
{
    // A failure counts as holding the send back only if something is still pending. The log
    // follows changes of this value, so three failed tries and then a good one give one warning
    // and one note that sending goes on.
    const bool held = trouble.pause && m_state.hasPendingChanges();
    bool stopped = false;
    bool resumed = false;
    Clock::Duration pause;
    {
        std::lock_guard lock(m_timing);
        stopped = held && !m_sendHeld;
        resumed = !held && m_sendHeld;
        m_sendHeld = held;
        m_sendHeldForAnswer = held && trouble.endsWithAnswer;
    }
    // Called between the two locked blocks because notePause takes the same lock itself.
    notePause(trouble.pause);
    {
        std::lock_guard lock(m_timing);
        pause = m_pause;
    }
    const char *scope = m_configuration.scope == CloudDatabase::Scope::Private ? "private" : "shared";
    if (stopped) {
        const CloudError why = trouble.first.value_or(sent ? CloudError {} : sent.error());
        qWarning("Cloud library: sending the %s database's changes stopped (%s) — they go again by themselves, first in %lld s%s",
            scope, qUtf8Printable(why.localizedDescription()),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(pause).count()),
            trouble.endsWithAnswer ? " or as soon as the library answers a fetch" : "");
    } else if (resumed) {
        qInfo("Cloud library: sending the %s database's changes goes on", scope);
    }
}

// Called at the end of a complete fetch. If the server answers again 10 seconds into a 5 minute
// pause, the waiting changes go now, not after the remaining 290 seconds.
void CloudSyncEngine::Core::resumeSendHeldForAnswer()
{
    if (!m_configuration.automaticallySync || m_dropped || !m_state.hasPendingChanges())
        return;
    const Clock::TimePoint now = Clock::now();
    quint64 timer = 0;
    {
        std::lock_guard lock(m_timing);
        if (!m_sendHeldForAnswer)
            return;
        // Only the waiting ends here. The flag for a held send stays set until a send really
        // succeeds, so the log line about going on is not written too early.
        m_sendHeldForAnswer = false;
        m_pause = Clock::Duration::zero();
        m_retryAfter.reset();
        // A timer armed for the end of the pause would only move later: this one replaces it.
        m_sendDeadline = now;
        // Makes the timer armed for the end of the pause stale, so it does not send a second time.
        timer = ++m_sendTimer;
    }
    // Goes through the queue instead of calling send directly, so the send starts once the current
    // fetch has let go of the operation lock.
    armSend(now, timer);
}

CloudSyncEngine::CloudSyncEngine(Configuration configuration)
    : m_core(std::make_shared<Core>(*this, std::move(configuration)))
{
    // A container is required: both the account check and the database are reached through it.
    Q_ASSERT(m_core->configuration().container);
    m_core->begin();
}

CloudSyncEngine::~CloudSyncEngine()
{
    // May wait for a fetch or send running on another thread. The core itself lives on until the
    // last block or call that holds it ends.
    m_core->drop();
}

// Refers into the core, so it must not be used after the engine is gone. Changes added through it
// set off the hook from begin, which saves the state and arms a send.
CloudSyncEngineState &CloudSyncEngine::state()
{
    return m_core->m_state;
}

CloudDatabase &CloudSyncEngine::database()
{
    return m_core->database();
}

CloudDatabase::Scope CloudSyncEngine::scope() const
{
    return m_core->configuration().scope;
}

// The delegate may drop the engine while it hears an event: the work holds its core to the end.
CloudResult<void> CloudSyncEngine::fetchChanges()
{
    const std::shared_ptr<Core> core = m_core;
    return core->fetch();
}

// Goes at once, even during a pause, and takes the place of a send already armed.
CloudResult<void> CloudSyncEngine::sendChanges()
{
    const std::shared_ptr<Core> core = m_core;
    return core->send();
}

void CloudSyncEngine::flush()
{
    m_core->flush();
}

// Empty while no pause is running; otherwise the earliest time at which a send arms itself again,
// unless an answered fetch ends the pause sooner.
std::optional<std::chrono::steady_clock::time_point> CloudSyncEngine::retryAfter() const
{
    return m_core->retryAfter();
}

} // namespace fq
