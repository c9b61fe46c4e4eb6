// The editor window's plug-in menu and parameter palette: choosing the view's image-effect plug-in,
// keeping at most one parameter palette tied to it, turning the palette's edits into the view's
// parameters (live while a control moves, persisted once an edit settles) and serving the
// palette's requests for a preset name and a developed thumbnail.
#pragma once

#include "editor/RawEditMenuItem.h"
#include "editor/RawEditPersistence.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fq {

// What the plug-in host lists. Any thread may call renderablePlugins (it may scan the plug-in
// folders first, which takes long); discoveredIdentifiers starts no scan.
class RawEditPluginCatalog
{
public:
    virtual ~RawEditPluginCatalog() = default;
    // Entries with the keys "identifier" and "label".
    virtual QList<QVariantMap> renderablePlugins() = 0;
    virtual QStringList discoveredIdentifiers() = 0;
    // The film-engine extension's build (0: none) and its one-line status.
    virtual int filmEngineBuild() { return 0; }
    virtual QString filmEngineStatus() { return {}; }

    // The program's plug-in host and film-engine bridge.
    static std::shared_ptr<RawEditPluginCatalog> host();
};

// The view's plug-in state.
class RawEditPluginSurface
{
public:
    virtual ~RawEditPluginSurface() = default;
    virtual std::optional<QString> pluginIdentifier() const = 0;
    virtual void setPlugin(const std::optional<QString> &identifier, const std::optional<QString> &label) = 0;
    virtual QVariantMap pluginParams() const = 0;
    // An empty map clears the parameters; interactive renders drafts while a control moves.
    virtual void setPluginParams(const QVariantMap &params, bool interactive) = 0;
};

// The floating parameter palette of one plug-in.
class RawEditPluginPalette
{
public:
    virtual ~RawEditPluginPalette() = default;
    virtual QString pluginIdentifier() const = 0;
    // Merged over the plug-in's defaults; reports nothing back.
    virtual void applyValues(const QVariantMap &values) = 0;
    virtual void bringToFront() = 0;
    // Reports uncommitted values as committed, then calls onClosed.
    virtual void close() = 0;
};

struct RawEditPluginPaletteCallbacks {
    std::function<void(const QVariantMap &values, bool committed)> onChanged;
    std::function<void()> onClosed;
    std::function<void(const QString &suggested, std::function<void(std::optional<QString>)> completion)>
        onRequestPresetName;
    std::function<void(int longEdge, std::function<void(const QImage &)> completion)> onRequestSnapshot;
};

// Makes the palette of a plug-in (identifier, label, values) for an editor window; none where the
// program has no parameter palette.
using RawEditPluginPaletteFactory = std::function<std::shared_ptr<RawEditPluginPalette>(const QString &identifier,
    const QString &label, const QVariantMap &values, RawEditPluginPaletteCallbacks callbacks, QWidget *window)>;

// "None" (checked without a plug-in), then each listed plug-in by label (the identifier without
// one), the view's plug-in checked; with no plug-in listed and a film-engine build, its status.
std::vector<RawEditMenuItem> pluginMenuItems(const QList<QVariantMap> &plugins,
    const std::optional<QString> &current, int filmEngineBuild, const QString &filmEngineStatus);

// The plug-in's display label: the identifier itself before any plug-in was discovered (no scan)
// or when no listed entry matches.
std::optional<QString> pluginLabel(RawEditPluginCatalog &catalog, const std::optional<QString> &identifier);

// Main thread. One per window.
class RawEditPluginController
{
public:
    RawEditPluginController(RawEditPluginSurface &plugins, RawEditDevelopSurface &develop,
        RawEditPersistence &persistence, std::shared_ptr<RawEditPluginCatalog> catalog,
        RawEditPluginPaletteFactory paletteFactory);
    ~RawEditPluginController();

    // The chosen entry: "None" clears plug-in and parameters and closes the palette; a plug-in
    // is set (its parameters cleared when it is another one), persisted and its palette opened.
    void pick(const RawEditMenuItem &item);
    // Opens, refreshes or re-creates the palette for the view's plug-in. Before any plug-in was
    // discovered it scans once in the background and tries again once.
    void openParameters();
    // The palette follows the view: refreshed for the same plug-in, else closed.
    void syncPalette();
    // Closes the palette when the view's plug-in is no longer the palette's (a reset took it).
    void closePaletteOfAnotherPlugin();
    // The window closes.
    void closePalette();

    RawEditPluginPalette *palette() const { return m_palette.get(); }
    const std::shared_ptr<RawEditPluginCatalog> &catalog() const { return m_catalog; }
    // The editor window the palette belongs to.
    void setWindow(QWidget *window) { m_window = window; }
    // How the window asks for a plug-in preset's name (a sheet); without it the answer is none.
    void setPresetNameAsker(std::function<void(const QString &, std::function<void(std::optional<QString>)>)> asker)
    {
        m_askPresetName = std::move(asker);
    }

private:
    void openParameters(bool mayScan);
    void paletteChanged(const QVariantMap &values, bool committed);
    void paletteClosed(const RawEditPluginPalette *palette);

    RawEditPluginSurface &m_plugins;
    RawEditDevelopSurface &m_develop;
    RawEditPersistence &m_persistence;
    std::shared_ptr<RawEditPluginCatalog> m_catalog;
    RawEditPluginPaletteFactory m_paletteFactory;
    std::function<void(const QString &, std::function<void(std::optional<QString>)>)> m_askPresetName;
    std::shared_ptr<RawEditPluginPalette> m_palette;
    QPointer<QWidget> m_window;
    std::shared_ptr<RawEditPluginController *> m_alive;
};

} // namespace fq
