/*
 * Undo and redo for the browser's file changes: sidecar contents, and files created or put in the
 * Trash. A transaction captures each sidecar before a change and again in finish(), stores both
 * contents as blobs named by their hash, and turns the differences into a gesture pushed on a
 * QUndoStack. Redo applies the gesture and undo its inverse; a sidecar is rewritten only while it
 * is still in the state the step expects. Blobs live in one folder per instance, protected by a
 * file lock, and counted pins held by transactions and commands keep the sweep from removing those
 * in use.
 */
#include "commands/BrowserUndo.h"

#include "commands/FileMoves.h"
#include "commands/InterruptedWork.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/BoundedFileReader.h"
#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "platform/ui/UiServices.h"
#include "utils/Log.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>
#include <QtGui/QUndoStack>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

// The hash is both the blob's file name and its check on reading back, so equal contents share one
// blob.
QString hashHex(const QByteArray &bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// --- states and gestures ---

SidecarState::Captured SidecarState::capture(const QString &sidecarPath)
{
    Captured captured;
    if (!QFileInfo::exists(sidecarPath))
        return captured;
    FileSignature signature;
    const std::optional<QByteArray> bytes = readBoundedRegularFile(sidecarPath, maxOutsideFileBytes, nullptr, &signature);
    if (!bytes) {
        // A file that exists but that the bounded read refuses gets no blob. Its signature is
        // still kept, so restoreSidecar() can notice a later change.
        captured.read.signature = fileSignature(sidecarPath);
        return captured;
    }
    captured.state.blob = hashHex(*bytes);
    captured.state.size = bytes->size();
    captured.state.mtime = path::modificationDate(sidecarPath);
    captured.bytes = bytes;
    // The signature was filled in by the same read as the bytes, so a later write can be checked
    // against exactly the file seen here.
    captured.read = DocumentRead { signature, *bytes };
    return captured;
}

// Turns a gesture around. A step that expects A and writes B becomes one that expects B and writes
// A, and a file that should exist becomes one that should not.
UndoGesture UndoGesture::inverted() const
{
    UndoGesture inverse { actionName, steps, created };
    for (SidecarStep &step : inverse.steps)
        std::swap(step.target, step.expected);
    // The copied entries still share their trash slot with the original gesture. The place that
    // undo writes there is therefore what redo reads.
    for (CreatedFile &file : inverse.created)
        file.shouldExist = !file.shouldExist;
    return inverse;
}

// Both sides are needed: the target for applying the gesture, the expected state for applying its
// inverse.
QSet<QString> UndoGesture::blobs() const
{
    QSet<QString> names;
    for (const SidecarStep &step : steps) {
        if (step.target.blob)
            names.insert(*step.target.blob);
        if (step.expected.blob)
            names.insert(*step.expected.blob);
    }
    return names;
}

namespace {

void refuse(QString *refusal, const QString &sentence)
{
    if (refusal)
        *refusal = sentence;
}

QString notInFolder(const QString &name)
{
    return QStringLiteral("“%1” is no longer in its folder.").arg(name);
}

QString notInTrash(const QString &name)
{
    return QStringLiteral("“%1” is no longer in the Trash.").arg(name);
}

QString nameTaken(const QString &name)
{
    return QStringLiteral("Another file now has the name “%1”.").arg(name);
}

} // namespace

bool CreatedFile::moveToTrash(QString *refusal) const
{
    const QString name = path::lastComponent(path);
    // A turn or rename of the file waits; one a crash interrupted is finished first.
    const FileLock fileLock(path);
    finishInterruptedWorkOf(path);
    if (!filemoves::itemExists(path)) {
        refuse(refusal, notInFolder(name));
        return false;
    }
    // The name alone proves nothing, since another file may have taken it. Without a recorded
    // identity this check is skipped.
    if (trashed->identity && filemoves::identityOf(path) != trashed->identity) {
        logMessage(QStringLiteral("⚠️ undo: %1 e' un altro file ora — non si cestina").arg(name));
        refuse(refusal, nameTaken(name));
        return false;
    }
    auto moved = filemoves::moveToTrash(path);
    if (!moved) {
        logMessage(QStringLiteral("⚠️ undo: %1 non si e' potuto cestinare: %2").arg(name, moved.error()));
        refuse(refusal, moved.error());
        return false;
    }
    // The place is kept for restoreFromTrash(). The sidecar's place is cleared first, so that one
    // left from an earlier round is not used by mistake.
    trashed->path = moved.value();
    trashed->sidecarPath.clear();
    logMessage(QStringLiteral("🗑️ undo: %1 nel Cestino").arg(name));
    if (!carriesSidecar)
        return true;
    // The sidecar goes too, and its place is kept so that redo brings it back with the file.
    const QString sidecar = XMPWriter::sidecarURL(path);
    // A sidecar that cannot be moved does not fail the undo, because the file itself is already in
    // the Trash; its place just stays empty.
    if (QFileInfo::exists(sidecar)) {
        auto sidecarMoved = filemoves::moveToTrash(sidecar);
        if (sidecarMoved)
            trashed->sidecarPath = sidecarMoved.value();
    }
    return true;
}

bool CreatedFile::restoreFromTrash(QString *refusal) const
{
    const QString name = path::lastComponent(path);
    // Restoring does not replace whatever now has the name.
    if (filemoves::itemExists(path)) {
        refuse(refusal, nameTaken(name));
        return false;
    }
    // Refused in three cases: no place was recorded, nothing is left at that place, or a different
    // file is there now.
    if (trashed->path.isEmpty() || !filemoves::itemExists(trashed->path)
        || (trashed->identity && filemoves::identityOf(trashed->path) != trashed->identity)) {
        logMessage(QStringLiteral("↪️ redo: %1 non e' piu' nel Cestino — non si puo' ricreare").arg(name));
        refuse(refusal, notInTrash(name));
        return false;
    }
    auto restored = filemoves::restoreFromTrash(trashed->path, path);
    if (!restored) {
        logMessage(QStringLiteral("⚠️ redo: %1 non ripristinato: %2").arg(name, restored.error()));
        refuse(refusal, restored.error());
        return false;
    }
    trashed->path.clear();
    logMessage(QStringLiteral("↪️ redo: %1 ripreso dal Cestino").arg(name));
    // The sidecar returns only if its name is free. Otherwise it stays in the Trash with its place
    // still recorded, and the redo counts as done because the file is back.
    if (!trashed->sidecarPath.isEmpty()) {
        const QString sidecar = XMPWriter::sidecarURL(path);
        if (filemoves::itemExists(trashed->sidecarPath) && !filemoves::itemExists(sidecar)
            && filemoves::restoreFromTrash(trashed->sidecarPath, sidecar))
            trashed->sidecarPath.clear();
    }
    return true;
}

// --- the command on the undo stack ---

class GestureCommand : public QUndoCommand
{
public:
    GestureCommand(BrowserUndo *owner, UndoGesture gesture)
        : m_owner(owner)
        , m_gesture(std::move(gesture))
    {
        setText(m_gesture.actionName);
        // Pins the gesture's blobs for as long as the command lives. The destructor gives them
        // back, also when the stack drops the command at its limit or discards the redo side after
        // a new push.
        m_owner->commandCreated(this);
    }
    // A copy would release the same pins a second time when it is destroyed.
    GestureCommand(const GestureCommand &) = delete;
    GestureCommand &operator=(const GestureCommand &) = delete;
    ~GestureCommand() override
    {
        // The owner may be destroyed first while the command sits on a stack that is not its own;
        // the QPointer is null then.
        if (m_owner)
            m_owner->commandDestroyed(this);
    }

    // The gesture has already happened when it is pushed.
    void redo() override
    {
        // QUndoStack::push() calls redo() at once, and the flag absorbs that first call.
        if (!m_pushed) {
            m_pushed = true;
            return;
        }
        apply(m_gesture, false);
    }
    void undo() override { apply(m_gesture.inverted(), true); }

    const UndoGesture &gesture() const { return m_gesture; }
    bool lastApplyDidSomething() const { return m_didSomething; }

private:
    void apply(const UndoGesture &gesture, bool undoing)
    {
        // An obsolete command is deleted by QUndoStack as soon as the current undo or redo
        // returns, which also releases its pins.
        m_didSomething = m_owner && m_owner->applyGesture(gesture, undoing);
        // A fruitless apply leaves nothing to offer in the other direction.
        if (!m_didSomething)
            setObsolete(true);
        if (m_owner)
            m_owner->scheduleSweep();
    }

    QPointer<BrowserUndo> m_owner;
    UndoGesture m_gesture;
    bool m_pushed = false;
    bool m_didSomething = false;
};

// --- transaction ---

BrowserUndo::Transaction::Transaction(QString actionName, QPointer<BrowserUndo> owner)
    : m_actionName(std::move(actionName))
    , m_owner(std::move(owner))
{ }

BrowserUndo::Transaction::~Transaction()
{
    // Never finished (or finished with nothing to register): its blobs are no longer needed.
    if (m_owner && !m_pinned.isEmpty())
        m_owner->unpinBlobs(m_pinned);
}

void BrowserUndo::Transaction::pin(const SidecarState &state)
{
    if (!state.blob || !m_owner)
        return;
    // The owner's pin lock is taken and released before m_lock, so the two are not nested.
    m_owner->pinBlobs({ *state.blob });
    std::lock_guard guard(m_lock);
    m_pinned.append(*state.blob);
}

// Must run before the change is written. It covers the sidecar and the file of the same name with
// the extension "acr", since a change may touch either.
void BrowserUndo::Transaction::recordBefore(const QString &imagePath)
{
    BrowserUndo *owner = m_owner.data();
    if (!owner)
        return;
    const QString sidecar = path::standardized(XMPWriter::sidecarURL(imagePath));
    const QString heavyEdits = path::replacingExtension(sidecar, QStringLiteral("acr"));
    for (const QString &file : { sidecar, heavyEdits }) {
        {
            std::lock_guard guard(m_lock);
            // The first capture counts. A second call for the same image may come after the change
            // has begun and would record the new contents as the old ones.
            if (m_before.contains(file))
                continue;
            // The entry is reserved under the lock before the file is read, so another thread
            // recording the same image skips it and the read itself runs unlocked. The real state
            // replaces the absent one below.
            m_before.insert(file, Before { imagePath, file, SidecarState::absent() });
            m_order.append(file);
        }
        const SidecarState::Captured captured = SidecarState::capture(file);
        if (captured.state.blob) {
            // Pinned before it is deposited: the other way round, a sweep could remove the blob
            // between the two steps.
            pin(captured.state);
            owner->depositSnapshot(*captured.bytes, *captured.state.blob);
        }
        std::lock_guard guard(m_lock);
        m_before[file].state = captured.state;
    }
}

// Captures every recorded file again and keeps those whose state differs, in the order they were
// first recorded.
void BrowserUndo::Transaction::finish()
{
    QStringList order;
    QHash<QString, Before> before;
    {
        std::lock_guard guard(m_lock);
        // Only the first call does anything, so a gesture cannot be registered twice.
        if (m_finished)
            return;
        m_finished = true;
        order = m_order;
        before = m_before;
    }
    QPointer<BrowserUndo> owner = m_owner;
    if (!owner)
        return;
    UndoGesture gesture { m_actionName, {}, {} };
    for (const QString &key : std::as_const(order)) {
        const auto found = before.constFind(key);
        if (found == before.cend())
            continue;
        const SidecarState::Captured now = SidecarState::capture(key);
        // The new contents are deposited as well, because redo writes them back after an undo.
        if (now.state.blob) {
            pin(now.state);
            owner->depositSnapshot(*now.bytes, *now.state.blob);
        }
        // A file that ended as it began adds no step; when none is left, registerGesture() ignores
        // the empty gesture.
        if (now.state == found->state)
            continue;
        // Stored in the direction of redo. For a sidecar that went from A to B the step expects A
        // and writes B, and undo swaps the two.
        gesture.steps.append(SidecarStep { found->imagePath, found->sidecarPath, now.state, found->state });
    }
    QStringList pinned;
    {
        std::lock_guard guard(m_lock);
        // Emptying the list hands these pins to the registration below, so the destructor does not
        // release them again.
        pinned = std::exchange(m_pinned, {});
    }
    auto registration = [owner, pinned, gesture = std::move(gesture)]() mutable {
        if (!owner)
            return;
        // The new command takes its own pins during this call. Releasing the transaction's pins
        // first could bring a count to 0 and let a sweep remove a blob the command needs.
        owner->registerGesture(std::move(gesture));
        // Registered gestures keep their blobs through the stack from here on.
        owner->unpinBlobs(pinned);
    };
    // The undo stack is used on the main thread. Called from another thread, finish() returns
    // before the gesture is on the stack.
    if (isMainThread())
        registration();
    else
        DispatchQueue::main().async(std::move(registration));
}

// --- browser undo ---

BrowserUndo::BrowserUndo()
    : m_instanceName(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_ownStack = new QUndoStack(this);
    // QUndoStack accepts a new limit only while it is empty, so it is set here at once.
    m_ownStack->setUndoLimit(depth);
    connect(m_ownStack, &QUndoStack::indexChanged, this, &BrowserUndo::historyChanged);
}

HookSlots BrowserUndo::Services::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(Services, FQ_HOOK_SLOT(beep), FQ_HOOK_SLOT(invalidateLevels),
        FQ_HOOK_SLOT(notifySyncAndSharing), FQ_HOOK_SLOT(resetTombstone), FQ_HOOK_SLOT(operationsLog),
        FQ_HOOK_SLOT(currentDirectory), FQ_HOOK_SLOT(refreshCurrentDirectory));
}

BrowserUndo &BrowserUndo::shared()
{
    static BrowserUndo *instance = [] {
        auto *undo = new BrowserUndo;
        hookRegistry::addShared(QStringLiteral("BrowserUndo"), undo->services());
        hookRegistry::addHook("BrowserUndo::undoManagerProvider", undo->undoManagerProvider);
        // The first call may come from any thread, while the stack and its signals belong with the
        // application's thread.
        if (QCoreApplication *app = QCoreApplication::instance())
            undo->moveToThread(app->thread());
        return undo;
    }();
    return *instance;
}

QString BrowserUndo::storesFolder() const
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("UndoSnapshots"));
}

// Named by a UUID made in the constructor, so instances running side by side do not share or empty
// each other's blobs.
QString BrowserUndo::snapshotFolder() const
{
    return path::appending(storesFolder(), m_instanceName);
}

// Both callers hold m_snapshotLock. On success the descriptor stays open in m_storeLockFd; after a
// failure it is −1, and the next call tries again.
void BrowserUndo::holdStoreLock()
{
    const QString stores = storesFolder();
    // The lock is kept as long as the stores folder is the same. If that path changes, the old
    // lock is closed and a new one taken there.
    if (m_storeLockFd >= 0 && m_lockedStores == stores)
        return;
    if (m_storeLockFd >= 0)
        ::close(m_storeLockFd);
    m_storeLockFd = -1;
    m_lockedStores = stores;
    // Sidecars may hold private keywords: the stores are the owner's only.
    if (!QDir().mkpath(stores))
        return;
    ::chmod(QFile::encodeName(stores).constData(), 0700);
    const QByteArray lockName = QFile::encodeName(path::appending(stores, m_instanceName + QStringLiteral(".lock")));
    for (;;) {
        // O_NOFOLLOW refuses a symbolic link under this name. O_CLOEXEC keeps programs started
        // from here from inheriting the descriptor, which would keep the lock held after this
        // process has ended.
        const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            logMessage(QStringLiteral("⚠️ undo: lucchetto del deposito non creato (%1) — un'altra istanza "
                                      "potrebbe spazzarlo")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        int locked;
        // Waits if a sweeper holds the lock at this moment, and starts again when a signal
        // interrupts the wait.
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        // A sweeper that took it in the instant before us removed it: made again.
        struct stat opened {
        }, named {
        };
        // A lock on a file that has since been unlinked protects nothing, because others open the
        // name and get a new file. Device and inode show whether the name still leads to the
        // locked file; if not, the loop opens it again.
        if (locked == 0 && ::fstat(fd, &opened) == 0 && ::lstat(lockName.constData(), &named) == 0
            && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            // Left open on purpose: closing the descriptor would release the lock.
            m_storeLockFd = fd;
            return;
        }
        ::close(fd);
    }
}

// Removes the stores whose lock nobody holds and returns how many went; loose blob files are
// removed without being counted.
int BrowserUndo::sweepAbandonedStores()
{
    const QString stores = storesFolder();
    const QDir folder(stores);
    int swept = 0;
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
        const QString name = entry.fileName();
        if (name == m_instanceName || name == m_instanceName + QStringLiteral(".lock"))
            continue;
        // Links are left alone, so the removal stays within this folder.
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            // Every instance makes its lock before its store: a store without one was abandoned
            // by a sweep that did not finish.
            if (!QFileInfo::exists(path::appending(stores, name + QStringLiteral(".lock"))) && QDir(entry.absoluteFilePath()).removeRecursively())
                ++swept;
            continue;
        }
        if (name.endsWith(QLatin1String(".blob"))) {
            // The single store of earlier versions, emptied at every launch.
            QFile::remove(entry.absoluteFilePath());
            continue;
        }
        if (!name.endsWith(QLatin1String(".lock")))
            continue;
        const QByteArray lockName = QFile::encodeName(entry.absoluteFilePath());
        const int fd = ::open(lockName.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held: its instance runs, here or on another computer sharing this home.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // sizeof ".lock" counts the closing zero byte, hence the −1: five characters are cut,
            // and "abc.lock" leads to the store "abc".
            const QString store = path::appending(stores, name.chopped(int(sizeof ".lock" - 1)));
            // The lock file is unlinked while still locked, even if the store could not be removed
            // entirely. Such a store then has no lock, and a later sweep takes it through the
            // directory branch above.
            if (QDir(store).removeRecursively())
                ++swept;
            ::unlink(lockName.constData());
        }
        ::close(fd);
    }
    if (swept > 0)
        logMessage(QStringLiteral("↩️ undo: %1 depositi di istanze non piu' vive spazzati").arg(swept));
    return swept;
}

QString BrowserUndo::snapshotPath(const QString &blob) const
{
    return path::appending(snapshotFolder(), blob + QStringLiteral(".blob"));
}

// Commands still on a stack lose their contents with this: restoreSidecar() then finds no blob and
// refuses.
void BrowserUndo::clearSnapshots()
{
    std::lock_guard guard(m_snapshotLock);
    QDir(snapshotFolder()).removeRecursively();
}

void BrowserUndo::install()
{
    {
        std::lock_guard guard(m_snapshotLock);
        // The lock comes first, so that other instances see this one as running before it has a
        // store. depositSnapshot() makes the folder again when it is needed.
        holdStoreLock();
        QDir(snapshotFolder()).removeRecursively();
    }
    sweepAbandonedStores();
    // The blobs were just removed, so commands from before could no longer restore their contents.
    m_ownStack->clear();
    // The hooks may be called after this object is gone; the weak pointer then makes the factory
    // answer null and the recorder do nothing.
    QPointer<BrowserUndo> weak(this);
    SidecarUndoHook::setTransactionFactory(
        [weak](const QString &actionName) -> SidecarUndoHook::Transaction {
            if (!weak)
                return nullptr;
            return std::make_shared<Transaction>(actionName, weak);
        });
    SidecarUndoHook::setFallbackRecorder([weak](const QString &imagePath) {
        if (weak)
            weak->recordImplicit(imagePath);
    });
    logMessage(QStringLiteral("↩️ undo del browser installato (profondita' %1 gesti)").arg(depth));
    emit historyChanged();
}

// Without a provider the own stack is used. A provider that offers no stack gives null, and the
// gesture is then not registered.
QUndoStack *BrowserUndo::resolveUndoManager()
{
    const auto *provider = undoManagerProvider.get();
    if (!provider)
        return m_ownStack;
    QUndoStack *offered = (*provider)();
    if (!offered)
        return nullptr;
    // The first stack offered is kept for good while it exists, because the history is on it; a
    // different one offered later is only logged.
    if (!m_bound) {
        m_bound = offered;
        connect(offered, &QUndoStack::indexChanged, this, &BrowserUndo::historyChanged,
            Qt::UniqueConnection);
    } else if (m_bound != offered) {
        logMessage(QStringLiteral("↩️ undo: la finestra offre un undo manager DIVERSO da quello su cui "
                                  "abbiamo registrato — si continua sul primo (fuoco su un campo di testo?)"));
    }
    // The limit can only change while the stack is empty.
    if (m_bound->undoLimit() != depth && m_bound->count() == 0)
        m_bound->setUndoLimit(depth);
    return m_bound;
}

// Looks without binding. With a provider set this is null until a gesture has bound a stack, and
// callers then answer false or an empty name.
QUndoStack *BrowserUndo::boundOrOwnStack() const
{
    return undoManagerProvider.isSet() ? m_bound.data() : m_ownStack;
}

// Gathers changes made without a transaction of their own. The first call opens a shared one and
// queues its end on the main queue; calls that arrive before that block runs join it, so three
// images changed in one go become a single "Change" step.
void BrowserUndo::beginTransaction(const QString &imagePath)
{
    std::shared_ptr<Transaction> transaction;
    {
        std::lock_guard guard(m_implicitLock);
        if (!m_implicit) {
            m_implicit = std::make_shared<Transaction>(
                QStringLiteral("Change"), QPointer<BrowserUndo>(this));
            QPointer<BrowserUndo> weak(this);
            DispatchQueue::main().async([weak] {
                if (!weak)
                    return;
                std::shared_ptr<Transaction> closing;
                {
                    std::lock_guard closingGuard(weak->m_implicitLock);
                    // Taken out under the lock, so the next change opens a new transaction, and
                    // finished outside it, because finish() reads files.
                    closing = std::exchange(weak->m_implicit, nullptr);
                }
                if (closing)
                    closing->finish();
            });
        }
        transaction = m_implicit;
    }
    // Also outside the lock, since it reads files. The local pointer keeps the transaction alive
    // even if the queued block has already taken it from the member.
    transaction->recordBefore(imagePath);
}

void BrowserUndo::registerGesture(UndoGesture gesture)
{
    if (gesture.steps.isEmpty() && gesture.created.isEmpty())
        return;
    QUndoStack *stack = resolveUndoManager();
    if (!stack) {
        logMessage(QStringLiteral("↩️ undo: «%1» non registrato — nessuna finestra a cui agganciarlo")
                       .arg(gesture.actionName));
        return;
    }
    // The text is built before the push, which moves the gesture away.
    QString line = QStringLiteral("↩️ undo registrato: «%1» — %2 file di sidecar")
                       .arg(gesture.actionName, QString::number(gesture.steps.size()));
    if (!gesture.created.isEmpty())
        line += QStringLiteral(", %1 file creati").arg(gesture.created.size());
    stack->push(new GestureCommand(this, std::move(gesture)));
    logMessage(line);
    // The push may have destroyed older commands or the redo side, and with them the last pins on
    // some blobs.
    scheduleSweep();
}

void BrowserUndo::registerCreation(const QStringList &paths, const QString &actionName)
{
    if (paths.isEmpty())
        return;
    UndoGesture gesture { actionName, {}, {} };
    for (const QString &file : paths) {
        CreatedFile created { file, std::make_shared<CreatedFile::TrashSlot>(), true };
        // Recorded now, so that undo puts in the Trash this very file and not a later one with the
        // same name.
        created.trashed->identity = filemoves::identityOf(file);
        gesture.created.append(created);
    }
    registerGesture(std::move(gesture));
}

void BrowserUndo::registerTrashing(const QString &path, const QString &trashedPath, const QString &actionName)
{
    registerTrashing({ { path, trashedPath } }, actionName);
}

// The files are already in the Trash, so the gesture says they should not exist; its inverse
// brings them back from there.
void BrowserUndo::registerTrashing(const QList<QPair<QString, QString>> &moves, const QString &actionName)
{
    UndoGesture gesture { actionName, {}, {} };
    for (const auto &[path, trashedPath] : moves) {
        // Each file moved is listed, its sidecars among them: none is carried by another.
        CreatedFile trashed { path, std::make_shared<CreatedFile::TrashSlot>(), false, false };
        // The slot is filled as moveToTrash() would have done, which lets the first undo restore
        // the file. The identity is taken at the place in the Trash because the file is no longer
        // at its old path.
        trashed.trashed->path = trashedPath;
        trashed.trashed->identity = filemoves::identityOf(trashedPath);
        gesture.created.append(trashed);
    }
    registerGesture(std::move(gesture));
}

bool BrowserUndo::canUndo() const
{
    const QUndoStack *stack = boundOrOwnStack();
    return stack && stack->canUndo();
}

bool BrowserUndo::canRedo() const
{
    const QUndoStack *stack = boundOrOwnStack();
    return stack && stack->canRedo();
}

QString BrowserUndo::undoActionName() const
{
    const QUndoStack *stack = boundOrOwnStack();
    return stack ? stack->undoText() : QString();
}

QString BrowserUndo::redoActionName() const
{
    const QUndoStack *stack = boundOrOwnStack();
    return stack ? stack->redoText() : QString();
}

bool BrowserUndo::undo()
{
    QUndoStack *stack = boundOrOwnStack();
    if (!stack || !stack->canUndo())
        return false;
    // The command about to be undone is the one just below the index. It is looked up first
    // because undo() moves the index and may delete an obsolete command; after that only the flag
    // is used, not the pointer.
    const auto *command = dynamic_cast<const GestureCommand *>(stack->command(stack->index() - 1));
    const bool ours = command != nullptr;
    // QUndoStack::undo() returns nothing, so applyGesture() reports through this member. Another
    // kind of command on a window's stack is undone as well, but the answer is then false.
    m_lastApply = false;
    stack->undo();
    return ours && m_lastApply;
}

bool BrowserUndo::redo()
{
    QUndoStack *stack = boundOrOwnStack();
    if (!stack || !stack->canRedo())
        return false;
    // The next command to redo is at the index itself, not below it.
    const auto *command = dynamic_cast<const GestureCommand *>(stack->command(stack->index()));
    const bool ours = command != nullptr;
    m_lastApply = false;
    stack->redo();
    return ours && m_lastApply;
}

// Lists the commands that can be undone, oldest first, skipping other kinds. The returned list is
// a member rebuilt by every call, so a reference kept from before shows the new contents.
const QList<BrowserUndo::Step> &BrowserUndo::undoSteps() const
{
    m_stepsView.clear();
    if (const QUndoStack *stack = boundOrOwnStack()) {
        for (int index = 0; index < stack->index(); ++index) {
            if (const auto *command = dynamic_cast<const GestureCommand *>(stack->command(index)))
                m_stepsView.append(Step { command->gesture().actionName, command->gesture().steps });
        }
    }
    return m_stepsView;
}

// --- applying ---

QString BrowserUndo::formatMtime(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return QStringLiteral("—");
    return date->toUTC().toString(Qt::ISODate);
}

// Brings the file to the given state and answers true when it is there. A failure either fills
// refusal with a sentence for the user or sets changedMeanwhile, and applyGesture() treats the two
// differently.
bool BrowserUndo::restoreSidecar(const SidecarState &state, const QString &sidecarPath, QString *refusal,
    const DocumentRead *unchangedSince, bool *changedMeanwhile)
{
    const QString name = path::lastComponent(sidecarPath);
    const auto refused = [&](const QString &why) {
        if (refusal)
            *refusal = QStringLiteral("“%1” could not be put back: %2").arg(name, why);
        return false;
    };
    const auto changedSince = [&] {
        if (changedMeanwhile)
            *changedMeanwhile = true;
        return false;
    };
    // A state without a blob means no file, so restoring it removes the sidecar; one already gone
    // is a success.
    if (!state.blob) {
        if (filemoves::itemExists(sidecarPath)) {
            // Compared again just before the removal, to spare a file saved since the capture.
            if (unchangedSince && fileSignature(sidecarPath) != unchangedSince->signature)
                return changedSince();
            QFile file(sidecarPath);
            if (!file.remove()) {
                logMessage(QStringLiteral("⚠️ undo: %1 non cancellato: %2").arg(name, file.errorString()));
                return refused(file.errorString());
            }
        }
        return true;
    }
    QFile blob(snapshotPath(*state.blob));
    if (!blob.open(QIODevice::ReadOnly)) {
        logMessage(QStringLiteral("⚠️ undo: i byte di %1 non sono piu' nel deposito").arg(name));
        return refused(QStringLiteral("its earlier contents are no longer kept."));
    }
    const QByteArray bytes = blob.readAll();
    // A blob cut short or altered on disk must not replace the user's sidecar, so the bytes have
    // to match the hash they are stored under.
    if (hashHex(bytes) != *state.blob) {
        logMessage(QStringLiteral("⚠️ undo: il blob di %1 non corrisponde al suo hash — non si riscrive niente")
                       .arg(name));
        return refused(QStringLiteral("its earlier contents are damaged."));
    }
    const QString folder = path::deletingLastComponent(sidecarPath);
    if (!QDir().mkpath(folder)) {
        logMessage(QStringLiteral("⚠️ undo: %1 non riscritto: cannot create %2").arg(name, folder));
        return refused(QStringLiteral("its folder cannot be made."));
    }
    // The user's file: through a link when it is one, and never over one made read-only since.
    auto written = unchangedSince ? AtomicFile::writeDocument(sidecarPath, bytes, *unchangedSince)
                                  : AtomicFile::writeDocument(sidecarPath, bytes);
    // Tested before the general failure, so the caller can report a file changed by someone else
    // instead of a write error.
    if (!written && written.error().changedMeanwhile)
        return changedSince();
    if (!written) {
        logMessage(QStringLiteral("⚠️ undo: %1 non riscritto: %2").arg(name, written.error().message));
        return refused(written.error().message);
    }
    return true;
}

// Applies each step on its own: one that is refused or skipped does not stop the others or roll
// them back. The result is false only when no sidecar was restored and no file moved.
bool BrowserUndo::applyGesture(const UndoGesture &gesture, bool undoing)
{
    QStringList touched;
    int skipped = 0;
    int moved = 0;
    // Why a step was not applied, in words for the user: what was refused, and what changed since.
    QStringList refusals;
    QStringList changed;
    for (const SidecarStep &step : gesture.steps) {
        // Compared and put back as one step: a write that lands between would be lost. A photo
        // renamed or moved away since has no sidecar here to put back: one written now would
        // stand beside nothing.
        const XMPWriter::SidecarLock lock(step.sidecarPath, step.imagePath);
        if (const auto movedAway = lock.movedAway()) {
            ++skipped;
            refusals.append(movedAway->description());
            logMessage(QStringLiteral("↩️ undo «%1»: %2 non c'e' piu' — non si tocca")
                           .arg(gesture.actionName, path::lastComponent(step.imagePath)));
            continue;
        }
        const SidecarState::Captured captured = SidecarState::capture(step.sidecarPath);
        const SidecarState &current = captured.state;
        // Another program's save after the comparison and before the rename is seen too.
        bool changedMeanwhile = false;
        if (current == step.expected) {
            QString refusal;
            if (restoreSidecar(step.target, step.sidecarPath, &refusal, &captured.read, &changedMeanwhile)) {
                // The sidecar and its "acr" file are separate steps of one image, which is listed
                // once and so notified once.
                if (!touched.contains(step.imagePath))
                    touched.append(step.imagePath);
                continue;
            }
            // A real refusal ends the step here. A change noticed during the write falls through
            // and is reported like a failed comparison.
            if (!changedMeanwhile) {
                refusals.append(refusal);
                continue;
            }
        }
        ++skipped;
        changed.append(QStringLiteral("“%1” was changed after this step (by another program, or on another computer): "
                                      "it was left as it is.")
                           .arg(path::lastComponent(step.sidecarPath)));
        logMessage(QStringLiteral("↩️ undo «%1»: %2 e' cambiato dopo il gesto (atteso %3 B del %4, "
                                  "trovato %5 B del %6) — non si tocca")
                       .arg(gesture.actionName, path::lastComponent(step.sidecarPath),
                           QString::number(step.expected.size), formatMtime(step.expected.mtime),
                           QString::number(current.size), formatMtime(current.mtime)));
    }
    for (const CreatedFile &file : gesture.created) {
        QString refusal;
        // Undoing a creation asks for the file to go to the Trash, and redoing it asks for it
        // back; the flag was already inverted with the gesture.
        if (file.shouldExist ? file.restoreFromTrash(&refusal) : file.moveToTrash(&refusal))
            ++moved;
        else
            refusals.append(refusal);
    }
    const bool fruitless = touched.isEmpty() && moved == 0;
    // A file that is gone or replaced is never acted on in its place, and the user learns why;
    // so they do when nothing at all could be put back.
    QStringList reasons = refusals;
    // Sidecars changed since are mentioned to the user only when nothing was achieved. With one
    // step restored and one changed there is no alert, and the log counts the skipped one.
    if (fruitless)
        reasons += changed;
    if (!reasons.isEmpty()) {
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = (undoing ? QStringLiteral("Can’t Undo “%1”") : QStringLiteral("Can’t Redo “%1”"))
                                  .arg(gesture.actionName);
        request.informativeText = reasons.join(QLatin1Char('\n'));
        UiServices::shared().showAlert(request, nullptr, [](AlertAnswer) {});
    }
    if (fruitless) {
        if (refusals.isEmpty() && m_services.beep)
            m_services.beep();
        logMessage(QStringLiteral("↩️ UNDO «%1»: NIENTE da rimettere a posto — %2 file su %3 sono "
                                  "cambiati dopo il gesto (li ha riscritti l'editor, o sono scesi da "
                                  "un altro dispositivo)")
                       .arg(gesture.actionName, QString::number(skipped),
                           QString::number(gesture.steps.size())));
        m_lastApply = false;
        return false;
    }
    // Sent after all steps, so observers that read the files see the finished result.
    for (const QString &image : std::as_const(touched))
        postChangeNotifications(image, gesture.actionName);
    // Files have appeared or gone, so the index of names kept for the current folder no longer
    // fits.
    if (moved > 0 && m_services.currentDirectory) {
        if (const auto folder = m_services.currentDirectory())
            XMPWriter::invalidateFolderStemIndex(*folder);
    }
    if (m_services.refreshCurrentDirectory)
        m_services.refreshCurrentDirectory();
    QString line = QStringLiteral("↩️ UNDO «%1»: %2 sidecar rimessi a posto")
                       .arg(gesture.actionName, QString::number(touched.size()));
    if (skipped > 0)
        line += QStringLiteral(", %1 saltati (cambiati nel frattempo)").arg(skipped);
    if (moved > 0)
        line += QStringLiteral(", %1 file spostati").arg(moved);
    logMessage(line);
    m_lastApply = true;
    return true;
}

void BrowserUndo::postChangeNotifications(const QString &imagePath, const QString &actionName)
{
    const QString sidecar = XMPWriter::sidecarURL(imagePath);
    // Every sidecar folder the image's name could use changed too.
    XMPWriter::invalidateFolderStemIndex(path::deletingLastComponent(sidecar));
    if (m_services.resetTombstone)
        m_services.resetTombstone(imagePath, QFileInfo::exists(sidecar));
    // The cached metadata is dropped before the notifications go out; otherwise an observer
    // reading in response could get the values from before the undo.
    XMPSidecarManager::invalidateMemo(imagePath);
    XMPRatingService::shared().xmpManager().invalidateCache(sidecar);
    XMPOrientationService::shared().sidecarManager().invalidateCache(sidecar);
    XMPSidecarRedirect::notifyDidWrite(imagePath);
    if (m_services.operationsLog) {
        // An action named "Set Rating" is logged as "UNDO SET_RATING".
        const QString operation
            = QStringLiteral("UNDO ") + actionName.toUpper().replace(QLatin1Char(' '), QLatin1Char('_'));
        m_services.operationsLog(operation, path::lastComponent(imagePath));
    }
    if (m_services.invalidateLevels)
        m_services.invalidateLevels(imagePath);
    const QVariantMap info { { QString(userInfoKey::imageURL), imagePath } };
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.post(notification::XMPMetadataReset, nullptr, info);
    center.post(notification::ImageRotationChanged, nullptr, info);
    center.post(notification::CacheInvalidated, nullptr, info);
    if (m_services.notifySyncAndSharing)
        m_services.notifySyncAndSharing(imagePath);
}

// --- snapshot store ---

void BrowserUndo::depositSnapshot(const QByteArray &bytes, const QString &blob)
{
    std::lock_guard guard(m_snapshotLock);
    const QString target = snapshotPath(blob);
    // The name is the hash of the contents, so an existing file already holds these bytes.
    // m_snapshotLock keeps two threads from writing the same blob.
    if (QFileInfo::exists(target))
        return;
    // The lock must exist before the folder does: a sweep in another instance takes a store
    // without a lock for an abandoned one and removes it.
    holdStoreLock();
    const QString folder = snapshotFolder();
    // Sidecars may hold private keywords: the store is the owner's only.
    const bool made = QDir().mkpath(folder);
    if (made)
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    auto written = made ? AtomicFile::write(target, bytes, 0600)
                        : Expected<void, AtomicWriteError>(makeUnexpected(
                              AtomicWriteError { 0, QStringLiteral("cannot create ") + folder }));
    // A failed deposit is only logged and the gesture is still registered; restoreSidecar()
    // refuses later, when it cannot find the blob.
    if (!written)
        logMessage(QStringLiteral("⚠️ undo: snapshot NON depositato (%1 B) — %2. Il gesto in corso non si "
                                  "potra' disfare.")
                       .arg(bytes.size())
                       .arg(written.error().message));
}

// Pins are counted, because several holders can need the same contents: a blob used by a
// transaction and two commands has 3 and is free only after three releases.
void BrowserUndo::pinBlobs(const QStringList &blobs)
{
    std::lock_guard guard(m_pinLock);
    for (const QString &blob : blobs)
        ++m_pinned[blob];
}

void BrowserUndo::unpinBlobs(const QStringList &blobs)
{
    std::lock_guard guard(m_pinLock);
    for (const QString &blob : blobs) {
        auto found = m_pinned.find(blob);
        // An entry leaves the map when its count reaches 0, so being in the map means being
        // pinned. Releasing an unknown blob does nothing.
        if (found != m_pinned.end() && --found.value() <= 0)
            m_pinned.erase(found);
    }
}

// Commands hold their blobs from creation to deletion, on every stack and in both directions.
void BrowserUndo::commandCreated(GestureCommand *command)
{
    // blobs() is a set, so a command pins each blob once. The gesture does not change after
    // construction, and commandDestroyed() therefore releases exactly the same names.
    pinBlobs(command->gesture().blobs().values());
}

void BrowserUndo::commandDestroyed(GestureCommand *command)
{
    unpinBlobs(command->gesture().blobs().values());
}

QSet<QString> BrowserUndo::referencedBlobs() const
{
    QSet<QString> keep;
    std::lock_guard guard(m_pinLock);
    for (auto it = m_pinned.cbegin(); it != m_pinned.cend(); ++it)
        keep.insert(it.key());
    return keep;
}

// Files are removed on a background queue. No list of blobs to keep is passed, because the pins
// already protect those in use.
void BrowserUndo::scheduleSweep()
{
    QPointer<BrowserUndo> weak(this);
    DispatchQueue::global(QoS::Utility).async([weak] {
        if (weak)
            weak->sweepSnapshots({});
    });
}

// Does nothing until the store exceeds the cap. Then it removes every blob that is neither pinned
// nor in keep, without stopping once the total is back under the cap.
int BrowserUndo::sweepSnapshots(const QSet<QString> &keep, qint64 cap)
{
    const QFileInfoList entries = QDir(snapshotFolder()).entryInfoList(QDir::Files | QDir::Hidden);
    qint64 total = 0;
    for (const QFileInfo &entry : entries)
        total += entry.size();
    if (total <= cap)
        return 0;
    int swept = 0;
    for (const QFileInfo &entry : entries) {
        // Without ".blob" the file name is the hash, the form in which blobs are pinned.
        const QString name = entry.completeBaseName();
        if (keep.contains(name))
            continue;
        // Judged and removed under the pin lock: a transaction pins before it deposits, so a blob
        // it is about to reuse is either kept here or written again after the removal.
        std::lock_guard guard(m_pinLock);
        if (m_pinned.contains(name))
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            ++swept;
    }
    BufferedLogger::shared().log(QStringLiteral("↩️ deposito undo oltre il tetto (%1 MB): %2 blob spazzati")
                                     .arg(total / 1048576)
                                     .arg(swept));
    return swept;
}

} // namespace fq
