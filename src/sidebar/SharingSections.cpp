// The sharing sections; see SharingSections.h.
#include "sidebar/SharingSections.h"

#include "browser/GridSort.h"
#include "platform/files/FilePath.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Workspace.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderSharingUI/FolderShareMenu.h"
#include "sidebar/ChromeText.h"
#include "sidebar/SharedFolderCountText.h"
#include "sidebar/SharedFoldersViewModel.h"
#include "sidebar/SidebarRows.h"
#include "sync/LibrarySyncManager.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Builds the rows of three sidebar sections from the model, the share badges and the hooks, and
// wires their clicks and menus. SharingSections::refresh throws out the whole layout and has the
// section methods fill it again; changes in the model, the badges or the selection lead there, as
// does folding a header. Each section method stops on an empty list, adds its header through
// addHeader, and goes on to rows only if that returns true. A tap on a folder row goes first to
// the shared selection and then to the navigate hook. The free functions make the subtitle and
// tooltip texts from their arguments alone.
QString withBytes(const QString &count, const std::optional<qint64> &bytes)
{
    // An unknown size and a size of zero are treated alike: the count stands alone, with no
    // dangling separator.
    if (bytes && *bytes > 0)
        return count + QStringLiteral(" · ") + byteCountText(*bytes);
    return count;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,30)"));
    return line;
}

} // namespace

QString sharedFolderSubtitle(const SharedFolderEntry &entry, const TreePhotoCount &count, bool showsOwner)
{
    // The parts use the same separator as withBytes, so owner, count and size read as one run:
    // "from Ann", then the count, then the size, where a missing owner or size simply drops out.
    QStringList parts;
    if (showsOwner && entry.ownerDisplayName && !entry.ownerDisplayName->isEmpty())
        parts.append(QStringLiteral("from %1").arg(*entry.ownerDisplayName));
    parts.append(withBytes(treeCountText(count, entry), count.declaredBytes));
    return parts.join(QStringLiteral(" · "));
}

QString deviceFolderSubtitle(const SharedFolderEntry &entry, const TreePhotoCount &count)
{
    return withBytes(treeCountText(count, entry), count.declaredBytes);
}

std::optional<QString> sharedByMeSubtitle(std::optional<qint64> photoCount, std::optional<qint64> totalBytes)
{
    // No count gives no subtitle, whatever the size is. A count of 0 gives the count text alone,
    // even when totalBytes holds a value.
    if (!photoCount)
        return std::nullopt;
    if (*photoCount > 0)
        return withBytes(countText(*photoCount), totalBytes);
    return countText(*photoCount);
}

QString sharedFolderTooltip(const SharedFolderEntry &entry)
{
    // The owner line brings its own trailing newline and the read-only line its own leading one.
    // The middle sentence is unconditional, so the text has one to three lines and no blank line
    // at either end.
    QString text;
    if (entry.ownerDisplayName && !entry.ownerDisplayName->isEmpty())
        text += QStringLiteral("Shared with you by %1.").arg(*entry.ownerDisplayName)
            + QLatin1Char('\n');
    text += QStringLiteral("These are previews, not the original files: you can browse, rate and "
                           "develop them, but not export at full resolution.");
    if (!entry.canEdit)
        text += QLatin1Char('\n')
            + QStringLiteral("The owner shared this folder as read-only: edits are disabled.");
    return text;
}

// The model, badges, mirror and selection are kept as references, so they have to outlive this
// widget. The hooks are moved in, and apart from removeContext, which is tested when its menu item
// runs, they are tested for being set wherever a row is built or tapped.
SharingSections::SharingSections(SharedFoldersViewModel &model, FolderShareBadges &badges, FolderThumbMirror &mirror,
    SidebarNodeSelection &selection, SharingSectionsHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_badges(badges)
    , m_mirror(mirror)
    , m_selection(selection)
    , m_hooks(std::move(hooks))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(&m_model, &SharedFoldersViewModel::changed, this, &SharingSections::refresh);
    connect(&m_badges, &FolderShareBadges::badgesChanged, this, &SharingSections::refresh);
    connect(&m_selection, &SidebarNodeSelection::selectionChanged, this, &SharingSections::refresh);
    // The signals only report later changes, so the first rows need a call of their own.
    refresh();
}

void SharingSections::refresh()
{
    // takeAt hands over the layout item but not its widget, so both are disposed of here; it
    // returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        // A refresh often starts inside a signal of one of these widgets: a tap selects a node,
        // and selectionChanged leads straight back here. Deleting at once would destroy the sender
        // while its signal is still running, so deletion waits for the event loop.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The order of these calls is the order of the sections on screen.
    addSharedWithMe();
    addSharedByMe();
    addFromMyDevices();
}

// Builds one folder row for both kinds of tree but leaves adding it to the layout to the caller.
// The device flag picks the icon, badge, texts, node kind and one menu item; showsOwner has an
// effect only when device is false, and inset is the left margin that places a row under its
// group.
QWidget *SharingSections::treeRow(const SharedFolderEntry &entry, bool device, bool showsOwner,
    int inset)
{
    auto *thumbnail = new FolderMirrorThumbnailView(m_mirror, entry.folderID, 48);
    if (device)
        thumbnail->setFallback(QStringLiteral("folder.badge.gearshape"), palette().color(QPalette::Highlight));
    else if (entry.canEdit)
        thumbnail->setFallback(QStringLiteral("folder.badge.person.crop"), palette().color(QPalette::Highlight));
    else
        thumbnail->setFallback(QStringLiteral("lock.doc"), palette().color(QPalette::PlaceholderText));
    QWidget *accessory = nullptr;
    // A device folder gets no badge even when its canEdit is false; the flag is shown only for
    // folders of other people.
    if (!device && !entry.canEdit) {
        auto *badge = new QLabel(QStringLiteral("Read-only"));
        badge->setTextFormat(Qt::PlainText);
        badge->setContentsMargins(5, 2, 5, 2);
        badge->setStyleSheet(QStringLiteral("background: rgba(128,128,128,46); border-radius: 4px; font-size: 9pt"));
        accessory = badge;
    }
    auto *row = new SidebarFolderRow(thumbnail, accessory, this);
    row->setContentsMargins(inset, 0, 0, 0);
    SidebarFolderRowContent content;
    content.title = entry.displayName.isEmpty() ? entry.displayPath : entry.displayName;
    // Counted once for the subtitle and for the size line of the tooltip, so the two agree on
    // whether a size is known.
    const TreePhotoCount count = m_model.treeCount(entry);
    content.subtitle = device ? deviceFolderSubtitle(entry, count) : sharedFolderSubtitle(entry, count, showsOwner);
    // The highlight follows the folder open in the browser and not m_selection, which marks the
    // person and device rows. Without the hook or an open folder no row is highlighted.
    const auto browsed = m_hooks.browsedFolder ? m_hooks.browsedFolder() : std::nullopt;
    content.isSelected = browsed && path::standardized(*browsed) == path::standardized(entry.localFolderURL);
    content.tooltip = device
        ? QStringLiteral("Uploaded from one of your devices. These are 512-px previews, not the "
                         "original files: you can browse, rate and develop them, and the changes "
                         "travel back to the device \u2014 but you can't export at full resolution.")
        : sharedFolderTooltip(entry);
    // The previews here weigh little; the size beside the count is what the photos are.
    if (count.declaredBytes && *count.declaredBytes > 0)
        content.tooltip += QLatin1Char('\n') + QStringLiteral("The size is that of the original files.");
    row->setContent(content);
    const SidebarNode node = device ? SidebarNode::deviceFolder(entry.folderID)
                                    : SidebarNode::sharedFolder(entry.folderID);
    // The lambdas below run long after this call, when the model may have replaced the list that
    // entry refers to, so they capture copies.
    const QString local = entry.localFolderURL;
    connect(row, &SidebarFolderRow::tapped, this, [this, node, local] {
        // Selecting rebuilds the sections at once and marks this row for deletion, so what follows
        // uses only captured values and leaves the row alone.
        m_selection.select(node);
        if (m_hooks.navigate)
            m_hooks.navigate(local);
    });
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, this, [this, row, node, local, device](const QPoint &pos) {
        QMenu menu;
        menu.addAction(QStringLiteral("Open"), [this, local] {
            if (m_hooks.navigate)
                m_hooks.navigate(local);
        });
        if (device)
            menu.addAction(QStringLiteral("Show in File Manager"), [local] { Workspace::shared().revealInFileManager({local}); });
        else
            menu.addAction(QStringLiteral("Refresh sharing status"),
                [] { LibrarySyncManager::shared().refreshSharedFolders(); });
        menu.addSeparator();
        // Title and action come from the same node, so the label matches what performRemove will
        // ask. The context is fetched when the item is chosen, not when the row is built.
        menu.addAction(node.removeActionTitle(), [this, node] {
            if (m_hooks.removeContext)
                performRemove(node, m_hooks.removeContext());
        });
        menu.exec(row->mapToGlobal(pos));
    });
    return row;
}

bool SharingSections::addHeader(const QString &symbol, const QString &title, qsizetype count,
    bool &expanded)
{
    m_layout->addWidget(divider(this));
    auto *header = new SidebarSectionHeader(symbol, title, this);
    header->setCount(count);
    // Set before the connection below is made, so giving the header its initial state cannot start
    // another refresh from within this one.
    header->setExpanded(expanded);
    // The pointer outlives this call, so expanded must refer to a member of this object, as the
    // three flags passed in do; a caller's local variable would dangle. The member also carries
    // the folded state across rebuilds, as the header itself is replaced.
    bool *flag = &expanded;
    connect(header, &SidebarSectionHeader::expandedChanged, this, [this, flag](bool now) {
        *flag = now;
        refresh();
    });
    m_layout->addWidget(header);
    return expanded;
}

void SharingSections::addSharedWithMe()
{
    const QList<SharedFolderEntry> &folders = m_model.folders();
    if (folders.isEmpty())
        return;
    if (!addHeader(QStringLiteral("person.2"), QStringLiteral("Shared with me"), folders.size(),
            m_sharedExpanded))
        return;
    for (const PersonGroup &group : personGroups(folders)) {
        // Folders in a group without a name get no person row above them.
        if (group.name) {
            const SidebarNode node = SidebarNode::person(*group.name);
            auto *row = new SidebarGroupRow(QStringLiteral("person.crop.circle"), *group.name, group.folders.size(), this);
            row->setSelected(m_selection.isSelected(node));
            connect(row, &SidebarGroupRow::tapped, this, [this, node] { m_selection.select(node); });
            m_layout->addWidget(row);
        }
        // Under a person row the folders are indented by 12 and leave out the owner, who is named
        // just above. Without that row the inset is 0 and the subtitle names the owner, if known.
        for (const SharedFolderEntry &entry : group.folders)
            m_layout->addWidget(treeRow(entry, false, !group.name, group.name ? 12 : 0));
    }
    if (m_model.lastError()) {
        auto *error = new QLabel(*m_model.lastError(), this);
        // QLabel would otherwise guess the format, and an error text that looks like markup would
        // be rendered instead of shown as written.
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: orange"));
        m_layout->addWidget(error);
    }
}

void SharingSections::addSharedByMe()
{
    // The union lists a folder once even if both sets hold it: shared {a, b} and underway {b, c}
    // give three rows and a header count of 3.
    QStringList paths = (m_badges.sharedPaths() | m_badges.underwayPaths()).values();
    if (paths.isEmpty())
        return;
    // A set has no useful order, and without sorting the rows could change places between
    // rebuilds. Only the last path component is compared, which is also the title of the row.
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        return finderCompare(path::lastComponent(a), path::lastComponent(b)) < 0;
    });
    if (!addHeader(QStringLiteral("person.crop.circle.badge.checkmark"),
            QStringLiteral("Shared by me"), paths.size(), m_byMeExpanded))
        return;
    for (const QString &folder : paths) {
        const auto browsed = m_hooks.browsedFolder ? m_hooks.browsedFolder() : std::nullopt;
        // Only the browsed side is standardized here, so the match relies on the badges delivering
        // their paths in that form already.
        const bool open = browsed && path::standardized(*browsed) == folder;
        // The store answers at once from what it has, and publishes a newer preview later.
        if (m_hooks.refreshPreview)
            m_hooks.refreshPreview(folder);
        auto *thumbnail = new SidebarThumbnail(48);
        if (const QImage preview = m_hooks.previewImage ? m_hooks.previewImage(folder) : QImage(); !preview.isNull())
            thumbnail->setImage(preview);
        thumbnail->setFallback(QStringLiteral("folder.fill"), palette().color(QPalette::PlaceholderText));
        auto *badge = new QLabel;
        // On the open folder's row the badge is black at alpha 178 of 255, about 70 percent;
        // elsewhere it takes the highlight colour.
        const QColor badgeColour = open ? QColor(0, 0, 0, 178) : palette().color(QPalette::Highlight);
        badge->setPixmap(Symbols::icon(QStringLiteral("person.crop.circle.badge.checkmark"), badgeColour, 12).pixmap(12, 12));
        auto *row = new SidebarFolderRow(thumbnail, badge, this);
        SidebarFolderRowContent content;
        content.title = path::lastComponent(folder);
        // Each path comes from the union above, so one that is not in sharedPaths must be
        // underway. A folder in both sets counts as shared and shows its count.
        const bool underway = !m_badges.sharedPaths().contains(folder);
        if (underway)
            content.subtitle = QStringLiteral("Being shared…");
        else if (const auto subtitle = sharedByMeSubtitle(m_hooks.photoCount ? m_hooks.photoCount(folder) : std::nullopt,
                     m_hooks.totalBytes ? m_hooks.totalBytes(folder) : std::nullopt))
            content.subtitle = *subtitle;
        content.isSelected = open;
        content.tooltip = underway
            ? QStringLiteral("Fenquill is moving this folder into its share. If the program stops before it is done, it goes "
                             "on by itself at the next start.")
            : QStringLiteral("You share this folder through the cloud library. The "
                             "people you invited see previews, ratings and develop "
                             "settings \u2014 the original files stay on this computer.");
        row->setContent(content);
        connect(row, &SidebarFolderRow::tapped, this, [this, folder] {
            m_selection.select(SidebarNode::sharedByMeFolder(folder));
            if (m_hooks.navigate)
                m_hooks.navigate(folder);
        });
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        // This menu is made up by shareMenuItems and does not go through performRemove. The object
        // named in the connection is only its context; the lambda needs just the row, to place the
        // menu, and the path.
        connect(row, &QWidget::customContextMenuRequested, this, [row, folder](const QPoint &pos) {
            QMenu menu;
            menu.addActions(shareMenuItems(folder, &menu));
            menu.exec(row->mapToGlobal(pos));
        });
        m_layout->addWidget(row);
    }
}

void SharingSections::addFromMyDevices()
{
    const QList<SharedFolderEntry> &devices = m_model.deviceFolders();
    if (devices.isEmpty())
        return;
    if (!addHeader(QStringLiteral("ipad.and.iphone"), QStringLiteral("From my devices"),
            devices.size(), m_devicesExpanded))
        return;
    for (const DeviceGroup &group : deviceGroups(devices)) {
        // The node carries the group's key, which performRemove compares with deviceKey of each
        // entry; the group's name is only for display.
        const SidebarNode node = SidebarNode::device(group.key);
        auto *row = new SidebarGroupRow(QStringLiteral("desktopcomputer"), group.name, group.folders.size(), this);
        row->setSelected(m_selection.isSelected(node));
        // A tap on a group row only selects it. There is no single folder to open, so navigate is
        // not called.
        connect(row, &SidebarGroupRow::tapped, this, [this, node] { m_selection.select(node); });
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, node](const QPoint &pos) {
            QMenu menu;
            menu.addAction(node.removeActionTitle(), [this, node] {
                if (m_hooks.removeContext)
                    performRemove(node, m_hooks.removeContext());
            });
            menu.exec(row->mapToGlobal(pos));
        });
        m_layout->addWidget(row);
        for (const SharedFolderEntry &entry : group.folders)
            m_layout->addWidget(treeRow(entry, true, false, 12));
    }
}

} // namespace fq
