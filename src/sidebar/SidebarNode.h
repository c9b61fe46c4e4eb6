// The entries of the sidebar's sharing sections a user can pick (a person, a device, a tree, a
// folder the user shares), the one process-wide pick, and each entry's remove action with its
// confirmation.
#pragma once

#include "sharing/SharedFolderParticipantService.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QUndoStack;
class QWidget;

namespace fq {

class SharedFoldersViewModel;

struct SidebarNode
{
    enum class Kind { Person, Device, SharedFolder, DeviceFolder, SharedByMeFolder };
    Kind kind = Kind::Person;
    QString text;  // Person: the name; Device: the device key; SharedByMeFolder: the path
    QUuid folderID; // SharedFolder, DeviceFolder

    static SidebarNode person(const QString &name) { return {Kind::Person, name, {}}; }
    static SidebarNode device(const QString &key) { return {Kind::Device, key, {}}; }
    static SidebarNode sharedFolder(const QUuid &id) { return {Kind::SharedFolder, {}, id}; }
    static SidebarNode deviceFolder(const QUuid &id) { return {Kind::DeviceFolder, {}, id}; }
    static SidebarNode sharedByMeFolder(const QString &path)
    {
        return {Kind::SharedByMeFolder, path, {}};
    }
    friend bool operator==(const SidebarNode &, const SidebarNode &) = default;

    // The title of the node's remove item.
    QString removeActionTitle() const;
};

// The picked node. Main thread. Picking gives the keyboard to the registered key view.
class SidebarNodeSelection : public QObject
{
    Q_OBJECT
public:
    static SidebarNodeSelection &shared();

    const std::optional<SidebarNode> &selected() const { return m_selected; }
    bool isSelected(const SidebarNode &node) const { return m_selected == node; }
    // Selects the node (observers hear of it even when it was selected) and focuses the key view,
    // now and once more on the next main-queue turn.
    void select(const SidebarNode &node);
    void clear();
    void setKeyView(QWidget *view);
    QWidget *keyView() const;

Q_SIGNALS:
    void selectionChanged();

private:
    void focusKeyView();

    std::optional<SidebarNode> m_selected;
    QPointer<QWidget> m_keyView;
};

// What the remove actions need around them. Main thread.
struct SidebarRemoveContext
{
    SharedFoldersViewModel &model;
    SharedFolderParticipantService &service;
    SidebarNodeSelection &selection;
    // The main window's undo stack, or none.
    std::function<QUndoStack *()> undoStack;
    QWidget *window = nullptr;
};

// Finds the node's entries and asks for confirmation (the answer acts later): false when the node
// has no entry any more, true otherwise.
bool performRemove(const SidebarNode &node, const SidebarRemoveContext &context);
// The confirmations themselves (answers arrive through UiServices).
void confirmRemoveFromSidebar(const QList<SharedFolderEntry> &entries, const QString &name,
    const SidebarRemoveContext &context);
void confirmStopParticipating(const QList<SharedFolderEntry> &entries,
    const std::optional<QString> &personName, const SidebarRemoveContext &context);
// Hides or shows the trees and registers the inverse on the undo stack (no redo comes of it).
void setTreesHiddenWithUndo(bool hidden, const QSet<QString> &treeKeys,
    SharedFolderParticipantService &service, const std::function<QUndoStack *()> &undoStack);

} // namespace fq
