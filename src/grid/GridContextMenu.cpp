// The coordinator's context menu for a cell.
#include "grid/GridRepresentable.h"

#include "commands/DevelopTargets.h"
#include "commands/OpenWithPreferences.h"
#include "grid/GridBadges.h"
#include "grid/GridCoordinatorSupport.h"
#include "grid/RawEditHistoryMenu.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPVocabulary.h"

#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>

#include <algorithm>

namespace fq {

using Coordinator = GridRepresentable::Coordinator;
using gridbridge::extensionOf;

namespace {

// The edit row leads somewhere: to the chosen application, or to an editor of this program.
bool canEditWith(const GridNeighbourServices &services, const QString &url)
{
    // A target outside this program needs no further check. The program's own editor is reachable
    // either through the window's service or through the launcher, so one of the two must be set.
    if (OpenWithPreferences::editTarget(url).kind != OpenWithPreferences::EditTarget::Kind::Fenquill)
        return true;
    return services.openRawEditor || OpenWithPreferences::currentLauncher().openOwnEditor;
}

} // namespace

// A click inside the selection acts on the whole selection, a click outside it on the clicked file
// alone. With A and B selected, clicking B gives both and clicking C gives only C. Some rows call
// this again when chosen and so follow a selection that has changed since the menu was built.
QStringList Coordinator::contextMenuTargets(const QString &url) const
{
    const QStringList targets = selectedDevelopTargets();
    return targets.contains(url) ? targets : QStringList { url };
}

// Builds a new menu for each request, with states and check marks as they are at that moment. The
// menu has no parent, so the caller must delete it. A null item gives no menu.
QMenu *Coordinator::menuForItem(FQGridView &, const FQGridItemPtr &item)
{
    if (!item)
        return nullptr;
    auto *menu = new QMenu;
    const QString url = item->url;
    // The menu can outlive the coordinator, so rows hold a weak handle and do nothing once it has
    // expired or its pointer is null.
    std::weak_ptr<Coordinator *> weak = m_alive;
    // Each row acts through the coordinator while it exists; the menu keeps no other state.
    const auto add
        = [&](QMenu *into, const QString &title, std::function<void(Coordinator &)> action) {
              QAction *row = into->addAction(title);
              row->setData(url);
              // The receiver is the menu that holds the row, so the connection ends with that
              // menu.
              QObject::connect(row, &QAction::triggered, into, [weak, action] {
                  const auto alive = weak.lock();
                  if (alive && *alive)
                      action(**alive);
              });
              return row;
          };
    // Folders get this short menu and return early; nothing below has to deal with a folder.
    if (item->isFolder) {
        add(menu, QStringLiteral("Open"), [url](Coordinator &c) {
            if (c.m_parent.onFolderClick)
                c.m_parent.onFolderClick(url);
        });
        add(menu, QStringLiteral("Show in File Manager"),
            [url](Coordinator &) { Workspace::shared().revealInFileManager({ url }); });
        if (m_services.folderShareMenuItems) {
            menu->addSeparator();
            // The service receives the menu along with the folder's path, and the actions it
            // returns are appended as they are.
            menu->addActions(m_services.folderShareMenuItems(url, menu));
        }
        return menu;
    }
    // This list is fixed while the menu is built. Rows that capture it act on these files even if
    // the selection changes before one is chosen.
    const QStringList targets = contextMenuTargets(url);
    const bool plural = targets.size() >= 2;
    // A row whose service this program does not have yet is drawn disabled.
    const auto addService = [&](QMenu *into, const QString &title, const auto &service, auto argument) {
        // The service and its argument are copied into the row, so a later change to m_services
        // does not reach a menu already built.
        QAction *row = add(into, title, [service, argument](Coordinator &) {
            if (service)
                service(argument);
        });
        row->setEnabled(bool(service));
        return row;
    };
    // Vector documents get neither of the edit rows. The suffix is lowered first because
    // extensionOf() keeps the file's own case.
    if (!vectorDocumentExtensions().contains(extensionOf(url).toLower())) {
        QAction *edit = add(menu, OpenWithPreferences::editMenuTitle(url), [url](Coordinator &c) { c.editImage(url); });
        edit->setEnabled(canEditWith(m_services, url));
        edit->setIcon(OpenWithPreferences::editorIcon(url));
        addService(menu, QStringLiteral("Edit (LibRaw Processing)"), m_services.openPlatformEditor, url);
    }
    // The submenu belongs to the menu and is destroyed with it. Its callbacks do not pass through
    // add(), so they repeat the check that the coordinator still exists.
    auto *history = new RawEditHistoryMenu(
        url,
        [weak](const RawEditHistoryMenuTarget &target) {
            const auto alive = weak.lock();
            if (alive && *alive)
                (*alive)->historyRevert(target);
        },
        [weak](const RawEditHistoryMenuTarget &target) {
            const auto alive = weak.lock();
            if (alive && *alive)
                (*alive)->historyBranch(target);
        },
        menu);
    menu->addMenu(history);
    menu->addSeparator();
    addService(menu, QStringLiteral("Publish Online…"), m_services.publishOnline, targets);
    if (isImageWebPublished(url)) {
        addService(menu, QStringLiteral("Open Web Page"), m_services.openWebPage, url);
        addService(menu, QStringLiteral("Copy Web Link"), m_services.copyWebLink, url);
    }
    // Only the clicked file decides whether the row appears, but the request covers all targets.
    if (m_services.isOriginalMissing && m_services.isOriginalMissing(url)) {
        // Qt draws menu rows in one palette, so this row keeps the plain title.
        add(menu,
            plural ? QStringLiteral("Request Originals from the Other Computer")
                   : QStringLiteral("Request Original from the Other Computer"),
            [targets, request = m_services.requestOriginals](Coordinator &) {
                if (request && !targets.isEmpty())
                    request(targets);
            });
    }
    // One target in the shared zone is enough to show the row, and the whole list is then sent.
    // The service is tested first because any_of would call an empty function.
    if (m_services.isInSharedZone
        && std::any_of(targets.begin(), targets.end(), m_services.isInSharedZone)) {
        add(menu,
            plural ? QStringLiteral("Send Originals to the Cloud Library Share")
                   : QStringLiteral("Send Original to the Cloud Library Share"),
            [targets, send = m_services.sendOriginalsToShare](Coordinator &) {
                if (send && !targets.isEmpty())
                    send(targets);
            });
    }
    menu->addSeparator();
    add(menu, OpenWithPreferences::openMenuTitle(url),
        [url](Coordinator &c) { OpenWithPreferences::open(c.contextMenuTargets(url)); })
        ->setIcon(OpenWithPreferences::openIcon(url));
    add(menu, QStringLiteral("Show in File Manager"),
        [url](Coordinator &) { Workspace::shared().revealInFileManager({ url }); });
    add(menu, QStringLiteral("Find Similar"), [url](Coordinator &c) { c.findSimilar(url); })
        ->setEnabled(bool(m_services.findSimilar));
    QAction *exportTags = add(menu, QStringLiteral("Export Recognized Tags to XMP…"), [url](Coordinator &c) {
        if (c.m_services.exportRecognizedTags)
            c.m_services.exportRecognizedTags(c.contextMenuTargets(url));
    });
    const QString unavailable
        = m_services.exportRecognizedTagsUnavailable ? m_services.exportRecognizedTagsUnavailable() : QString();
    // An empty reason means the export is available. With a reason the row stays visible but
    // disabled and carries the text as its tooltip.
    exportTags->setEnabled(bool(m_services.exportRecognizedTags) && unavailable.isEmpty());
    if (!unavailable.isEmpty()) {
        exportTags->setToolTip(unavailable);
        // Qt menus do not show their actions' tooltips unless this is switched on.
        menu->setToolTipsVisible(true);
    }
    add(menu, QStringLiteral("Rename…"), [url](Coordinator &c) { c.renameImage(url); });
    // This row and the next exist only when an entry for the application is found, since its name
    // is part of the title.
    if (const auto sibling = siblingEditorEntry())
        add(menu, QStringLiteral("Open in ") + sibling->name, [url](Coordinator &c) { c.openInSiblingEditor(url); });
    if (const auto editor = imageEditorEntry())
        add(menu, QStringLiteral("Open in ") + editor->name, [url](Coordinator &c) { c.openInImageEditor(url); });
    menu->addSeparator();
    // Rotation, reset and rating pass only the clicked file, even when it is part of a larger
    // selection; the colour labels below use the whole selection.
    add(menu, QStringLiteral("Rotate Clockwise"),
        [url](Coordinator &c) { c.rotate({ url }, false); });
    add(menu, QStringLiteral("Rotate Counter-Clockwise"),
        [url](Coordinator &c) { c.rotate({ url }, true); });
    menu->addSeparator();
    add(menu, QStringLiteral("Reset Transformations"),
        [url](Coordinator &c) { c.resetTransformations(url); });
    menu->addSeparator();
    const qint64 rating = XMPRatingService::shared().rating(url);
    for (int stars = 1; stars <= 6; ++stars) {
        // The remainder puts the zero rating last: 5 stays 5 and 6 becomes 0. The title repeats
        // the star character tag times, which for zero would be empty, hence the separate text.
        const int tag = stars % 6; // 1 … 5, then "No Rating"
        QAction *row
            = add(menu, tag == 0 ? QStringLiteral("No Rating") : QString(tag, QChar(0x2605)),
                [url, tag](Coordinator &c) { c.changeRating(tag, { url }); });
        row->setCheckable(true);
        // A stored rating outside 0 to 5 leaves all six rows unchecked.
        row->setChecked(rating == tag);
    }
    menu->addSeparator();
    QMenu *labels = menu->addMenu(QStringLiteral("Color Label"));
    const std::optional<XMPColorLabel> current
        = colorLabelFromXMPLabel(XMPRatingService::shared().colorLabel(url));
    // The digits the grid takes for the four first labels, shown (and pressed) on their rows.
    int digit = Qt::Key_6;
    for (XMPColorLabel label : allColorLabels()) {
        const QString name = rawValue(label);
        QAction *row = add(labels, name,
            [url, name](Coordinator &c) { c.changeColorLabel(name, c.contextMenuTargets(url)); });
        // The key codes of the digits are consecutive, so counting up gives 6, 7, 8 and 9. Labels
        // after the fourth get no shortcut, as the next code is no longer a digit.
        if (digit <= Qt::Key_9)
            row->setShortcut(QKeySequence(digit++));
        row->setCheckable(true);
        row->setChecked(current == label);
        QPixmap swatch(12, 12);
        swatch.fill(Qt::transparent);
        QPainter painter(&swatch);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A label name without a colour of its own gets a grey swatch.
        painter.setBrush(labelColorForName(name).value_or(QColor(Qt::gray)));
        painter.drawEllipse(QRectF(0.5, 0.5, 11, 11));
        // Painting must end before the pixmap is handed to the icon.
        painter.end();
        row->setIcon(QIcon(swatch));
    }
    labels->addSeparator();
    QAction *none = add(labels, QStringLiteral("None"),
        [url](Coordinator &c) { c.changeColorLabel(std::nullopt, c.contextMenuTargets(url)); });
    none->setCheckable(true);
    // Checked whenever the stored label did not map to a known one, so exactly this row or a
    // matching label row carries the mark.
    none->setChecked(!current);
    return menu;
}

} // namespace fq
