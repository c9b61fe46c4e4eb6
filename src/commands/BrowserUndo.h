// Undo and redo of the sidecar edits made in the browser. Every change reported to the sidecar
// undo hook becomes part of a named gesture; the bytes before and after live in a content-addressed
// snapshot store, and the gesture is one command on the main window's undo stack.
#pragma once

#include "commands/FileMoves.h"
#include "platform/files/AtomicFile.h"
#include "platform/hooks/HookSlots.h"
#include "platform/hooks/LaunchHook.h"
#include "xmp/SidecarUndoHook.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QUndoStack;

namespace fq {

// The state of one sidecar file at one moment. Two states are equal when blob and size are equal;
// the modification date only goes into log lines.
struct SidecarState {
    std::optional<QString> blob; // SHA-256 of the bytes, 64 lower-case hex digits; none: absent
    qint64 size = 0;
    std::optional<QDateTime> mtime;

    static SidecarState absent() { return {}; }
    bool operator==(const SidecarState &other) const
    {
        return blob == other.blob && size == other.size;
    }

    struct Captured;
    // Reads the file whole; a missing or unreadable file is the absent state with no bytes.
    static Captured capture(const QString &sidecarPath);
};

struct SidecarState::Captured {
    SidecarState state;
    std::optional<QByteArray> bytes;
    DocumentRead read; // so that a save another program makes after the capture is not replaced
};

// What a command did to one sidecar: applying the step writes `target` when the file is found in
// state `expected`.
struct SidecarStep {
    QString imagePath;
    QString sidecarPath;
    SidecarState target;
    SidecarState expected;
};

// A file a command created (undo moves it, and its sidecar, to the Trash; redo takes both back),
// or a file the user moved to the Trash (shouldExist false: undo takes it back, its sidecar never
// left the folder).
struct CreatedFile {
    // Shared by a gesture and its inverse, so the place found on undo is known on redo.
    struct TrashSlot {
        QString path; // where the file lies in the Trash; empty when it is not there
        QString sidecarPath; // where its sidecar went with it; empty when none went
        // The file the gesture is about; another file found later at either place is left alone.
        std::optional<filemoves::FileIdentity> identity;
    };
    QString path;
    std::shared_ptr<TrashSlot> trashed = std::make_shared<TrashSlot>();
    bool shouldExist = true;
    bool carriesSidecar = true;

    // False, with a sentence for the user in `refusal`, when the file is gone or another file
    // holds its place.
    bool moveToTrash(QString *refusal = nullptr) const;
    bool restoreFromTrash(QString *refusal = nullptr) const;
};

struct UndoGesture {
    QString actionName;
    QList<SidecarStep> steps; // in the order the sidecars were first reported
    QList<CreatedFile> created;

    // Same name and order; target and expected swapped, shouldExist negated, slots shared.
    UndoGesture inverted() const;
    QSet<QString> blobs() const;
};

// Lives on the main thread: registration, undo and redo happen there. Transactions may be used
// from any thread.
class BrowserUndo : public QObject
{
    Q_OBJECT
public:
    static constexpr int depth = 25;
    static constexpr qint64 snapshotCap = 256LL * 1024 * 1024;

    // The earlier view of a gesture's sidecars, kept for callers that list the history.
    using FileRecord = SidecarStep;
    struct Step {
        QString actionName;
        QList<FileRecord> files;
    };

    // The cross-module work after a sidecar is put back; the application fills these in.
    struct Services {
        std::function<void()> beep;
        std::function<void(const QString &imagePath)> invalidateLevels;
        std::function<void(const QString &imagePath)> notifySyncAndSharing;
        std::function<void(const QString &imagePath, bool sidecarExists)> resetTombstone;
        std::function<void(const QString &operation, const QString &fileName)> operationsLog;
        std::function<std::optional<QString>()> currentDirectory;
        std::function<void()> refreshCurrentDirectory;

        HookSlots hookSlots() const;
    };

    class Transaction : public SidecarUndoTransaction
    {
    public:
        Transaction(QString actionName, QPointer<BrowserUndo> owner);
        ~Transaction() override;

        // Records the state of the image's two sidecar candidates (the writer's sidecar and the
        // same name with "acr") before the first write of each.
        void recordBefore(const QString &imagePath) override;
        // Registers the changed sidecars as one gesture on the main thread (at once when called
        // there, else at the main queue's next turn).
        void finish() override;

        QString actionName() const { return m_actionName; }

    private:
        struct Before {
            QString imagePath;
            QString sidecarPath;
            SidecarState state;
        };
        void pin(const SidecarState &state);

        std::mutex m_lock;
        QString m_actionName;
        QPointer<BrowserUndo> m_owner;
        QHash<QString, Before> m_before; // guarded by m_lock
        QStringList m_order; // guarded by m_lock
        QStringList m_pinned; // guarded by m_lock
        bool m_finished = false;
    };

    static BrowserUndo &shared();

    // Once at launch on the main thread: starts this instance's snapshot store empty, sweeps the
    // stores no live instance owns (left by earlier runs), and becomes the sidecar undo hook's
    // transaction factory and fall-back recorder.
    void install();

    // The undo stack the window offers now (none: gestures are dropped). Without a provider the
    // gestures go on an undo stack of this object's own.
    LaunchHook<QUndoStack *()> undoManagerProvider;
    QUndoStack *resolveUndoManager();
    void setServices(Services services) { m_services = std::move(services); }
    const Services &services() const { return m_services; }

    // The fall-back recorder: changes reported outside any transaction before the main queue's
    // next turn form one gesture named "Change".
    void beginTransaction(const QString &imagePath);
    void recordImplicit(const QString &imagePath) { beginTransaction(imagePath); }

    // Main thread.
    void registerGesture(UndoGesture gesture);
    // Files made by a command ("Duplicate", "New Version"): undo moves them to the Trash.
    void registerCreation(const QStringList &paths, const QString &actionName);
    // A file or folder the user moved to the Trash, now at `trashedPath`: undo takes it back.
    void registerTrashing(const QString &path, const QString &trashedPath,
        const QString &actionName = QStringLiteral("Move to Trash"));
    // Several files moved to the Trash by one command (each path with where it lies now): one
    // undo takes them all back.
    void registerTrashing(const QList<QPair<QString, QString>> &moves,
        const QString &actionName = QStringLiteral("Move to Trash"));

    bool canUndo() const;
    bool canRedo() const;
    QString undoActionName() const;
    QString redoActionName() const;
    // Undo or redo on the bound stack; true when something was put back or moved.
    bool undo();
    bool redo();

    // This instance's own store: "UndoSnapshots/<instance>" in the application-support folder.
    // Snapshots belong to the instance that made them: another instance of the program (a second
    // window process, or the same home on another computer) never empties them. Each instance
    // holds "UndoSnapshots/<instance>.lock" with flock while it lives; a store whose lock nobody
    // holds is swept by the next instance that installs.
    QString snapshotFolder() const;
    QString snapshotPath(const QString &blob) const;
    // Thread-safe; a blob already present is not written again.
    void depositSnapshot(const QByteArray &bytes, const QString &blob);
    // Empties this instance's store only.
    void clearSnapshots();
    // Removes the stores of instances that no longer run, and blobs of the single store earlier
    // versions kept; answers how many stores went.
    int sweepAbandonedStores();
    // Removes the blobs neither in `keep` nor referenced once the store exceeds `cap` bytes;
    // answers how many went.
    int sweepSnapshots(const QSet<QString> &keep, qint64 cap = snapshotCap);
    // Blobs named by every command on any stack and by transactions not yet registered.
    QSet<QString> referencedBlobs() const;

    // Applies the gesture now; true when something was put back or moved. Used by the stack's
    // commands. A file that is gone or replaced, or a sidecar whose photo was renamed or moved
    // away, is refused with an alert naming it; so is a gesture of which nothing could be applied.
    bool applyGesture(const UndoGesture &gesture, bool undoing = true);
    // `refusal`: why not, in a sentence for the user. With `unchangedSince`, a sidecar another
    // program saved after that capture is left as it is (`changedMeanwhile` set).
    bool restoreSidecar(const SidecarState &state, const QString &sidecarPath, QString *refusal = nullptr,
        const DocumentRead *unchangedSince = nullptr, bool *changedMeanwhile = nullptr);
    static QString formatMtime(const std::optional<QDateTime> &date);

    // Gestures now undoable on the bound stack (oldest first); for tests and listings.
    const QList<Step> &undoSteps() const;

signals:
    void historyChanged();

private:
    friend class GestureCommand;
    BrowserUndo();
    QUndoStack *boundOrOwnStack() const;
    void postChangeNotifications(const QString &imagePath, const QString &actionName);
    void scheduleSweep();
    void pinBlobs(const QStringList &blobs);
    void unpinBlobs(const QStringList &blobs);
    void commandCreated(class GestureCommand *command);
    void commandDestroyed(class GestureCommand *command);

    Services m_services;
    QPointer<QUndoStack> m_bound;
    QUndoStack *m_ownStack = nullptr;

    std::mutex m_implicitLock;
    std::shared_ptr<Transaction> m_implicit; // guarded by m_implicitLock

    mutable std::mutex m_pinLock;
    // Blobs of commands on any stack and of transactions not yet registered, counted; guarded by
    // m_pinLock.
    QHash<QString, int> m_pinned;
    bool m_lastApply = false; // main thread

    // Takes (again, when the application-support folder moved) the lock that marks this
    // instance's store as owned; with m_snapshotLock held.
    void holdStoreLock();
    QString storesFolder() const;

    std::mutex m_snapshotLock;
    const QString m_instanceName; // names this instance's store
    QString m_lockedStores; // the stores folder whose lock file is held; guarded by m_snapshotLock
    int m_storeLockFd = -1; // guarded by m_snapshotLock
    mutable QList<Step> m_stepsView;
};

} // namespace fq
