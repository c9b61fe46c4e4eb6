/*
 * Builds the entries of the preset and lookup-table menus and carries out what is picked from
 * them. Both menus preview by writing straight to the develop surface they share with the view, so
 * the view's real state differs from the user's until close() puts the snapshot back. The order is
 * therefore open(), highlight() as often as needed, close(), and only then a pick; a preview ended
 * after the pick would overwrite it in the view. Entries carry their file in value, and a preset
 * is read from disk again at each use.
 */
#include "editor/RawEditHoverMenus.h"

#include "develop/DevelopPresets.h"
#include "develop/LUTLibrary.h"
#include "platform/files/BoundedFileReader.h"
#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"

namespace fq {

using RawDevelopClipboard::Payload;
using Action = RawEditMenuItem::Action;

// ---- Presets

RawEditPresetMenu::RawEditPresetMenu(
    RawEditDevelopSurface &surface, RawEditPersistence &persistence, RawEditWindowServices services)
    : m_surface(surface)
    , m_persistence(persistence)
    , m_services(std::move(services))
    , m_hover([&surface](const Payload &payload) { surface.applyPayload(payload); })
    , m_alive(std::make_shared<RawEditPresetMenu *>(this))
{
}

// The callbacks from requestSave() and saveNamed() reach the menu only through this cell. Their
// lock fails once the cell is released, and the null covers one that still holds it at that
// moment.
RawEditPresetMenu::~RawEditPresetMenu()
{
    *m_alive = nullptr;
}

// Nothing is cached, so a file changed or removed while the menu is open is noticed. A file that
// can't be read and one that can't be parsed end the same way: a log line and no payload.
std::optional<Payload> RawEditPresetMenu::readPreset(const QString &presetURL) const
{
    std::optional<RawDevelopPresets::StoredPreset> preset;
    if (const auto bytes = readBoundedRegularFile(presetURL))
        preset = RawDevelopPresets::StoredPreset::fromJSONBytes(*bytes);
    if (!preset) {
        m_services.logLine(QStringLiteral("⚠️ preset unreadable: ") + path::lastComponent(presetURL));
        return std::nullopt;
    }
    return preset->payload;
}

std::vector<RawEditMenuItem> RawEditPresetMenu::open()
{
    // Taken before any preview can change the surface; it also makes isOpen() true, which
    // highlight() requires.
    m_hover.begin(m_surface.currentPayload());
    const std::vector<RawDevelopPresets::Entry> presets = RawDevelopPresets::all();
    const std::optional<QString> applied = m_surface.appliedPresetName();
    std::vector<RawEditMenuItem> items;
    if (presets.empty()) {
        RawEditMenuItem none = RawEditMenuItem::item(QStringLiteral("No saved presets"), Action::None);
        none.enabled = false;
        items.push_back(none);
    }
    for (const auto &preset : presets) {
        // Read once so an unreadable file is named in the log; it is listed all the same.
        readPreset(preset.url);
        // The path in value is what highlight() and applyPreset() read later, and the title is the
        // name applyPreset() records as applied.
        RawEditMenuItem item = RawEditMenuItem::item(preset.name, Action::ApplyPreset, preset.url);
        item.thumbnailURL = preset.thumbnailURL;
        // Without an applied preset the optional is empty and equals no name, so no entry is
        // checked.
        item.checked = applied == preset.name;
        items.push_back(item);
    }
    items.push_back(RawEditMenuItem::separator());
    items.push_back(RawEditMenuItem::item(QStringLiteral("Save preset…"), Action::SavePreset));
    if (!presets.empty()) {
        items.push_back(RawEditMenuItem::separator());
        RawEditMenuItem manage = RawEditMenuItem::item(QStringLiteral("Manage"), Action::None);
        manage.kind = RawEditMenuItem::Kind::Submenu;
        for (const auto &preset : presets) {
            // The title is only for display; deletePreset() finds the file by the path in value.
            manage.submenu.push_back(RawEditMenuItem::item(
                QStringLiteral("Delete “") + preset.name + QStringLiteral("”"), Action::DeletePreset, preset.url));
        }
        items.push_back(manage);
    }
    return items;
}

void RawEditPresetMenu::highlight(const RawEditMenuItem *item)
{
    // Without a snapshot there is nothing to go back to, so a late highlight would leave its
    // preview in the view.
    if (!m_hover.isOpen())
        return;
    if (item && item->action == Action::ApplyPreset && item->value) {
        // An unreadable preset falls through to leave(), so the look of the entry highlighted
        // before it does not linger.
        if (const auto payload = readPreset(*item->value)) {
            m_hover.preview(*payload);
            return;
        }
    }
    m_hover.leave();
}

void RawEditPresetMenu::close()
{
    m_hover.end();
}

void RawEditPresetMenu::applyPreset(const RawEditMenuItem &item)
{
    if (!item.value) {
        UiServices::shared().beep();
        return;
    }
    // Read and checked before the surface is touched: a failed read beeps and leaves settings and
    // applied name as they were.
    const std::optional<Payload> payload = readPreset(*item.value);
    if (!payload) {
        UiServices::shared().beep();
        return;
    }
    m_surface.applyPayload(*payload);
    m_surface.setAppliedPresetName(item.title);
    // Comes after the setters so that the comparison for changes sees the new state.
    m_persistence.persistIfChanged();
    m_services.logLine(QStringLiteral("🎛️ preset applied: “") + item.title + QStringLiteral("” → ")
        + path::lastComponent(m_persistence.fileURL()));
}

void RawEditPresetMenu::deletePreset(const RawEditMenuItem &item)
{
    if (!item.value)
        return;
    // The name is looked up before the removal, while the list still has the entry.
    std::optional<QString> name;
    for (const auto &preset : RawDevelopPresets::all()) {
        if (preset.url == *item.value) {
            name = preset.name;
            break;
        }
    }
    RawDevelopPresets::remove(*item.value);
    // Only the applied name is dropped; the develop settings the preset brought stay in the view.
    if (name && m_surface.appliedPresetName() == name)
        m_surface.setAppliedPresetName(std::nullopt);
}

void RawEditPresetMenu::requestSave(QWidget *window)
{
    if (!window)
        return;
    TextPromptRequest request;
    request.title = QStringLiteral("Save preset");
    request.label = QStringLiteral("The current develop settings are saved under this name. A preset with the "
                                   "same name is replaced.");
    // Suggests the applied preset's name, which makes replacing it easy, or else the picture's:
    // with no preset applied, "beach.dng" suggests "beach".
    request.text = m_surface.appliedPresetName().value_or(
        path::deletingExtension(path::lastComponent(m_persistence.fileURL())));
    request.okText = QStringLiteral("Save");
    request.placeholder = QStringLiteral("Preset name");
    const std::weak_ptr<RawEditPresetMenu *> alive = m_alive;
    UiServices::shared().promptText(request, window, [alive](std::optional<QString> typed) {
        const auto self = alive.lock();
        // No typed value means there is no name to save under, so nothing happens; the other two
        // tests cover a menu destroyed while the prompt was open.
        if (typed && self && *self)
            (*self)->saveNamed(*typed);
    });
}

void RawEditPresetMenu::saveNamed(const QString &typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    // Copied before the picture is requested, so edits made while it renders do not get into the
    // preset.
    const Payload payload = m_surface.currentPayload();
    const std::weak_ptr<RawEditPresetMenu *> alive = m_alive;
    // The callback may come after the menu is gone, so it captures name and payload by value and
    // checks the cell before using the menu.
    m_surface.developedSnapshot(thumbnailLongEdge, [alive, name, payload](const QImage &picture) {
        const auto self = alive.lock();
        if (!self || !*self)
            return;
        // The picture is optional: a null one still saves the preset, just without a thumbnail.
        const bool saved = RawDevelopPresets::save(
            name, payload, picture.isNull() ? std::nullopt : std::optional<QImage>(picture));
        if (saved)
            (*self)->m_surface.setAppliedPresetName(name);
        else
            UiServices::shared().beep();
    });
}

// ---- Lookup tables

RawEditLUTMenu::RawEditLUTMenu(RawEditDevelopSurface &surface, RawEditPersistence &persistence)
    : m_surface(surface)
    , m_persistence(persistence)
    , m_hover([&surface](const RawEditLUTChoice &choice) { surface.setLUTChoice(choice); })
{
}

// For "/luts/Warm.cube" the name is "Warm" and both paths are the full one. No path gives an empty
// choice, which takes the table off.
RawEditLUTChoice RawEditLUTMenu::choiceFor(const std::optional<QString> &path)
{
    if (!path)
        return {};
    return { *path, path::deletingExtension(path::lastComponent(*path)), *path };
}

std::vector<RawEditMenuItem> RawEditLUTMenu::open()
{
    const RawEditLUTChoice current = m_surface.lutChoice();
    m_hover.begin(current);
    std::vector<RawEditMenuItem> items;
    RawEditMenuItem none = RawEditMenuItem::item(QStringLiteral("None"), Action::PickLUT);
    // Goes by the path alone, so a choice with a name but no path still checks "None".
    none.checked = !current.path;
    items.push_back(none);
    items.push_back(RawEditMenuItem::separator());
    const QStringList library = lutLibraryURLs();
    for (const QString &table : library) {
        RawEditMenuItem item = RawEditMenuItem::item(
            path::deletingExtension(path::lastComponent(table)), Action::PickLUT, table);
        item.checked = lutNameMatches(table, current.name, current.path);
        items.push_back(item);
    }
    if (library.isEmpty()) {
        RawEditMenuItem notice = RawEditMenuItem::item(QStringLiteral("No base LUTs installed"), Action::None);
        notice.enabled = false;
        items.push_back(notice);
    }
    items.push_back(RawEditMenuItem::separator());
    items.push_back(RawEditMenuItem::item(QStringLiteral("Choose file…"), Action::ChooseLUTFile));
    // A name alone is enough to offer the removal. The entry carries no value, so it acts just
    // like "None".
    if (current.path || current.name)
        items.push_back(RawEditMenuItem::item(QStringLiteral("Remove LUT"), Action::PickLUT));
    return items;
}

void RawEditLUTMenu::highlight(const RawEditMenuItem *item)
{
    if (!m_hover.isOpen())
        return;
    // "None" and "Remove LUT" are previewed too: their missing value shows the picture without a
    // table. Entries with other actions restore the snapshot.
    if (item && item->action == Action::PickLUT)
        m_hover.preview(choiceFor(item->value));
    else
        m_hover.leave();
}

void RawEditLUTMenu::close()
{
    m_hover.end();
}

void RawEditLUTMenu::pick(const RawEditMenuItem &item)
{
    m_surface.setLUTChoice(choiceFor(item.value));
    m_persistence.persistIfChanged();
}

void RawEditLUTMenu::pickFile(const QString &path)
{
    m_surface.setLUTChoice(choiceFor(path));
    m_persistence.persistIfChanged();
}

} // namespace fq
