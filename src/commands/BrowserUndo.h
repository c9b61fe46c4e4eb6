// Undo and redo of the sidecar edits made in the browser: every change reported to the sidecar
// undo hook becomes part of a named step that restores the sidecars' earlier contents.
#pragma once

#include "xmp/SidecarUndoHook.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>
#include <mutex>
#include <optional>

namespace fq {

// Lives on the main thread: the history changes there only. Transactions may be used from any
// thread.
class BrowserUndo : public QObject
{
    Q_OBJECT
public:
    static constexpr int depth = 25;

    // One sidecar file as it was at some moment.
    struct FileState {
        bool exists = false;
        qint64 size = 0;
        std::optional<qint64> modificationTimeNs;
        QString snapshotPath; // a copy of the contents in the snapshot store; empty when absent
    };

    struct FileRecord {
        QString imagePath;
        QString sidecarPath;
        FileState before;
        FileState after;
    };

    struct Step {
        QString actionName;
        QList<FileRecord> files;
    };

    class Transaction : public SidecarUndoTransaction
    {
    public:
        Transaction(QString actionName, QPointer<BrowserUndo> owner);
        ~Transaction() override;

        // Records the state of the image's sidecar files (the writer's sidecar and the same name
        // with "acr") before the write, each file once and in order.
        void recordBefore(const QString &imagePath) override;
        // Registers the step (on the main queue) unless nothing was recorded.
        void finish() override;

        QString actionName() const { return m_actionName; }

    private:
        std::mutex m_lock;
        QString m_actionName;
        QPointer<BrowserUndo> m_owner;
        QList<FileRecord> m_files; // guarded by m_lock
        bool m_finished = false;
    };

    static BrowserUndo &shared();

    // Once at launch on the main thread: empties the snapshot store of the previous run and
    // becomes the sidecar undo hook's transaction factory and fall-back recorder.
    void install();

    // The fall-back recorder: changes reported outside any transaction before the main queue's
    // next turn form one step named "Change".
    void beginTransaction(const QString &imagePath);

    bool canUndo() const { return !m_undoStack.isEmpty(); }
    bool canRedo() const { return !m_redoStack.isEmpty(); }
    QString undoActionName() const;
    QString redoActionName() const;
    // Restore the sidecars of the last step to their earlier (later) contents; false when there
    // is no step or a file could not be restored.
    bool undo();
    bool redo();

    QString snapshotFolder() const;
    // Steps registered so far (oldest first); for tests.
    const QList<Step> &undoSteps() const { return m_undoStack; }

signals:
    void historyChanged();

private:
    BrowserUndo();
    void registerStep(Step step);
    void discardSnapshots(const Step &step);
    bool restore(Step &step, bool toBefore);

    std::mutex m_implicitLock;
    std::shared_ptr<Transaction> m_implicit; // guarded by m_implicitLock

    QList<Step> m_undoStack;
    QList<Step> m_redoStack;
};

} // namespace fq
