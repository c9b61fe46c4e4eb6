// The "Presets" menu of the main menu bar: the saved develop presets, applied to the selected
// images as one undoable step and previewed while hovered, then the two favourites commands on the
// open folder. The controller keeps the entries; the user interface draws them (PresetsMenuHost).
#pragma once

#include "develop/DevelopPresets.h"

#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fq {

struct PresetsMenuEntry {
    enum class Kind { preset, noPresets, separator, addCurrentFolder, removeCurrentFolder };
    Kind kind = Kind::separator;
    QString title;
    // The preset file (presets only).
    QString presetURL;
    bool enabled = false;
    QString toolTip;
    std::optional<QString> thumbnailURL;
    // Shift+Ctrl+D for "Remove Current Folder from Favorites".
    bool hasRemoveShortcut = false;

    bool operator==(const PresetsMenuEntry &) const = default;
};

// The menu bar as the controller sees it; the user interface registers the real one.
class PresetsMenuHost
{
public:
    virtual ~PresetsMenuHost();
    // The titles of the menu bar's menus, in order.
    virtual QStringList menuTitles() const = 0;
    // Inserts the controller's menu at the position; answers whether it was inserted.
    virtual bool insertMenu(const QString &title, int index) = 0;
    // Replaces the menu's entries.
    virtual void setEntries(const QList<PresetsMenuEntry> &entries) = 0;
    // The application-modal question before a preset goes to several images: true to apply;
    // `suppress` receives the "Don’t ask again" box.
    virtual bool confirmBulkApply(const QString &message, const QString &informative, bool &suppress) = 0;
    virtual void beep() = 0;
};

// Main thread.
class PresetsMenuController
{
public:
    static inline const QString menuTitle = QStringLiteral("Presets");
    static inline const QString skipBulkConfirmKey = QStringLiteral("com.fenquill.preset.skipBulkConfirm");

    static PresetsMenuController &shared();
    PresetsMenuController();
    ~PresetsMenuController();

    void setHost(std::shared_ptr<PresetsMenuHost> host) { m_host = std::move(host); }
    // Where the images a preset goes to come from (the browser's develop targets by default).
    void setTargetsProviderForTesting(std::function<QStringList()> provider) { m_targets = std::move(provider); }

    // Puts "Presets" into the menu bar unless it is there: right after "Go", else just before
    // "Window", else before the last menu. Also runs when the application becomes active.
    void install();
    bool isInstalled() const { return m_installed; }
    static int insertionIndex(const QStringList &menuTitles);

    void rebuildMenu();
    // The entries for the presets, the targets and the open folder.
    static QList<PresetsMenuEntry> entries(const std::vector<RawDevelopPresets::Entry> &presets, qsizetype targetCount,
        const std::optional<QString> &currentFolder, bool currentFolderIsFavorite);

    // The host's menu events.
    void menuWillOpen() { m_menuOpen = true; }
    void menuDidClose();
    void highlight(const std::optional<PresetsMenuEntry> &entry);
    void applyPreset(const PresetsMenuEntry &entry);
    void addCurrentFolder();
    void removeCurrentFolder();

private:
    QStringList targets() const;

    std::shared_ptr<PresetsMenuHost> m_host;
    std::function<QStringList()> m_targets;
    std::unique_ptr<QObject> m_subscriptions;
    bool m_installed = false;
    bool m_menuOpen = false;
};

} // namespace fq
Q_DECLARE_METATYPE(fq::PresetsMenuEntry)
