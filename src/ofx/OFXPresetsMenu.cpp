// The parameter palette's presets menu: list, apply, save with a name and a snapshot from the
// owner, delete. Built afresh at every opening; every file operation goes through the store.
#include "ofx/OFXParamsPanelController.h"

#include "ofx/OFXLog.h"
#include "ofx/OFXPluginPresets.h"

namespace fq {

namespace {

// startPresetSave passes this to the owner's snapshot callback as the size it wants. The picture
// that comes back goes to the store without being resized here.
constexpr int kSnapshotLongEdge = 320;

} // namespace

// Gives each preset an entry, then a separator and the save entry, and adds the Manage submenu
// only if there is something to delete. With two presets the menu has six entries, the last
// holding two delete items; with none it has three, led by the "No saved presets" line.
QList<OFXPresetMenuItem> OFXParamsPanelController::buildPresetsMenu() const
{
    using Kind = OFXPresetMenuItem::Kind;
    const QList<OFXPluginPresets::ListedPreset> presets = OFXPluginPresets::list(m_pluginIdentifier);
    const QVariantMap overrides = currentOverrides();
    QList<OFXPresetMenuItem> menu;
    for (const auto &preset : presets) {
        const std::optional<QVariantMap> stored = OFXPluginPresets::loadValues(preset.url);
        // A preset whose file cannot be loaded is still listed, only without the mark, so it can
        // still be deleted. Two presets with the same values are both marked.
        menu.append({ Kind::Preset, preset.name, preset.url, preset.thumbnail,
            stored && sameValueSets(*stored, overrides), {} });
    }
    if (presets.isEmpty())
        menu.append({ Kind::NoPresets, QStringLiteral("No saved presets"), {}, {}, false, {} });
    menu.append({ Kind::Separator, {}, {}, {}, false, {} });
    menu.append({ Kind::SavePreset, QStringLiteral("Save preset…"), {}, {}, false, {} });
    if (presets.isEmpty())
        return menu;
    // The submenu is filled before the append below, because append stores a copy and later
    // additions to this local would not reach the menu.
    OFXPresetMenuItem manage { Kind::Manage, QStringLiteral("Manage"), {}, {}, false, {} };
    for (const auto &preset : presets)
        manage.submenu.append({ Kind::DeletePreset, QStringLiteral("Delete “%1”").arg(preset.name), preset.url, {}, false, {} });
    menu.append({ Kind::Separator, {}, {}, {}, false, {} });
    menu.append(manage);
    return menu;
}

// False means that nothing was changed: the parameters are touched only after the file has loaded.
// The title serves only the log line.
bool OFXParamsPanelController::applyPickedPreset(const QString &url, const QString &title)
{
    if (url.isEmpty())
        return false;
    const std::optional<QVariantMap> values = OFXPluginPresets::loadValues(url);
    if (!values)
        return false;
    applyValues(*values);
    reportChange(true);
    ofxBufferedLog(QStringLiteral("🎛️ OFX preset applied: “%1” → %2").arg(title, m_pluginIdentifier));
    return true;
}

// If a stored preset equals the current state, its own name is proposed; otherwise the plug-in
// label, with a number when that is taken.
QString OFXParamsPanelController::suggestedPresetName() const
{
    const QList<OFXPluginPresets::ListedPreset> presets = OFXPluginPresets::list(m_pluginIdentifier);
    const QVariantMap overrides = currentOverrides();
    QStringList taken;
    for (const auto &preset : presets) {
        const std::optional<QVariantMap> stored = OFXPluginPresets::loadValues(preset.url);
        if (stored && sameValueSets(*stored, overrides))
            return preset.name;
        // Names are compared in lower case, so "Grain" and "grain" count as one name. A preset
        // that fails to load still blocks its name.
        taken.append(preset.name.toLower());
    }
    if (!taken.contains(m_pluginLabel.toLower()))
        return m_pluginLabel;
    // Numbering starts at 2: with the label "Grain" and presets "grain" and "Grain 2", the result
    // is "Grain 3". The loop ends because the list of taken names is finite.
    for (int n = 2;; ++n) {
        const QString candidate = m_pluginLabel + u' ' + QString::number(n);
        if (!taken.contains(candidate.toLower()))
            return candidate;
    }
}

// Runs in up to three steps: name, snapshot, store. A missing name callback means the proposed
// name is used, and a missing snapshot callback means the preset is saved without a picture.
void OFXParamsPanelController::startPresetSave()
{
    // What is saved is the state when the item was picked, not when the name comes back.
    const QVariantMap overrides = currentOverrides();
    const QString proposed = suggestedPresetName();
    // The owner may answer either callback late, so each continuation tests this token before it
    // touches the controller.
    const std::weak_ptr<bool> alive = m_alive;
    const auto withName = [this, alive, overrides](const QString &name) {
        if (alive.expired())
            return;
        if (!onRequestSnapshot) {
            finishPresetSave(name, overrides, std::nullopt);
            return;
        }
        onRequestSnapshot(kSnapshotLongEdge, [this, alive, name, overrides](std::optional<QImage> image) {
            if (!alive.expired())
                finishPresetSave(name, overrides, image);
        });
    };
    if (!onRequestPresetName) {
        withName(proposed);
        return;
    }
    // No name, or one made only of spaces, ends the save silently. The name is trimmed before it
    // goes on.
    onRequestPresetName(proposed, [withName](std::optional<QString> name) {
        const QString trimmed = name ? name->trimmed() : QString();
        if (!trimmed.isEmpty())
            withName(trimmed);
    });
}

// Last step of every save path. Success clears the status line, which also removes the message of
// an earlier failed attempt.
void OFXParamsPanelController::finishPresetSave(
    const QString &name, const QVariantMap &overrides, const std::optional<QImage> &image)
{
    if (OFXPluginPresets::save(m_pluginIdentifier, name, overrides, image))
        showStatus(QString());
    else
        showStatus(QStringLiteral("⚠️ Could not save preset “%1”").arg(name));
}

void OFXParamsPanelController::deletePickedPreset(const QString &url)
{
    if (!url.isEmpty())
        OFXPluginPresets::remove(url);
}

} // namespace fq
