// The program node; see ProgramNode.h.
#include "app/node/ProgramNode.h"

#include "AssembledServices.h"
#include "app/CommandMenus.h"
#include "app/FenquillApp.h"
#include "browser/FileTypes.h"
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/ImageIODecoder.h"
#include "develop/EditHistoryStore.h"
#include "grid/FQGridView.h"
#include "sharing/FolderSharingUI/FolderShareMenu.h"
#include "sharing/SharedFolderActivity.h"
#include "sidebar/SidebarRows.h"
#include "platform/defaults/Defaults.h"
#include "platform/paths/AppPaths.h"
#include "sync/LibrarySyncCore.h"
#include "sync/LibrarySyncManager.h"
#include "utils/BufferedLogger.h"
#include "utils/FileLogger.h"
#include "window/GridHostView.h"
#include "window/NewContentView.h"
#include "xmp/XMPOrientationService.h"
#include "support/node/NodeAnswers.h"
#include "support/node/SyncStatusNames.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QImageReader>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QMenu>

#include <algorithm>

namespace fq::testing_support {

namespace {

// The program's widget of that object name, in any of its windows.
template <class Widget> Widget *namedWidget(const QString &name)
{
    // Both the object name and the widget class must match. A widget of the right name but another
    // class does not end the search, which lets text() try one name as a label, a field and a
    // button in turn. Hidden widgets are found too, since visibility is not asked.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->objectName() == name) {
            if (auto *found = qobject_cast<Widget *>(widget))
                return found;
        }
    }
    return nullptr;
}

bool isSidecar(const QString &name)
{
    return name.endsWith(QStringLiteral(".xmp"), Qt::CaseInsensitive);
}

// How far a copy is decoded to see its shape and which side is red: a small decode answers in
// bounded time for a library of thousands, where the full pixels overran the answer's deadline.
constexpr int lookingEdge = 128;

// A file as the scenarios check it; with `pixels`, its shown size and whether it stands upright.
QJsonObject describeFile(const QFileInfo &entry, const QString &shownPath, bool pixels)
{
    // Path, name and size are in every description. The remaining keys appear only when they could
    // be read, so a scenario must treat an absent "text" or "width" as not known rather than as
    // empty or zero.
    QJsonObject file { { QStringLiteral("path"), shownPath }, { QStringLiteral("name"), entry.fileName() },
        { QStringLiteral("size"), entry.size() } };
    // Sidecars leave before `pixels` is looked at, so their text is in the answer even when the
    // command asked for no pixels. A sidecar that cannot be opened is listed without "text".
    if (isSidecar(entry.fileName())) {
        QFile text(entry.filePath());
        if (text.open(QIODevice::ReadOnly))
            file.insert(QStringLiteral("text"), QString::fromUtf8(text.readAll()));
        return file;
    }
    // The bookkeeping beside the copies has no pixels to look at.
    if (!pixels || !isImageFileURLCached(entry.filePath()))
        return file;
    // As the browser shows it: decoded as the level cache decodes (the file's own orientation
    // applied), then turned as the sidecar adds.
    const XMPOrientation turn = XMPOrientationService::shared().relativeOrientation(entry.filePath());
    // The decode is kept small, so this image serves for orientation and colour only; the reported
    // size is worked out below.
    const QImage image = XMPOrientationService::orientedImage(
        ImageIODecoder::decodeThumbnail(entry.filePath(), lookingEdge), turn.mirrored, turn.quarterTurnsCW);
    // A picture that does not decode keeps its entry, but without width, height and redOnTop.
    if (!image.isNull()) {
        // The stored size from the file's header, standing as the decoded picture stands.
        QSize shown = QImageReader(entry.filePath()).size();
        // QImageReader::size() does not apply the file's orientation, so the decoded picture
        // decides which way the sides go. A header of 6000x4000 beside a decode of 85x128 differs
        // in being wider than high, so it is transposed and reported as 4000x6000. When the header
        // gives no size, the small decode's own size is reported instead.
        if (!shown.isValid())
            shown = image.size();
        else if ((shown.width() > shown.height()) != (image.width() > image.height()))
            shown.transpose();
        file.insert(QStringLiteral("width"), shown.width());
        file.insert(QStringLiteral("height"), shown.height());
        // Which side is red: the scenarios' turned photos are red on top when upright.
        const QRgb top = image.pixel(image.width() / 2, image.height() / 8);
        // The sample is one pixel in the middle column, an eighth of the way down: (42, 16) in an
        // 85x128 decode. The wide thresholds leave room for compression to shift the red a little.
        file.insert(QStringLiteral("redOnTop"), qRed(top) > 160 && qGreen(top) < 100);
    }
    return file;
}

// A button's title as the person reads it, without its mnemonic mark.
QString shownTitle(const QAbstractButton *button)
{
    // text() returns a copy, so removing the mark leaves the button itself unchanged: a button set
    // to "&Share" is matched and listed as "Share".
    return button->text().remove(QLatin1Char('&'));
}

// The open windows besides the main one, newest last.
QList<QWidget *> otherWindows(const QWidget *main)
{
    // Visibility is required because Qt keeps closed windows among the top-level widgets until
    // they are deleted; without the test a dismissed dialog could still be found and pressed.
    QList<QWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != main && widget->isWindow() && widget->isVisible())
            found.append(widget);
    }
    return found;
}

// The rows a list or tree shows, by their first column.
QStringList shownItems(const QWidget *view)
{
    // Rows are items, not child widgets, so shownTexts() cannot meet them in its walk and asks
    // here. A tree gives its top-level rows only, and a widget of another class gives an empty
    // list.
    QStringList texts;
    if (const auto *list = qobject_cast<const QListWidget *>(view)) {
        for (int row = 0; row < list->count(); ++row)
            texts.append(list->item(row)->text());
    } else if (const auto *tree = qobject_cast<const QTreeWidget *>(view)) {
        for (int row = 0; row < tree->topLevelItemCount(); ++row)
            texts.append(tree->topLevelItem(row)->text(0));
    }
    return texts;
}

// What a window shows a person: its labels, text, fields, boxes, buttons and the rows of its lists.
QStringList shownTexts(const QWidget *window)
{
    QStringList texts;
    // findChildren descends through all levels, and isVisibleTo() also rejects a child whose
    // parent inside the window is hidden. The texts of a page that is not in front therefore stay
    // out.
    for (const QWidget *child : window->findChildren<QWidget *>()) {
        if (!child->isVisibleTo(window))
            continue;
        if (const auto *label = qobject_cast<const QLabel *>(child))
            texts.append(label->text());
        else if (const auto *area = qobject_cast<const QTextEdit *>(child))
            texts.append(area->toPlainText());
        else if (qobject_cast<const QListWidget *>(child) || qobject_cast<const QTreeWidget *>(child))
            texts.append(shownItems(child));
        else if (const auto *field = qobject_cast<const QLineEdit *>(child))
            texts.append(field->text());
        else if (const auto *box = qobject_cast<const QComboBox *>(child))
            texts.append(box->currentText());
        else if (const auto *button = qobject_cast<const QAbstractButton *>(child))
            texts.append(shownTitle(button));
    }
    return texts;
}

// The newest open window whose title or texts hold `text`.
QWidget *windowShowing(const QWidget *main, const QString &text)
{
    // The walk goes backwards so that a dialog opened on top of another wins when both hold the
    // text. Matching is by substring and case-sensitive. An empty `text` is contained in
    // everything, so a command that names no window gets the last one in the list.
    const QList<QWidget *> windows = otherWindows(main);
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        if ((*it)->windowTitle().contains(text))
            return *it;
        // The contents are gathered only when the title did not match, as that walks through the
        // window's whole widget tree.
        const QStringList texts = shownTexts(*it);
        if (std::any_of(texts.cbegin(), texts.cend(), [&](const QString &shown) { return shown.contains(text); }))
            return *it;
    }
    return nullptr;
}

} // namespace

// Builds the application with the assembled test services and launches it at once. Launch work can
// still be pending when the first command arrives, which is why menu() and the grid commands check
// that what they need exists.
ProgramNode::ProgramNode(QApplication &application)
    : m_app(std::make_unique<FenquillApp>(application, std::make_unique<test::AssembledServices>()))
{
    m_app->launch();
}

// Defined here, where FenquillApp.h is included and the type is complete, as destroying m_app
// requires.
ProgramNode::~ProgramNode() = default;

// Dispatches on "cmd". Apart from waitFor, each branch answers before this method returns, and a
// triggered action or clicked button runs its handler first, so the reply goes out only when that
// handler is done. A new command must likewise call `reply` exactly once on each path, refusals
// included, or the sender waits until its own timeout.
void ProgramNode::handle(const QJsonObject &command, Reply reply)
{
    const QString name = command.value(QStringLiteral("cmd")).toString();
    // The one command that answers later: the callback is moved into the poll, so it must not be
    // used here afterwards.
    if (name == u"waitFor")
        waitFor(command, std::move(reply));
    else if (name == u"setting")
        reply(setting(command));
    else if (name == u"open")
        reply(open(command));
    else if (name == u"menu")
        reply(menu(command));
    else if (name == u"settings")
        reply(settings(command));
    else if (name == u"fill")
        reply(fill(command));
    else if (name == u"click")
        reply(click(command));
    else if (name == u"text")
        reply(text(command));
    else if (name == u"key")
        reply(key(command));
    else if (name == u"press")
        reply(press(command));
    else if (name == u"type")
        reply(type(command));
    else if (name == u"choose")
        reply(choose(command));
    else if (name == u"pick")
        reply(pick(command));
    else if (name == u"shot") {
        // What a person would see of the window, for looking at it by eye.
        QWidget *window = command.value(QStringLiteral("window")).toString().isEmpty()
            ? m_app->mainWindow()
            : windowShowing(m_app->mainWindow(), command.value(QStringLiteral("window")).toString());
        // grab() renders the widget itself instead of copying the screen, so windows lying over it
        // do not show in the picture. The format is PNG whatever the path's extension.
        const QString path = command.value(QStringLiteral("path")).toString();
        if (!window || path.isEmpty())
            reply(failed(QStringLiteral("no such window, or no path")));
        else
            reply(window->grab().save(path, "PNG") ? ok() : failed(QStringLiteral("cannot write ") + path));
    }
    else if (name == u"folderMenu")
        reply(folderMenu(command));
    else if (name == u"itemMenu")
        reply(itemMenu(command));
    else if (name == u"windows") {
        // The main window is left out, so an empty array means that no dialog or other window is
        // open.
        QJsonArray windows;
        for (const QWidget *window : otherWindows(m_app->mainWindow())) {
            windows.append(QJsonObject { { QStringLiteral("title"), window->windowTitle() },
                { QStringLiteral("texts"), QJsonArray::fromStringList(shownTexts(window)) } });
        }
        reply(ok({ { QStringLiteral("windows"), windows } }));
    }
    else if (name == u"grid")
        reply(grid());
    else if (name == u"favorites") {
        // The sidebar's favourites, as the browsing model lists them.
        QJsonArray folders;
        // Read from the model, while the "sidebar" command reads the row widgets; comparing the
        // two shows whether the sidebar has followed the model.
        for (const MappedFolder &folder : FolderManager::shared().folders())
            folders.append(folder.url);
        reply(ok({ { QStringLiteral("folders"), folders } }));
    }
    else if (name == u"status")
        reply(ok(status()));
    else if (name == u"files") {
        // One folder level, sorted by name, hidden files included. A folder that does not exist
        // gives an empty list, not a refusal, so a scenario can poll until a file arrives.
        QJsonArray files;
        const QFileInfoList entries
            = QDir(command.value(QStringLiteral("folder")).toString()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo &entry : entries)
            files.append(describeFile(entry, entry.fileName(), command.value(QStringLiteral("pixels")).toBool(true)));
        reply(ok({ { QStringLiteral("files"), files } }));
    } else if (name == u"copies") {
        // Unlike "files", this walks both roots through all their subfolders and reports each path
        // relative to `base`, so files of the same name in different subfolders stay
        // distinguishable by "path".
        const QString base = AppPaths::applicationSupport();
        QStringList paths;
        for (const QString &root : { QStringLiteral("Shared"), QStringLiteral("From My Devices") }) {
            QDirIterator it(QDir(base).filePath(root), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                paths.append(it.next());
        }
        // QDirIterator promises no order, so the paths are sorted to make answers comparable from
        // one call to the next.
        paths.sort();
        const bool pixels = command.value(QStringLiteral("pixels")).toBool(true);
        QJsonArray files;
        for (const QString &path : std::as_const(paths))
            files.append(describeFile(QFileInfo(path), QDir(base).relativeFilePath(path), pixels));
        reply(ok({ { QStringLiteral("base"), base }, { QStringLiteral("files"), files } }));
    } else if (name == u"log") {
        // "containing" may be one string or an array, and a line is kept when it holds at least
        // one of them. Leaving it out yields one empty string, which matches every line; an empty
        // array matches none.
        QStringList containing;
        const QJsonValue wanted = command.value(QStringLiteral("containing"));
        for (const QJsonValue &text : wanted.isArray() ? wanted.toArray() : QJsonArray { wanted })
            containing.append(text.toString());
        // Flushed before the file is opened; lines still held in the buffer would otherwise be
        // absent from the answer.
        BufferedLogger::shared().flushSync();
        QJsonArray lines;
        QFile file(FileLogger::shared().logFileURL());
        // A log that cannot be opened gives an empty list with an ok answer, the same as a log
        // without a matching line.
        if (file.open(QIODevice::ReadOnly)) {
            QTextStream stream(&file);
            while (!stream.atEnd()) {
                const QString line = stream.readLine();
                if (std::any_of(containing.cbegin(), containing.cend(), [&](const QString &text) { return line.contains(text); }))
                    lines.append(line);
            }
        }
        reply(ok({ { QStringLiteral("lines"), lines } }));
    } else if (name == u"activity") {
        QJsonArray events;
        for (const SharedFolderActivity::Event &event : SharedFolderActivity::shared().events())
            events.append(QJsonObject { { QStringLiteral("title"), event.title() }, { QStringLiteral("detail"), event.detail() } });
        reply(ok({ { QStringLiteral("events"), events } }));
    } else if (name == u"history") {
        // "exposure" is the first of the payload's values. A version without values reports 0.0 as
        // well, so the number alone does not tell the two apart. "picture" says that a thumbnail
        // location is recorded, not that the file was looked at.
        QJsonArray versions;
        for (const RawEditHistory::Version &version : RawEditHistory::versions(command.value(QStringLiteral("image")).toString())) {
            versions.append(QJsonObject { { QStringLiteral("origin"), version.origin.value_or(QString()) },
                { QStringLiteral("exposure"), version.payload.values.empty() ? 0.0 : version.payload.values[0] },
                { QStringLiteral("picture"), version.thumbnailURL.has_value() } });
        }
        reply(ok({ { QStringLiteral("versions"), versions } }));
    } else if (name == u"sidebar") {
        // Taken from the row widgets, so the answer is what the sidebar has built. isHidden() is
        // true only for rows hidden themselves; a row inside a parent that is not showing still
        // counts.
        QJsonArray rows;
        for (const SidebarFolderRow *row : m_app->mainWindow()->findChildren<SidebarFolderRow *>()) {
            // Rows on their way out (a section rebuilt) are hidden until they go.
            if (row->isHidden())
                continue;
            const auto *mosaic = row->findChild<FolderMirrorThumbnailView *>();
            // The section follows from the direct parent's object name: rows placed straight in
            // "FavoritesList" are favourites, and every other row is reported as "sharing".
            // Renaming that list or nesting its rows deeper would change the answers.
            const bool favorite = row->parentWidget() && row->parentWidget()->objectName() == QStringLiteral("FavoritesList");
            rows.append(QJsonObject { { QStringLiteral("section"), favorite ? QStringLiteral("favorites") : QStringLiteral("sharing") },
                { QStringLiteral("title"), row->content().title },
                { QStringLiteral("subtitle"), row->content().subtitle.value_or(QString()) }, { QStringLiteral("mosaic"), mosaic && mosaic->hasImage() } });
        }
        reply(ok({ { QStringLiteral("rows"), rows } }));
    } else
        reply(failed(QStringLiteral("unknown command ") + name));
}

// Writes straight to the defaults, without going through the settings window. A null or absent
// "value" removes the key instead of storing a null, so readers fall back to their own default.
QJsonObject ProgramNode::setting(const QJsonObject &command)
{
    const QString key = command.value(QStringLiteral("key")).toString();
    const QJsonValue value = command.value(QStringLiteral("value"));
    if (key.isEmpty())
        return failed(QStringLiteral("no key"));
    if (value.isNull() || value.isUndefined())
        Defaults::shared().remove(key);
    else
        Defaults::shared().setValue(key, value.toVariant());
    return ok();
}

// Hands the paths to the application as an open request. The ok means only that they were handed
// over; ProgramComputer::open() therefore goes on asking for the grid until the folder is listed.
QJsonObject ProgramNode::open(const QJsonObject &command)
{
    QStringList paths;
    for (const QJsonValue &path : command.value(QStringLiteral("paths")).toArray())
        paths.append(path.toString());
    // toArray() gives an empty array for anything that is not one, so a bare string under "paths"
    // is refused here too.
    if (paths.isEmpty())
        return failed(QStringLiteral("no paths"));
    m_app->handleRequests(paths);
    return ok();
}

// Triggers a menu bar item by its menu's title and its own. A disabled item is not a refusal: the
// answer is ok with "enabled" false and nothing triggered, so a scenario can check that an item is
// greyed out.
QJsonObject ProgramNode::menu(const QJsonObject &command)
{
    const QString menuTitle = command.value(QStringLiteral("menu")).toString();
    const QString itemTitle = command.value(QStringLiteral("item")).toString();
    if (!m_app->menus())
        return failed(QStringLiteral("no menu bar yet"));
    // As before a menu opens: the items follow the models.
    m_app->menus()->refresh();
    QAction *action = m_app->menus()->action(menuTitle, itemTitle);
    if (!action)
        return failed(QStringLiteral("no item ") + menuTitle + QStringLiteral(" ▸ ") + itemTitle);
    // Read before triggering, since the action may change its own state; the answer reports how
    // the item stood when it was chosen.
    const bool enabled = action->isEnabled();
    if (enabled)
        action->trigger();
    return ok({ { QStringLiteral("enabled"), enabled } });
}

// Needed before fill() and click() can reach fields that exist only once the settings are built;
// ProgramComputer::signIn() sends it first for that reason.
QJsonObject ProgramNode::settings(const QJsonObject &)
{
    m_app->showSettings();
    return ok();
}

// Replaces a field's text by object name, in whichever window the field lives. The field gets no
// Return key, so anything that acts on Return needs a separate step.
QJsonObject ProgramNode::fill(const QJsonObject &command)
{
    const QString name = command.value(QStringLiteral("name")).toString();
    auto *field = namedWidget<QLineEdit>(name);
    if (!field)
        return failed(QStringLiteral("no field ") + name);
    if (!field->isEnabled())
        return failed(QStringLiteral("the field is disabled: ") + name);
    field->setFocus();
    // insert() deletes the selected text, so selecting everything first makes this a replacement,
    // and an empty "text" clears the field. The result passes the field's validator, as typed
    // input does.
    field->selectAll();
    field->insert(command.value(QStringLiteral("text")).toString());
    return ok();
}

// Finds the button by object name, while press() goes by window and visible title. Qt ignores
// click() on a disabled button, so that case is refused explicitly; otherwise the scenario would
// go on as if the click had worked.
QJsonObject ProgramNode::click(const QJsonObject &command)
{
    const QString name = command.value(QStringLiteral("name")).toString();
    auto *button = namedWidget<QAbstractButton>(name);
    if (!button)
        return failed(QStringLiteral("no button ") + name);
    if (!button->isEnabled())
        return failed(QStringLiteral("the button is disabled: ") + name);
    button->click();
    return ok();
}

// The classes are tried in a fixed order, label, field, button, and the first one holding the name
// answers. A button's text comes raw, with any mnemonic mark, unlike the titles press() compares.
QJsonObject ProgramNode::text(const QJsonObject &command)
{
    const QString name = command.value(QStringLiteral("name")).toString();
    if (auto *label = namedWidget<QLabel>(name))
        return ok({ { QStringLiteral("text"), label->text() } });
    if (auto *field = namedWidget<QLineEdit>(name))
        return ok({ { QStringLiteral("text"), field->text() } });
    if (auto *button = namedWidget<QAbstractButton>(name))
        return ok({ { QStringLiteral("text"), button->text() }, { QStringLiteral("toolTip"), button->toolTip() } });
    return failed(QStringLiteral("no widget ") + name);
}

QJsonObject ProgramNode::press(const QJsonObject &command)
{
    const QString title = command.value(QStringLiteral("button")).toString();
    QWidget *window = windowShowing(m_app->mainWindow(), command.value(QStringLiteral("window")).toString());
    if (!window)
        return failed(QStringLiteral("no window showing ") + command.value(QStringLiteral("window")).toString());
    // The title must match exactly once the mnemonic mark is removed. The first visible match
    // decides: if it is disabled the command is refused, even if another button bears the same
    // title.
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(window) && shownTitle(button) == title) {
            if (!button->isEnabled())
                return failed(QStringLiteral("the button is disabled: ") + title);
            // The click may close the window and delete its children, so the method returns
            // without touching the window or the button again.
            button->click();
            return ok();
        }
    }
    return failed(QStringLiteral("no button ") + title);
}

QJsonObject ProgramNode::type(const QJsonObject &command)
{
    QWidget *window = windowShowing(m_app->mainWindow(), command.value(QStringLiteral("window")).toString());
    if (!window)
        return failed(QStringLiteral("no window showing ") + command.value(QStringLiteral("window")).toString());
    // Goes to the first visible, enabled and writable field that findChildren lists, which suits
    // dialogs with a single field. Where there are several, fill() with an object name is the way
    // to choose.
    for (QLineEdit *field : window->findChildren<QLineEdit *>()) {
        if (field->isVisibleTo(window) && field->isEnabled() && !field->isReadOnly()) {
            field->setFocus();
            field->selectAll();
            field->insert(command.value(QStringLiteral("text")).toString());
            return ok();
        }
    }
    return failed(QStringLiteral("no field to type in"));
}

QJsonObject ProgramNode::choose(const QJsonObject &command)
{
    const QString item = command.value(QStringLiteral("item")).toString();
    QWidget *window = windowShowing(m_app->mainWindow(), command.value(QStringLiteral("window")).toString());
    if (!window)
        return failed(QStringLiteral("no window showing ") + command.value(QStringLiteral("window")).toString());
    // The box is chosen by what it offers, not by name: the first visible one with an entry of
    // exactly this text. Boxes without the entry are passed over, but a disabled one that has it
    // ends the search with a refusal.
    for (QComboBox *box : window->findChildren<QComboBox *>()) {
        const int index = box->findText(item);
        if (index < 0 || !box->isVisibleTo(window))
            continue;
        if (!box->isEnabled())
            return failed(QStringLiteral("the box is disabled: ") + item);
        // As a pick from the box's list: the choice, then the signal of a person's pick.
        box->setCurrentIndex(index);
        // setCurrentIndex() alone does not emit activated(), so code that listens for a person's
        // pick would miss the choice. It also matters when the entry was already current, as the
        // index then does not change.
        emit box->activated(index);
        return ok();
    }
    return failed(QStringLiteral("no box offering ") + item);
}

QJsonObject ProgramNode::pick(const QJsonObject &command)
{
    const QString item = command.value(QStringLiteral("item")).toString();
    QWidget *window = windowShowing(m_app->mainWindow(), command.value(QStringLiteral("window")).toString());
    if (!window)
        return failed(QStringLiteral("no window showing ") + command.value(QStringLiteral("window")).toString());
    // As a click on the row: it becomes the current and only selected one.
    for (QListWidget *list : window->findChildren<QListWidget *>()) {
        const QList<QListWidgetItem *> found = list->findItems(item, Qt::MatchExactly);
        if (!found.isEmpty() && list->isVisibleTo(window)) {
            list->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
            return ok();
        }
    }
    for (QTreeWidget *tree : window->findChildren<QTreeWidget *>()) {
        // Without Qt::MatchRecursive only top-level rows are compared, here by column 0; these are
        // the same rows shownItems() reports.
        const QList<QTreeWidgetItem *> found = tree->findItems(item, Qt::MatchExactly, 0);
        if (!found.isEmpty() && tree->isVisibleTo(window)) {
            tree->setCurrentItem(found.first(), 0, QItemSelectionModel::ClearAndSelect);
            return ok();
        }
    }
    return failed(QStringLiteral("no row ") + item);
}

QJsonObject ProgramNode::folderMenu(const QJsonObject &command)
{
    const QString folder = command.value(QStringLiteral("folder")).toString();
    const QString title = command.value(QStringLiteral("item")).toString();
    // Declared outside the loop so that whatever shareMenuItems() parents to it lives through
    // trigger() and is deleted when the method returns.
    QObject owner;
    for (QAction *action : shareMenuItems(folder, &owner)) {
        if (action->text().remove(QLatin1Char('&')) != title)
            continue;
        // As in menu(), a disabled item answers ok with "enabled" false; only an item that is not
        // offered at all is refused.
        const bool enabled = action->isEnabled();
        if (enabled)
            action->trigger();
        return ok({ { QStringLiteral("enabled"), enabled } });
    }
    return failed(QStringLiteral("no item ") + title + QStringLiteral(" on ") + folder);
}

QJsonObject ProgramNode::itemMenu(const QJsonObject &command)
{
    const QString name = command.value(QStringLiteral("name")).toString();
    const QString title = command.value(QStringLiteral("item")).toString();
    // The content view can carry another kind of grid, so the cast may give null, which is
    // answered as "no grid" instead of being dereferenced.
    auto *host = dynamic_cast<GridHostView *>(m_app->mainWindow()->content()->grid());
    FQGridView *view = host ? host->gridView() : nullptr;
    if (!view || !view->delegate())
        return failed(QStringLiteral("no grid"));
    // Cells are matched by file name alone, and the first match is used.
    for (const FQGridItemPtr &item : view->items()) {
        if (QFileInfo(item->url).fileName() != name)
            continue;
        // As a right click: the cell is selected, then its menu opens.
        view->selectIndex(view->items().indexOf(item), true);
        // The menu is never shown; its actions are triggered directly, and the unique_ptr deletes
        // it on return. A null menu is taken as one without items and ends in the refusal below.
        const std::unique_ptr<QMenu> menu(view->delegate()->menuForItem(*view, item));
        QStringList offered;
        for (QAction *action : menu ? menu->actions() : QList<QAction *>()) {
            offered.append(action->text());
            if (action->text().remove(QLatin1Char('&')) != title)
                continue;
            // On success "offered" stops at the chosen item: with Open, Share, Delete and the
            // title "Share" it holds Open and Share. The refusal's message, reached after the
            // whole loop, names all of them.
            const bool enabled = action->isEnabled();
            if (enabled)
                action->trigger();
            return ok({ { QStringLiteral("enabled"), enabled }, { QStringLiteral("offered"), QJsonArray::fromStringList(offered) } });
        }
        return failed(QStringLiteral("no item ") + title + QStringLiteral(" on ") + name + QStringLiteral(", only: ")
            + offered.join(QStringLiteral(", ")));
    }
    return failed(QStringLiteral("no cell ") + name);
}

QJsonObject ProgramNode::key(const QJsonObject &command)
{
    // Takes key names in QKeySequence's text form, such as "5" or "Ctrl+A". Only the first
    // combination is sent, so a sequence of several is cut to its first.
    const QKeySequence sequence(command.value(QStringLiteral("key")).toString());
    if (sequence.isEmpty())
        return failed(QStringLiteral("not a key"));
    auto *host = dynamic_cast<GridHostView *>(m_app->mainWindow()->content()->grid());
    if (!host)
        return failed(QStringLiteral("no grid"));
    host->focusGrid();
    QWidget *target = host->gridView();
    const QKeyCombination combination = sequence[0];
    // A key that types a character (a digit, a bracket) carries it, as the keyboard's would.
    const bool typing = (int(combination.keyboardModifiers()) & ~int(Qt::ShiftModifier)) == 0;
    // "5" has no modifiers and a one-character name, so the event carries "5". "Ctrl+5" fails the
    // modifier test and "Left" is longer than one character, so both carry no text.
    const QString character = QKeySequence(combination.key()).toString();
    const QString typed = typing && character.size() == 1 ? character : QString();
    // sendEvent() delivers at once and does not take ownership, so the events can live on the
    // stack, and the press is fully handled before the release is made.
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), typed);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers(), typed);
    QCoreApplication::sendEvent(target, &release);
    return ok();
}

// Combines two sources: folder, items and selection come from the models, ratings from the grid's
// own cells. Just after a change the cells may lag behind, so a scenario should repeat the command
// until the answer fits, as ProgramComputer::until() does.
QJsonObject ProgramNode::grid()
{
    FolderManager &folders = FolderManager::shared();
    QJsonArray items;
    for (const ImageFile &image : folders.images())
        items.append(QFileInfo(image.url).fileName());
    QJsonArray selected;
    // An array for the reader's convenience, but it holds at most one name.
    if (const auto image = SelectionManager::shared().selectedImageURL())
        selected.append(QFileInfo(*image).fileName());
    // The stars each cell draws, by file name.
    QJsonObject ratings;
    // With no grid view the ratings stay an empty object and the command still succeeds.
    if (auto *host = dynamic_cast<GridHostView *>(m_app->mainWindow()->content()->grid())) {
        if (const FQGridView *view = host->gridView()) {
            for (const FQGridItemPtr &item : view->items())
                ratings.insert(QFileInfo(item->url).fileName(), item->rating);
        }
    }
    return ok({ { QStringLiteral("folder"), folders.currentDirectory().value_or(QString()) },
        { QStringLiteral("listed"), folders.listsCurrentDirectory() }, { QStringLiteral("items"), items },
        { QStringLiteral("selected"), selected }, { QStringLiteral("ratings"), ratings } });
}

QJsonObject ProgramNode::status() const
{
    const LibrarySyncManager &sync = LibrarySyncManager::shared();
    // Kept in one variable so that kind, text and count describe the same moment. "account" is the
    // enum's number, and "synced" says that some sync has a date, not that everything is up to
    // date now.
    const SyncStatus current = sync.status();
    return { { QStringLiteral("kind"), syncStatusKindName(current.kind) }, { QStringLiteral("text"), current.text },
        { QStringLiteral("count"), current.count }, { QStringLiteral("account"), int(sync.accountStatus()) },
        { QStringLiteral("lastError"), sync.lastError().value_or(QString()) },
        { QStringLiteral("synced"), sync.lastSyncDate().has_value() },
        { QStringLiteral("computer"), LibrarySyncCore::deviceName() } };
}

// Answers once the status has kept the wanted kind for a second, so a brief pass through "idle"
// between two rounds does not count. Polling from a timer leaves the event loop free, which the
// program needs to get anywhere meanwhile.
void ProgramNode::waitFor(const QJsonObject &command, Reply reply)
{
    const QString wanted = command.value(QStringLiteral("status")).toString();
    const int timeoutMs = command.value(QStringLiteral("timeoutMs")).toInt(120000);
    // As a child of the node the timer dies with it, in which case no reply is sent.
    auto *poll = new QTimer(this);
    // Both clocks outlive this call and change from tick to tick, while the lambda's captured
    // copies are const; the shared pointers give every tick the same clocks.
    auto started = std::make_shared<QElapsedTimer>();
    auto heldSince = std::make_shared<QElapsedTimer>();
    started->start();
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, this, [this, poll, started, heldSince, wanted, timeoutMs, reply] {
        const QJsonObject now = status();
        if (now.value(QStringLiteral("kind")).toString() == wanted) {
            if (!heldSince->isValid())
                heldSince->start();
            // A kind first seen at 0.3 s and lost at 0.7 s starts over, and one seen steadily from
            // 2.0 s answers at about 3.0 s. The deadline is not checked while the kind matches, so
            // the answer can come slightly after timeoutMs; waitSynced() allows ten seconds more
            // for it.
            if (heldSince->elapsed() >= 1000) {
                // Stopped first so that no further tick can reply again. deleteLater() is used
                // because this lambda belongs to the timer's connection and is still running.
                poll->stop();
                poll->deleteLater();
                reply(ok({ { QStringLiteral("status"), now } }));
            }
            return;
        }
        // A different kind cancels the hold, so the next match has to last its full second anew.
        heldSince->invalidate();
        if (started->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
            QJsonObject answer = failed(QStringLiteral("the status stayed ") + now.value(QStringLiteral("kind")).toString());
            // The refusal carries the last status and what the sync is waiting for, so a failed
            // test shows why it got stuck.
            answer.insert(QStringLiteral("status"), now);
            answer.insert(QStringLiteral("waiting"), LibrarySyncManager::shared().waitingDescription());
            reply(answer);
        }
    });
    // The first look at the status comes one interval after this, so even a status that already
    // matches takes about 1.1 s to be confirmed.
    poll->start();
}

} // namespace fq::testing_support
