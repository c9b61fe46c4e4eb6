// The presets menu; see PresetsMenuController.h.
#include "commands/PresetsMenuController.h"

#include "browser/FolderManager.h"
#include "commands/DevelopTargets.h"
#include "commands/FolderCommandScope.h"
#include "commands/PresetHoverPreview.h"
#include "develop/DevelopClipboard.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "utils/Log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>

namespace fq {

PresetsMenuHost::~PresetsMenuHost() = default;

namespace {

// A file that can't be opened and one whose content gives no preset look the same to the caller:
// no value.
std::optional<RawDevelopPresets::StoredPreset> readPreset(const QString &url)
{
    QFile file(url);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return RawDevelopPresets::StoredPreset::fromJSONBytes(file.readAll());
}

void logUnreadable(const QString &url)
{
    BufferedLogger::shared().log(QStringLiteral("⚠️ preset unreadable: ") + path::lastComponent(url));
}

QString tr(const char *text)
{
    return QCoreApplication::translate("PresetsMenuController", text);
}

} // namespace

PresetsMenuController &PresetsMenuController::shared()
{
    // Made on first use and never deleted, so the destructor doesn't run for this instance at
    // exit.
    static PresetsMenuController *controller = new PresetsMenuController;
    return *controller;
}

PresetsMenuController::PresetsMenuController() = default;
PresetsMenuController::~PresetsMenuController() = default;

QStringList PresetsMenuController::targets() const
{
    // A provider that has been set replaces the selection entirely, even when it returns an empty
    // list.
    return m_targets ? m_targets() : selectedDevelopTargets();
}

int PresetsMenuController::insertionIndex(const QStringList &menuTitles)
{
    // Right after Go, else in Window's place, else before the last menu. File, Edit, Go, Window
    // gives 3; File, Edit, Window gives 2; File, Edit, Help also gives 2. An empty bar gives 0,
    // because -1 is raised to 0. The titles are compared untranslated.
    if (const qsizetype go = menuTitles.indexOf(QStringLiteral("Go")); go >= 0)
        return int(go + 1);
    if (const qsizetype window = menuTitles.indexOf(QStringLiteral("Window")); window >= 0)
        return int(window);
    return int(std::max<qsizetype>(0, menuTitles.size() - 1));
}

void PresetsMenuController::install()
{
    if (!m_host)
        return;
    const QStringList titles = m_host->menuTitles();
    // Both conditions count: after an earlier installation the title can be missing from a rebuilt
    // menu bar, and then the menu is inserted again.
    if (m_installed && titles.contains(menuTitle))
        return;
    if (!m_host->insertMenu(menuTitle, insertionIndex(titles)))
        return;
    // Set after the host has accepted the menu, so a refused insertion is tried again at the next
    // call.
    m_installed = true;
    rebuildMenu();
    // install runs again at later activations, but the signals are connected once; otherwise each
    // change of folder would rebuild the menu several times.
    if (m_subscriptions)
        return;
    // The context object of all connections below: destroying it disconnects the lambdas that hold
    // `this`.
    m_subscriptions = std::make_unique<QObject>();
    FolderManager &folders = FolderManager::shared();
    const auto follow = [this] {
        // The entries under the pointer stay put while the menu is open.
        if (!m_menuOpen)
            rebuildMenu();
    };
    QObject::connect(&folders, &FolderManager::foldersChanged, m_subscriptions.get(), follow);
    QObject::connect(&folders, &FolderManager::currentDirectoryChanged, m_subscriptions.get(), follow);
    // A menu bar rebuilt without the item gets it back at the next activation.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(application, &QGuiApplication::applicationStateChanged, m_subscriptions.get(),
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    install();
            });
    }
}

// Lists the presets, or a disabled placeholder when there are none, then a separator and the two
// folder entries. Both folder entries are present in every case, with at most one enabled: add for
// a current folder that is no favorite, remove for one that is, neither without a folder.
QList<PresetsMenuEntry> PresetsMenuController::entries(const std::vector<RawDevelopPresets::Entry> &presets,
    qsizetype targetCount, const std::optional<QString> &currentFolder, bool currentFolderIsFavorite)
{
    using Kind = PresetsMenuEntry::Kind;
    QList<PresetsMenuEntry> list;
    for (const RawDevelopPresets::Entry &preset : presets) {
        PresetsMenuEntry entry;
        entry.kind = Kind::preset;
        entry.title = preset.name;
        entry.presetURL = preset.url;
        entry.enabled = targetCount > 0;
        // The form of arg that takes two texts fills both places in one pass, so a preset whose
        // name contains “%2” doesn't get the count put into its name.
        entry.toolTip = entry.enabled
            ? QStringLiteral("Apply “%1” to %2 selected image(s)").arg(preset.name, QString::number(targetCount))
            : QStringLiteral("Select one or more images to apply “%1”").arg(preset.name);
        entry.thumbnailURL = preset.thumbnailURL;
        // Read here just to log a broken file; the entry stays in the menu, and applyPreset reads
        // the file again. Each rebuild therefore opens every preset file.
        if (!readPreset(preset.url))
            logUnreadable(preset.url);
        list.append(entry);
    }
    if (presets.empty())
        list.append({ Kind::noPresets, tr("No saved presets"), {}, false, {}, std::nullopt, false });
    list.append({ Kind::separator, {}, {}, false, {}, std::nullopt, false });
    list.append({ Kind::addCurrentFolder, tr("Add Current Folder to Favorites"), {},
        currentFolder.has_value() && !currentFolderIsFavorite, {}, std::nullopt, false });
    list.append({ Kind::removeCurrentFolder, tr("Remove Current Folder from Favorites"), {},
        currentFolder.has_value() && currentFolderIsFavorite, {}, std::nullopt, true });
    return list;
}

void PresetsMenuController::rebuildMenu()
{
    if (!m_host)
        return;
    const FolderManager &folders = FolderManager::shared();
    const std::optional<QString> folder = folders.currentDirectory();
    // The favorite lookup is skipped without a current folder, which then counts as no favorite.
    m_host->setEntries(entries(RawDevelopPresets::all(), targets().size(), folder, folder && folders.isMappedFolder(*folder)));
}

void PresetsMenuController::menuDidClose()
{
    m_menuOpen = false;
    // Ends a pending or visible preview even if the menu closes without reporting that nothing is
    // highlighted.
    PresetHoverPreviewCenter::shared().endHover();
}

void PresetsMenuController::highlight(const std::optional<PresetsMenuEntry> &entry)
{
    // Disabled presets and all other kinds of entry count as no highlight, which cancels the
    // preview instead of leaving the last one up.
    if (entry && entry->kind == PresetsMenuEntry::Kind::preset && entry->enabled && !entry->presetURL.isEmpty())
        PresetHoverPreviewCenter::shared().highlight(entry->presetURL);
    else
        PresetHoverPreviewCenter::shared().highlight(std::nullopt);
}

void PresetsMenuController::applyPreset(const PresetsMenuEntry &entry)
{
    if (entry.kind != PresetsMenuEntry::Kind::preset || entry.presetURL.isEmpty())
        return;
    // Asked anew instead of relying on the entry's enabled state, which dates from the last
    // rebuild.
    const QStringList images = targets();
    if (images.isEmpty())
        return;
    const std::optional<RawDevelopPresets::StoredPreset> preset = readPreset(entry.presetURL);
    // The file may have changed or gone since the menu was built, so this failure is logged and
    // signalled with a beep, and no image is touched.
    if (!preset) {
        logUnreadable(entry.presetURL);
        if (m_host)
            m_host->beep();
        return;
    }
    const FolderCommandScope scope(QStringLiteral("Preset “%1”").arg(entry.title), images);
    if (!scope.isCurrent())
        return;
    Defaults &defaults = Defaults::shared();
    // A single image is changed without a question; from two on, the user is asked unless the
    // stored switch is set. Without a host nobody can agree, so nothing is applied.
    if (images.size() >= 2 && !defaults.boolValue(skipBulkConfirmKey)) {
        bool suppress = false;
        const QString message = tr("Apply “%1” to %2?").arg(entry.title, tr("%1 photos").arg(images.size()));
        if (!m_host || !m_host->confirmBulkApply(message, tr("The develop settings already in their sidecars will be replaced."), suppress))
            return;
        // Reached after the user has agreed, so cancelling the question doesn't store the wish to
        // skip it.
        if (suppress)
            defaults.setValue(skipBulkConfirmKey, true);
    }
    // One call covers all images with the same payload: unlike Paste Special, nothing is merged
    // with each target's current settings.
    RawDevelopClipboard::applyPayload(preset->payload, images, QStringLiteral("APPLY_PRESET"), entry.title);
    BufferedLogger::shared().log(QStringLiteral("🎛️ preset “%1” applied to %2 file(s)").arg(entry.title, QString::number(images.size())));
}

void PresetsMenuController::addCurrentFolder()
{
    FolderManager::shared().addCurrentFolderToFavorites();
}

void PresetsMenuController::removeCurrentFolder()
{
    FolderManager &folders = FolderManager::shared();
    // Without a current folder this does nothing, in line with the menu entry, which is disabled
    // then.
    if (const std::optional<QString> folder = folders.currentDirectory())
        folders.removeMappedFolderForURL(*folder);
}

} // namespace fq
