// Sidebar nodes and their remove actions; see SidebarNode.h.
#include "sidebar/SidebarNode.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UiServices.h"
#include "sharing/FolderSharingUI/FolderShareCommands.h"
#include "sidebar/SharedFoldersViewModel.h"
#include "utils/BufferedLogger.h"

#include <QtGui/QUndoStack>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace fq {

namespace {

// Holds the picked sidebar node and turns it into a confirmed remove action. performRemove looks
// the node up in the model's current lists and passes the entries to one of the confirmations,
// which return at once; the work happens in their callbacks when the user answers. Hiding trees
// can be undone through setTreesHiddenWithUndo, while leaving a share cannot. Since the callbacks
// outlive the SidebarRemoveContext, they hold pointers to its model, service and selection, which
// must still exist by then.
QString folderName(const SharedFolderEntry &entry)
{
    // The same fallback as the row's title, so the alert names the folder as the sidebar shows it.
    return entry.displayName.isEmpty() ? entry.displayPath : entry.displayName;
}

// An undo command that only runs a function when undone; pushing it does nothing.
class CallOnUndo final : public QUndoCommand
{
public:
    CallOnUndo(const QString &text, std::function<void()> onUndo)
        : QUndoCommand(text)
        , m_onUndo(std::move(onUndo))
    { }
    void undo() override { m_onUndo(); }
    // QUndoStack::push calls redo() itself, and by then the change has already been applied, so
    // doing it here would apply it twice.
    void redo() override { }

private:
    std::function<void()> m_onUndo;
};

} // namespace

QString SidebarNode::removeActionTitle() const
{
    switch (kind) {
    case Kind::Person:
        return QStringLiteral("Stop Participating in All Shared Folders…");
    case Kind::Device:
    case Kind::DeviceFolder:
        return QStringLiteral("Remove from Sidebar…");
    case Kind::SharedFolder:
        return QStringLiteral("Stop Participating…");
    case Kind::SharedByMeFolder:
        return QStringLiteral("Stop Sharing");
    }
    return {};
}

SidebarNodeSelection &SidebarNodeSelection::shared()
{
    // Created on first use and never deleted, so it is not torn down at exit while widgets may
    // still refer to it.
    static auto *selection = new SidebarNodeSelection;
    return *selection;
}

void SidebarNodeSelection::select(const SidebarNode &node)
{
    // Stored before the signal, so that observers reading selected() or isSelected() see the new
    // node.
    m_selected = node;
    Q_EMIT selectionChanged();
    focusKeyView();
    // Becomes null if the selection is destroyed before the queued call runs.
    QPointer<SidebarNodeSelection> self(this);
    // The row's own click may move the focus after us; try again once it has.
    DispatchQueue::main().async([self] {
        if (self)
            self->focusKeyView();
    });
}

void SidebarNodeSelection::clear()
{
    // The focus stays where it is; the key view hands the keyboard to the grid itself on Escape.
    m_selected.reset();
    Q_EMIT selectionChanged();
}

void SidebarNodeSelection::setKeyView(QWidget *view)
{
    // The last view registered wins, and the QPointer resets itself when that view is destroyed.
    m_keyView = view;
}

QWidget *SidebarNodeSelection::keyView() const
{
    return m_keyView;
}

void SidebarNodeSelection::focusKeyView()
{
    if (!m_keyView || !m_keyView->window())
        return;
    // select() comes here twice, and the second call has nothing to do if the focus stayed.
    if (QApplication::focusWidget() != m_keyView)
        m_keyView->setFocus(Qt::OtherFocusReason);
}

bool performRemove(const SidebarNode &node, const SidebarRemoveContext &context)
{
    // Read at the time of the action, so a node picked earlier whose entries have since gone
    // yields false and no alert.
    const QList<SharedFolderEntry> folders = context.model.folders();
    const QList<SharedFolderEntry> devices = context.model.deviceFolders();
    QList<SharedFolderEntry> found;
    switch (node.kind) {
    case SidebarNode::Kind::Person:
        for (const SharedFolderEntry &entry : folders) {
            // Takes in all folders whose owner has this name now, not just those listed when the
            // row was built.
            if (entry.ownerDisplayName.value_or(QString()) == node.text)
                found.append(entry);
        }
        if (found.isEmpty())
            return false;
        confirmStopParticipating(found, node.text, context);
        return true;
    case SidebarNode::Kind::Device:
        for (const SharedFolderEntry &entry : devices) {
            if (deviceKey(entry) == node.text)
                found.append(entry);
        }
        if (found.isEmpty())
            return false;
        // The first entry names the whole device, with its root name standing in when the device
        // name is unknown. The check above guarantees that there is a first entry.
        confirmRemoveFromSidebar(found,
            found.first().deviceName.value_or(found.first().rootName), context);
        return true;
    case SidebarNode::Kind::SharedFolder:
        for (const SharedFolderEntry &entry : folders) {
            if (entry.folderID == node.folderID) {
                confirmStopParticipating({entry}, std::nullopt, context);
                return true;
            }
        }
        return false;
    case SidebarNode::Kind::DeviceFolder:
        for (const SharedFolderEntry &entry : devices) {
            if (entry.folderID == node.folderID) {
                confirmRemoveFromSidebar({entry}, folderName(entry), context);
                return true;
            }
        }
        return false;
    case SidebarNode::Kind::SharedByMeFolder: {
        // No lookup here: the path in the node is enough, so this case returns true without
        // consulting the model.
        SidebarNodeSelection *selection = &context.selection;
        confirmAndStopSharing(node.text, {}, [selection] { selection->clear(); });
        return true;
    }
    }
    return false;
}

void confirmRemoveFromSidebar(const QList<SharedFolderEntry> &entries, const QString &name,
    const SidebarRemoveContext &context)
{
    AlertRequest alert;
    alert.style = AlertRequest::Style::Informational;
    alert.messageText = QStringLiteral("Remove \u201C%1\u201D from the sidebar?").arg(name);
    // The count appears only in the plural text: three entries read "3 folders", a single one is
    // described without a number.
    alert.informativeText = entries.size() < 2
        ? QStringLiteral("Nothing is deleted: the folder stays on the device that uploaded it and "
                         "in the cloud library, and the photos already downloaded stay on this "
                         "computer. Only its row goes away. Edit \u25B8 Undo (Ctrl+Z) puts it back.")
        : QStringLiteral("Nothing is deleted: %1 folders stop being listed here. They stay on the "
                         "device that uploaded them and in the cloud library, and the photos "
                         "already downloaded stay on this computer. Edit \u25B8 Undo (Ctrl+Z) puts "
                         "them back.")
              .arg(entries.size());
    alert.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
    SharedFolderParticipantService *service = &context.service;
    SidebarNodeSelection *selection = &context.selection;
    const auto undoStack = context.undoStack;
    UiServices::shared().showAlert(alert, context.window,
        [entries, service, selection, undoStack](AlertAnswer answer) {
            // Button 0 is the first in alert.buttons, "Remove"; reordering the buttons means
            // changing this test too.
            if (answer.button != 0)
                return;
            // Cleared first, so the selection does not keep pointing at a node whose row is about
            // to go.
            selection->clear();
            // Hiding works on whole trees, so entries that share a tree key collapse into one.
            QSet<QString> keys;
            for (const SharedFolderEntry &entry : entries)
                keys.insert(entry.treeKey());
            setTreesHiddenWithUndo(true, keys, *service, undoStack);
        });
}

void confirmStopParticipating(const QList<SharedFolderEntry> &entries,
    const std::optional<QString> &personName, const SidebarRemoveContext &context)
{
    // The texts below use entries.first(). The assertion stops a debug build on an empty list; a
    // release build returns without an alert.
    Q_ASSERT_X(!entries.isEmpty(), "confirmStopParticipating", "needs at least one entry");
    if (entries.isEmpty())
        return;
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    // A person with one folder gets the same wording as a single folder, naming the folder and not
    // the person.
    if (personName && entries.size() > 1) {
        alert.messageText =
            QStringLiteral("Stop participating in the folders shared by %1?").arg(*personName);
        alert.informativeText =
            QStringLiteral("You will lose access to %1 folders and the previews downloaded to this "
                           "computer will be deleted. The owner keeps everything \u2014 nothing of "
                           "theirs is removed. This can't be undone.")
                .arg(entries.size());
    } else {
        alert.messageText =
            QStringLiteral("Stop participating in \u201C%1\u201D?").arg(folderName(entries.first()));
        alert.informativeText =
            QStringLiteral("You will lose access to this folder and the previews downloaded to "
                           "this computer will be deleted. The owner keeps everything \u2014 "
                           "nothing of theirs is removed. This can't be undone.");
    }
    alert.buttons = {QStringLiteral("Stop Participating"), QStringLiteral("Cancel")};
    // Marks the same index that the callback tests, so both depend on the button order above.
    alert.destructiveButton = 0;
    SharedFoldersViewModel *model = &context.model;
    SidebarNodeSelection *selection = &context.selection;
    UiServices::shared().showAlert(alert, context.window,
        [entries, model, selection](AlertAnswer answer) {
            if (answer.button != 0)
                return;
            selection->clear();
            model->stopParticipating(entries);
        });
}

void setTreesHiddenWithUndo(bool hidden, const QSet<QString> &treeKeys,
    SharedFolderParticipantService &service, const std::function<QUndoStack *()> &undoStack)
{
    // Takes effect before the undo stack is looked up, so the trees change even when there is no
    // stack to register on.
    service.setTreeHidden(hidden, treeKeys);
    QUndoStack *stack = undoStack ? undoStack() : nullptr;
    if (!stack) {
        BufferedLogger::shared().log(QStringLiteral("↩️ undo: «Remove from Sidebar» non "
                                                    "registrato — nessuna finestra a cui "
                                                    "agganciarlo"));
        return;
    }
    SharedFolderParticipantService *target = &service;
    // The inverse runs after the undo has finished and registers its own inverse, so an undo
    // leaves a new "Remove from Sidebar" and no redo.
    stack->push(new CallOnUndo(QStringLiteral("Remove from Sidebar"),
        [hidden, treeKeys, target, undoStack] {
            // Waits until QUndoStack has finished stepping back. The push then made discards the
            // undone command along with its closure, so the queued call carries its own copies.
            // After a hide, the undo calls this with false, and that call registers a command
            // which hides the trees again.
            DispatchQueue::main().async([hidden, treeKeys, target, undoStack] {
                setTreesHiddenWithUndo(!hidden, treeKeys, *target, undoStack);
            });
        }));
}

} // namespace fq
