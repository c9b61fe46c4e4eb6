#include "commands/BrowserUndo.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "utils/Log.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUuid>

namespace fq {
namespace {

BrowserUndo::FileState capture(const QString &sidecarPath, const QString &snapshotFolder)
{
    BrowserUndo::FileState state;
    QFile file(sidecarPath);
    if (!QFileInfo(sidecarPath).isFile() || !file.open(QIODevice::ReadOnly))
        return state;
    const QByteArray contents = file.readAll();
    state.exists = true;
    state.size = contents.size();
    state.modificationTimeNs = path::modificationTimeNs(sidecarPath);
    QDir().mkpath(snapshotFolder);
    state.snapshotPath
        = path::appending(snapshotFolder, QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile snapshot(state.snapshotPath);
    if (!snapshot.open(QIODevice::WriteOnly) || snapshot.write(contents) != contents.size())
        state.snapshotPath.clear();
    return state;
}

void removeSnapshot(const BrowserUndo::FileState &state)
{
    if (!state.snapshotPath.isEmpty())
        QFile::remove(state.snapshotPath);
}

} // namespace

// --- transaction ---

BrowserUndo::Transaction::Transaction(QString actionName, QPointer<BrowserUndo> owner)
    : m_actionName(std::move(actionName))
    , m_owner(std::move(owner))
{ }

BrowserUndo::Transaction::~Transaction() = default;

void BrowserUndo::Transaction::recordBefore(const QString &imagePath)
{
    const QString sidecar = XMPWriter::sidecarURL(imagePath);
    const QString heavyEdits = path::deletingExtension(sidecar) + QStringLiteral(".acr");
    const QString folder = BrowserUndo::shared().snapshotFolder();
    std::lock_guard guard(m_lock);
    for (const QString &file : { sidecar, heavyEdits }) {
        const bool known = std::any_of(m_files.cbegin(), m_files.cend(),
            [&file](const FileRecord &record) { return record.sidecarPath == file; });
        if (!known)
            m_files.append(FileRecord { imagePath, file, capture(file, folder), {} });
    }
}

void BrowserUndo::Transaction::finish()
{
    Step step;
    {
        std::lock_guard guard(m_lock);
        if (m_finished)
            return;
        m_finished = true;
        step = Step { m_actionName, m_files };
    }
    if (step.files.isEmpty())
        return;
    const QString folder = BrowserUndo::shared().snapshotFolder();
    for (FileRecord &record : step.files)
        record.after = capture(record.sidecarPath, folder);
    QPointer<BrowserUndo> owner = m_owner;
    DispatchQueue::main().async([owner, step = std::move(step)]() mutable {
        if (owner)
            owner->registerStep(std::move(step));
        else
            for (const FileRecord &record : step.files) {
                removeSnapshot(record.before);
                removeSnapshot(record.after);
            }
    });
}

// --- browser undo ---

BrowserUndo::BrowserUndo() = default;

BrowserUndo &BrowserUndo::shared()
{
    static BrowserUndo *instance = [] {
        auto *undo = new BrowserUndo;
        if (QCoreApplication *app = QCoreApplication::instance())
            undo->moveToThread(app->thread());
        return undo;
    }();
    return *instance;
}

QString BrowserUndo::snapshotFolder() const
{
    return path::appending(AppPaths::caches(), QStringLiteral("BrowserUndoSnapshots"));
}

void BrowserUndo::install()
{
    QDir(snapshotFolder()).removeRecursively();
    for (const Step &step : std::as_const(m_undoStack))
        discardSnapshots(step);
    for (const Step &step : std::as_const(m_redoStack))
        discardSnapshots(step);
    m_undoStack.clear();
    m_redoStack.clear();

    QPointer<BrowserUndo> weak(this);
    SidecarUndoHook::setTransactionFactory(
        [weak](const QString &actionName) -> SidecarUndoHook::Transaction {
            if (!weak)
                return nullptr;
            return std::make_shared<Transaction>(actionName, weak);
        });
    SidecarUndoHook::setFallbackRecorder([weak](const QString &imagePath) {
        if (weak)
            weak->beginTransaction(imagePath);
    });
    logMessage(QStringLiteral("↩️ undo del browser installato (profondita' %1)").arg(depth));
    emit historyChanged();
}

void BrowserUndo::beginTransaction(const QString &imagePath)
{
    std::lock_guard guard(m_implicitLock);
    if (!m_implicit) {
        m_implicit
            = std::make_shared<Transaction>(QStringLiteral("Change"), QPointer<BrowserUndo>(this));
        DispatchQueue::main().async([this] {
            std::shared_ptr<Transaction> closing;
            {
                std::lock_guard closingGuard(m_implicitLock);
                closing = std::move(m_implicit);
                m_implicit.reset();
            }
            if (closing)
                closing->finish();
        });
    }
    m_implicit->recordBefore(imagePath);
}

QString BrowserUndo::undoActionName() const
{
    return m_undoStack.isEmpty() ? QString() : m_undoStack.last().actionName;
}

QString BrowserUndo::redoActionName() const
{
    return m_redoStack.isEmpty() ? QString() : m_redoStack.last().actionName;
}

void BrowserUndo::registerStep(Step step)
{
    for (const Step &undone : std::as_const(m_redoStack))
        discardSnapshots(undone);
    m_redoStack.clear();
    m_undoStack.append(std::move(step));
    while (m_undoStack.size() > depth)
        discardSnapshots(m_undoStack.takeFirst());
    emit historyChanged();
}

void BrowserUndo::discardSnapshots(const Step &step)
{
    for (const FileRecord &record : step.files) {
        removeSnapshot(record.before);
        removeSnapshot(record.after);
    }
}

bool BrowserUndo::restore(Step &step, bool toBefore)
{
    bool complete = true;
    QSet<QString> images;
    QSet<QString> foldersChanged;
    for (qsizetype index = step.files.size() - 1; index >= 0; --index) {
        FileRecord &record = step.files[index];
        // What the file holds now is what the opposite direction restores later.
        FileState &target = toBefore ? record.before : record.after;
        FileState &current = toBefore ? record.after : record.before;
        removeSnapshot(current);
        current = capture(record.sidecarPath, snapshotFolder());

        if (target.exists) {
            QFile snapshot(target.snapshotPath);
            if (target.snapshotPath.isEmpty() || !snapshot.open(QIODevice::ReadOnly)
                || !AtomicFile::write(record.sidecarPath, snapshot.readAll())) {
                complete = false;
                continue;
            }
        } else if (QFileInfo::exists(record.sidecarPath) && !QFile::remove(record.sidecarPath)) {
            complete = false;
            continue;
        }
        if (target.exists != current.exists)
            foldersChanged.insert(path::deletingLastComponent(record.imagePath));
        images.insert(record.imagePath);
    }
    for (const QString &folder : std::as_const(foldersChanged))
        XMPWriter::invalidateFolderStemIndex(folder);
    for (const QString &image : std::as_const(images)) {
        XMPSidecarManager::invalidateMemo(image);
        XMPSidecarRedirect::notifyDidWrite(image);
    }
    return complete;
}

bool BrowserUndo::undo()
{
    if (m_undoStack.isEmpty())
        return false;
    Step step = m_undoStack.takeLast();
    const bool restored = restore(step, /*toBefore=*/true);
    m_redoStack.append(std::move(step));
    emit historyChanged();
    return restored;
}

bool BrowserUndo::redo()
{
    if (m_redoStack.isEmpty())
        return false;
    Step step = m_redoStack.takeLast();
    const bool restored = restore(step, /*toBefore=*/false);
    m_undoStack.append(std::move(step));
    emit historyChanged();
    return restored;
}

} // namespace fq
