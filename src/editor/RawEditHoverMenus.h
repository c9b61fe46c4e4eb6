// The presets and lookup-table menus of an editor window: their entries, the live preview of the
// entry under the pointer while the menu is open, the restore when the pointer leaves it or the
// menu closes, and the picks. A preview goes through the view's setters only and is never
// persisted; a pick is applied after the restore and persisted.
#pragma once

#include "editor/RawEditDevelopSurface.h"
#include "editor/RawEditMenuItem.h"
#include "editor/RawEditPersistence.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace fq {

// The hover preview both menus share: the state taken when the menu opens, shown again when the
// pointer leaves a previewed entry and when the menu closes.
template <class State> class RawEditHoverPreview
{
public:
    explicit RawEditHoverPreview(std::function<void(const State &)> show)
        : m_show(std::move(show))
    {
    }
    void begin(State snapshot)
    {
        m_snapshot = std::move(snapshot);
        m_previewing = false;
    }
    void preview(const State &state)
    {
        m_previewing = true;
        m_show(state);
    }
    // The pointer is on an entry without a preview.
    void leave()
    {
        if (m_previewing && m_snapshot)
            m_show(*m_snapshot);
        m_previewing = false;
    }
    void end()
    {
        leave();
        m_snapshot.reset();
    }
    bool isOpen() const { return m_snapshot.has_value(); }
    bool previewing() const { return m_previewing; }

private:
    std::function<void(const State &)> m_show;
    std::optional<State> m_snapshot;
    bool m_previewing = false;
};

// Main thread. One per window.
class RawEditPresetMenu
{
public:
    static constexpr int thumbnailLongEdge = 320;

    RawEditPresetMenu(RawEditDevelopSurface &surface, RawEditPersistence &persistence, RawEditWindowServices services);
    ~RawEditPresetMenu();

    // The menu opens: takes the view's state as the snapshot and answers the entries (the saved
    // presets newest first with the applied one checked, or "No saved presets"; "Save preset…";
    // "Manage" with a delete entry per preset).
    std::vector<RawEditMenuItem> open();
    // The entry under the pointer (none: nothing highlighted): a readable preset is shown, any
    // other entry puts the snapshot back.
    void highlight(const RawEditMenuItem *item);
    // The menu closed (before its pick is acted on): a preview gives way to the snapshot.
    void close();

    // The picks.
    void applyPreset(const RawEditMenuItem &item);
    void deletePreset(const RawEditMenuItem &item);
    // Asks for a name in a sheet on the window, then saves the current state with a picture.
    void requestSave(QWidget *window);
    // The save with a typed name: trimmed; empty beeps.
    void saveNamed(const QString &typed);

    bool isOpen() const { return m_hover.isOpen(); }
    bool previewing() const { return m_hover.previewing(); }

private:
    std::optional<RawDevelopClipboard::Payload> readPreset(const QString &presetURL) const;

    RawEditDevelopSurface &m_surface;
    RawEditPersistence &m_persistence;
    RawEditWindowServices m_services;
    RawEditHoverPreview<RawDevelopClipboard::Payload> m_hover;
    std::shared_ptr<RawEditPresetMenu *> m_alive;
};

// Main thread. One per window.
class RawEditLUTMenu
{
public:
    RawEditLUTMenu(RawEditDevelopSurface &surface, RawEditPersistence &persistence);

    // The menu opens: saves the view's table and answers "None" (checked without a table), the
    // library's tables (the current one checked), "No base LUTs installed" for an empty library,
    // "Choose file…" and, with a table set, "Remove LUT".
    std::vector<RawEditMenuItem> open();
    void highlight(const RawEditMenuItem *item);
    void close();

    // A library table, "None" or "Remove LUT": set and persisted.
    void pick(const RawEditMenuItem &item);
    // A file chosen in the panel, kept where it is.
    void pickFile(const QString &path);

    bool isOpen() const { return m_hover.isOpen(); }
    bool previewing() const { return m_hover.previewing(); }

    // The table an entry stands for: the file as path and resolved path, its name without
    // extension; nothing for "None" and "Remove LUT".
    static RawEditLUTChoice choiceFor(const std::optional<QString> &path);

private:
    RawEditDevelopSurface &m_surface;
    RawEditPersistence &m_persistence;
    RawEditHoverPreview<RawEditLUTChoice> m_hover;
};

} // namespace fq
