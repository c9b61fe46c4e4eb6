// The coordinator as the grid's delegate: selection, opening, the window's bindings written back,
// zoom steps and the browser's shortcuts over the grid.
#include "grid/GridRepresentable.h"

#include "browser/SelectionManager.h"
#include "commands/DevelopTargets.h"
#include "commands/OpenWithPreferences.h"
#include "grid/FQGridView.h"
#include "grid/GridCoordinatorSupport.h"
#include "grid/GridKeyCommands.h"
#include "grid/GridKeys.h"
#include "platform/ui/UiServices.h"
#include "utils/BufferedLogger.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

namespace fq {

using Coordinator = GridRepresentable::Coordinator;

// Selection changes made while callbacks are suppressed are not reported back. An item that is
// null or no longer listed clears the shared selection instead of leaving a stale path in it.
void Coordinator::selectionChanged(FQGridView &, const FQGridItemPtr &item)
{
    if (m_suppressCallbacks)
        return;
    SelectionManager &selection = SelectionManager::shared();
    if (!item || !m_itemsByID.contains(item->itemID)) {
        selection.clearSelection();
        return;
    }
    if (item->isFolder)
        selection.selectFolder(item->url);
    else
        selection.selectImage(item->url);
}

// Only images count, and fewer than two of them is no multiple selection: one image and one folder
// give an empty list, which clears the earlier one.
void Coordinator::multiSelectionChanged(FQGridView &, const QStringList &itemIDs)
{
    QStringList urls;
    for (const QString &id : itemIDs) {
        const auto entry = m_itemsByID.constFind(id);
        if (entry != m_itemsByID.constEnd() && entry->isImage())
            urls.append(entry->url());
    }
    if (urls.size() < 2)
        urls.clear();
    // Unlike the single selection, this is not dropped while callbacks are suppressed but
    // delivered on a later main-queue turn. The list is captured by value, so the coordinator need
    // not exist by then.
    if (m_suppressCallbacks)
        DispatchQueue::main().async(
            [urls] { SelectionManager::shared().setMultiSelectedImageURLs(urls); });
    else
        SelectionManager::shared().setMultiSelectedImageURLs(urls);
}

// Returns the selected images in grid order, leaving out folders and identifiers no longer listed.
// Without a view the list is empty.
QStringList Coordinator::selectedImageFiles() const
{
    QStringList urls;
    if (!m_view)
        return urls;
    // The view keeps a multiple selection as a set: put it in grid order.
    QList<std::pair<qint64, QString>> ordered;
    for (const QString &id : m_view->selectedItemIDs()) {
        const auto entry = m_itemsByID.constFind(id);
        if (entry != m_itemsByID.constEnd() && entry->isImage())
            ordered.append({ m_view->indexOfItemID(id), entry->url() });
    }
    // Pairs compare by index first, so positions 7, 2 and 5 come out as 2, 5 and 7.
    std::sort(ordered.begin(), ordered.end());
    for (const auto &[index, url] : ordered)
        urls.append(url);
    return urls;
}

// The item from the view serves only to look up the current entry; one that has been removed in
// the meantime opens nothing.
void Coordinator::openItem(FQGridView &, const FQGridItemPtr &item, std::uint64_t modifiers)
{
    if (!item)
        return;
    const auto entry = m_itemsByID.constFind(item->itemID);
    if (entry == m_itemsByID.constEnd())
        return;
    if (entry->isFolder()) {
        if (m_parent.onFolderClick)
            m_parent.onFolderClick(entry->url());
        return;
    }
    openImage(*entry, modifiers);
}

// The stored choice for the file's family decides the route: the program's own editor, the
// window's double-click handler, or the general open command. Only the double-click handler
// receives the modifiers.
void Coordinator::openImage(const BrowserItem &entry, std::uint64_t modifiers)
{
    const QString url = entry.url();
    const OpenWithFamily family = openwith::familyOf(url);
    const OpenWithChoice choice = OpenWithPreferences::storedChoice(family);
    if (choice.kind == OpenWithChoice::Kind::hollinmere) {
        // The window's service has precedence; the general launcher is used only when none is set.
        if (m_services.openRawEditor)
            m_services.openRawEditor(url);
        else
            OpenWithPreferences::openInOwnEditor(url);
        return;
    }
    // Only images on the default setting go to the window. Other families on the same setting fall
    // through to the open command below.
    if (choice.kind == OpenWithChoice::Kind::systemDefault && family == OpenWithFamily::images) {
        if (m_parent.onDoubleClick)
            m_parent.onDoubleClick(url, modifiers);
        return;
    }
    OpenWithPreferences::open({ url });
}

void Coordinator::pressSpace(FQGridView &, const FQGridItemPtr &)
{
    if (m_parent.onSpacePressed)
        m_parent.onSpacePressed();
}

void Coordinator::altClickItem(FQGridView &, const FQGridItemPtr &item)
{
    if (!item || item->isFolder)
        return;
    openInSiblingEditor(item->url);
}

// The interaction is noted at once, but the binding is written on a later turn, outside the view's
// own callback. Sizes set while callbacks are suppressed are not written back, which would
// otherwise echo the window's value to it.
void Coordinator::thumbnailSizeChanged(FQGridView &, double size)
{
    if (m_suppressCallbacks)
        return;
    if (m_services.noteInteraction)
        m_services.noteInteraction(2.0);
    later([size](Coordinator &c) {
        c.m_parent.thumbnailSize = size;
        if (c.m_parent.writeThumbnailSize)
            c.m_parent.writeThumbnailSize(size);
    });
}

void Coordinator::scrollOffsetChanged(FQGridView &, double offset)
{
    if (m_suppressCallbacks)
        return;
    if (m_services.noteInteraction)
        m_services.noteInteraction(2.0);
    // Recorded at once, before the deferred write, so between the two the coordinator already
    // holds the new offset while m_parent still has the old one.
    m_lastBindingScroll = offset;
    later([offset](Coordinator &c) {
        c.m_parent.scrollOffset = offset;
        if (c.m_parent.writeScrollOffset)
            c.m_parent.writeScrollOffset(offset);
    });
}

// Layout is reported even while callbacks are suppressed, always on a later turn.
void Coordinator::layoutChanged(
    FQGridView &, double contentHeight, double viewHeight, qint64 columns)
{
    later([contentHeight, viewHeight, columns](Coordinator &c) {
        if (c.m_parent.writeLayout)
            c.m_parent.writeLayout(contentHeight, viewHeight, columns);
    });
}

// Both ends of the range are inclusive, and a last before first means nothing is visible and
// changes nothing.
void Coordinator::visibleRangeChanged(FQGridView &view, qint64 first, qint64 last)
{
    if (last < first)
        return;
    // The range is cut to the items that exist before indexing. With an empty list the end is -1
    // and the loop does not run.
    const qint64 begin = std::max<qint64>(first, 0);
    const qint64 end = std::min<qint64>(last, view.items().size() - 1);
    QSet<QString> shown;
    QString firstImage;
    for (qint64 i = begin; i <= end; ++i) {
        const FQGridItemPtr &item = view.items().at(i);
        if (item->isFolder)
            continue;
        shown.insert(item->url);
        if (firstImage.isNull())
            firstImage = item->url;
    }
    // The visible paths are replaced even while callbacks are suppressed; only the notices to the
    // services below are held back.
    m_requests.setVisiblePaths(std::move(shown));
    if (m_suppressCallbacks)
        return;
    const qint64 count = last - first + 1;
    if (m_services.noteVisibleTiles)
        m_services.noteVisibleTiles(int(count), int(first + count / 2));
    if (!firstImage.isNull() && m_services.recenterScheduler)
        m_services.recenterScheduler(firstImage);
}

// Steps from the size the view is heading for, not the one it shows, so quick presses add up
// during an animation. When there is no further step it beeps, but not for a held key, which would
// beep on every repeat.
void Coordinator::zoomStep(double factor, bool isRepeat)
{
    if (!m_view)
        return;
    if (const auto target = zoomStepTarget(m_view->zoomTargetSize(), factor))
        m_view->animateZoomToSize(*target);
    else if (!isRepeat)
        QApplication::beep();
}

// Returns false only for keys that are no grid command, leaving them to the caller. A recognised
// key counts as handled even when there was nothing to act on.
bool Coordinator::handleKeyDown(FQGridView &view, QKeyEvent &event)
{
    const GridKeyCommand command = gridKeyCommand(gridKey(event), modifierFlags(event));
    switch (command.kind) {
    case GridKeyCommand::Kind::None:
        return false;
    case GridKeyCommand::Kind::ZoomIn:
        zoomStep(1.5, event.isAutoRepeat());
        break;
    case GridKeyCommand::Kind::ZoomOut:
        // The inverse of the zoom-in factor, so one step each way cancels out: 100 to 150 and back
        // to 100.
        zoomStep(2.0 / 3.0, event.isAutoRepeat());
        break;
    case GridKeyCommand::Kind::RotateClockwise:
    case GridKeyCommand::Kind::RotateCounterclockwise: {
        const QStringList targets = selectedDevelopTargets();
        if (!targets.isEmpty())
            rotate(targets, command.kind == GridKeyCommand::Kind::RotateCounterclockwise);
        break;
    }
    case GridKeyCommand::Kind::OpenCurrent:
        if (const FQGridItemPtr item = view.selectedItem())
            openItem(view, item, modifierFlags(event));
        break;
    case GridKeyCommand::Kind::GoToParent:
        if (m_parent.onGoToParent)
            m_parent.onGoToParent();
        break;
    case GridKeyCommand::Kind::SetRating: {
        const QStringList targets = selectedDevelopTargets();
        // With nothing to rate, the state is logged and the key is still consumed.
        if (targets.isEmpty()) {
            const auto selected = SelectionManager::shared().selectedImageURL();
            BufferedLogger::shared().log(QStringLiteral("⭐ A rating key found no photo to rate (selected: %1, %2 photos listed)")
                                             .arg(selected ? QFileInfo(*selected).fileName() : QStringLiteral("none"))
                                             .arg(FolderManager::shared().images().size()));
            break;
        }
        // The view's own ratings are set first for each target; then changeRating() is called once
        // for the whole list.
        for (const QString &url : targets)
            view.setRating(command.rating, url);
        changeRating(command.rating, targets);
        break;
    }
    case GridKeyCommand::Kind::ToggleLabel:
        toggleColorLabel(command.label);
        break;
    case GridKeyCommand::Kind::MoveToTrash:
        moveSelectionToTrash();
        break;
    case GridKeyCommand::Kind::Rename:
        // Renaming takes the single selected image, not the multiple selection, and beeps when
        // there is none.
        if (const auto image = SelectionManager::shared().selectedImageURL())
            renameImage(*image);
        else
            UiServices::shared().beep();
        break;
    }
    return true;
}

} // namespace fq
