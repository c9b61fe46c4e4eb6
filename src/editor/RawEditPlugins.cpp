/*
 * Connects the editor window's plug-in menu, the view's plug-in state and one floating parameter
 * palette. A menu choice enters through pick, which updates the surface, persists, and then opens,
 * refreshes or closes the palette. The palette's edits travel back through callbacks into
 * paletteChanged, and its closing into paletteClosed. Work that may finish after the controller is
 * gone, such as the background scan and the palette callbacks, reaches it through a weak reference
 * to m_alive and does nothing to it once it has been destroyed.
 */
#include "editor/RawEditPlugins.h"

#include "ofx/FQFilmEngineBridge.h"
#include "ofx/FQOFXHost.h"
#include "platform/dispatch/DispatchQueue.h"


namespace fq {

using Action = RawEditMenuItem::Action;

namespace {

class HostCatalog final : public RawEditPluginCatalog
{
public:
    QList<QVariantMap> renderablePlugins() override { return FQOFXHost::renderablePlugins(); }
    QStringList discoveredIdentifiers() override { return FQOFXHost::discoveredIdentifiers(); }
    // Reduced to 1 or 0, which is enough for pluginMenuItems: it only tests for a non-zero build.
    int filmEngineBuild() override { return FQFilmEngineBridge::extensionEngineBuild() ? 1 : 0; }
    QString filmEngineStatus() override { return FQFilmEngineBridge::statusSummary(); }
};

} // namespace

std::shared_ptr<RawEditPluginCatalog> RawEditPluginCatalog::host()
{
    return std::make_shared<HostCatalog>();
}

std::vector<RawEditMenuItem> pluginMenuItems(const QList<QVariantMap> &plugins,
    const std::optional<QString> &current, int filmEngineBuild, const QString &filmEngineStatus)
{
    std::vector<RawEditMenuItem> items;
    RawEditMenuItem none = RawEditMenuItem::item(QStringLiteral("None"), Action::PickPlugin);
    none.checked = !current;
    items.push_back(none);
    if (!plugins.isEmpty())
        items.push_back(RawEditMenuItem::separator());
    for (const QVariantMap &entry : plugins) {
        const QString identifier = entry.value(QStringLiteral("identifier")).toString();
        // An entry without an identifier could not be told from "None" by its value, so it gets no
        // row.
        if (identifier.isEmpty())
            continue;
        const QString label = entry.value(QStringLiteral("label")).toString();
        RawEditMenuItem item = RawEditMenuItem::item(label.isEmpty() ? identifier : label, Action::PickPlugin, identifier);
        // An empty optional equals no string, so with no current plug-in "None" alone is checked.
        item.checked = current == identifier;
        items.push_back(item);
    }
    // The status row carries Action::None: it informs and picks nothing.
    if (plugins.isEmpty() && filmEngineBuild != 0) {
        items.push_back(RawEditMenuItem::separator());
        items.push_back(RawEditMenuItem::item(filmEngineStatus, Action::None));
    }
    return items;
}

std::optional<QString> pluginLabel(RawEditPluginCatalog &catalog, const std::optional<QString> &identifier)
{
    if (!identifier)
        return std::nullopt;
    // Before any plug-in was discovered no scan starts from here: the identifier stands for itself.
    if (catalog.discoveredIdentifiers().isEmpty())
        return identifier;
    for (const QVariantMap &entry : catalog.renderablePlugins()) {
        if (entry.value(QStringLiteral("identifier")).toString() != *identifier)
            continue;
        const QString label = entry.value(QStringLiteral("label")).toString();
        return label.isEmpty() ? *identifier : label;
    }
    return identifier;
}

RawEditPluginController::RawEditPluginController(RawEditPluginSurface &plugins, RawEditDevelopSurface &develop,
    RawEditPersistence &persistence, std::shared_ptr<RawEditPluginCatalog> catalog,
    RawEditPluginPaletteFactory paletteFactory)
    : m_plugins(plugins)
    , m_develop(develop)
    , m_persistence(persistence)
    , m_catalog(std::move(catalog))
    , m_paletteFactory(std::move(paletteFactory))
    , m_alive(std::make_shared<RawEditPluginController *>(this))
{
}

// Pending work holds only weak references to this cell. Nulling it also covers a holder that has
// locked the cell and so keeps it from expiring, which is why users test both the lock and the
// pointer inside.
RawEditPluginController::~RawEditPluginController()
{
    *m_alive = nullptr;
}

void RawEditPluginController::pick(const RawEditMenuItem &item)
{
    if (!item.value) {
        // Read before setPlugin clears the identifier, since afterwards the answer would be false
        // every time.
        const bool had = m_plugins.pluginIdentifier().has_value();
        m_plugins.setPlugin(std::nullopt, std::nullopt);
        if (had)
            m_plugins.setPluginParams({}, false);
        m_persistence.persistIfChanged();
        syncPalette();
        return;
    }
    // Compared before the surface changes. Picking the checked plug-in again therefore keeps its
    // parameters and goes on to refresh its palette, while moving from plug-in A to B clears A's
    // values.
    const bool same = m_plugins.pluginIdentifier() == item.value;
    m_plugins.setPlugin(item.value, item.title);
    // Another plug-in starts from its own defaults.
    if (!same)
        m_plugins.setPluginParams({}, false);
    m_persistence.persistIfChanged();
    openParameters();
}

void RawEditPluginController::openParameters()
{
    openParameters(/*mayScan=*/true);
}

void RawEditPluginController::openParameters(bool mayScan)
{
    const std::optional<QString> identifier = m_plugins.pluginIdentifier();
    if (!identifier) {
        syncPalette();
        return;
    }
    // The palette already belongs to this plug-in, so it takes the view's values and comes forward
    // instead of being rebuilt.
    if (m_palette && m_palette->pluginIdentifier() == *identifier) {
        m_palette->applyValues(m_plugins.pluginParams());
        m_palette->bringToFront();
        return;
    }
    if (mayScan && m_catalog->discoveredIdentifiers().isEmpty()) {
        // The first scan can take long: off the main thread, then one more try, which starts no
        // further scan whatever it found.
        const std::weak_ptr<RawEditPluginController *> alive = m_alive;
        // Held strongly, so the catalog outlives the scan even if the window closes meanwhile. The
        // controller is held weakly and looked at only back on the main queue.
        const std::shared_ptr<RawEditPluginCatalog> catalog = m_catalog;
        DispatchQueue::global(QoS::UserInitiated).async([alive, catalog] {
            catalog->renderablePlugins();
            DispatchQueue::main().async([alive] {
                const auto self = alive.lock();
                if (self && *self)
                    (*self)->openParameters(/*mayScan=*/false);
            });
        });
        return;
    }
    // From here on a palette belongs to another plug-in, so it is closed before the factory is
    // consulted, even where there is no factory to make a new one.
    closePalette();
    if (!m_paletteFactory)
        return;
    const std::weak_ptr<RawEditPluginController *> alive = m_alive;
    // Runs an action on the controller if it still exists, otherwise drops it.
    const auto with = [alive](auto action) {
        const auto self = alive.lock();
        if (self && *self)
            action(**self);
    };
    // The close callback must say which palette it came from, but it is built before the palette
    // exists. The shared slot starts null and is filled once the factory has returned.
    auto slot = std::make_shared<const RawEditPluginPalette *>(nullptr);
    RawEditPluginPaletteCallbacks callbacks;
    callbacks.onChanged = [with](const QVariantMap &values, bool committed) {
        with([&](RawEditPluginController &self) { self.paletteChanged(values, committed); });
    };
    callbacks.onClosed = [with, slot] {
        with([&](RawEditPluginController &self) { self.paletteClosed(*slot); });
    };
    callbacks.onRequestPresetName = [alive](const QString &suggested, std::function<void(std::optional<QString>)> completion) {
        const auto self = alive.lock();
        // With no controller or no asker the request is answered at once with no name, so the
        // palette is not left waiting.
        if (!self || !*self || !(*self)->m_askPresetName) {
            completion(std::nullopt);
            return;
        }
        (*self)->m_askPresetName(suggested, std::move(completion));
    };
    callbacks.onRequestSnapshot = [alive](int longEdge, std::function<void(const QImage &)> completion) {
        const auto self = alive.lock();
        // A size below 1 or a vanished controller gets a null image at once.
        if (!self || !*self || longEdge < 1) {
            completion(QImage());
            return;
        }
        (*self)->m_develop.developedSnapshot(longEdge, std::move(completion));
    };
    const QString label = pluginLabel(*m_catalog, identifier).value_or(*identifier);
    m_palette = m_paletteFactory(*identifier, label, m_plugins.pluginParams(), std::move(callbacks), m_window);
    *slot = m_palette.get();
    if (m_palette)
        m_palette->bringToFront();
}

void RawEditPluginController::syncPalette()
{
    if (!m_palette)
        return;
    if (m_plugins.pluginIdentifier() == m_palette->pluginIdentifier()) {
        m_palette->applyValues(m_plugins.pluginParams());
        return;
    }
    closePalette();
}

void RawEditPluginController::closePaletteOfAnotherPlugin()
{
    // With no plug-in in the view the identifiers differ too, so the palette closes then as well.
    if (m_palette && m_plugins.pluginIdentifier() != m_palette->pluginIdentifier())
        closePalette();
}

// The local reference keeps the palette alive through close, and clearing the member first leaves
// a nested call nothing to close twice.
void RawEditPluginController::closePalette()
{
    // Its close reports uncommitted values and then onClosed, which finds the field cleared.
    if (const std::shared_ptr<RawEditPluginPalette> palette = std::exchange(m_palette, nullptr))
        palette->close();
}

void RawEditPluginController::paletteChanged(const QVariantMap &values, bool committed)
{
    // An uncommitted value is passed as interactive and stays unpersisted. The committed one that
    // settles the edit is also persisted.
    m_plugins.setPluginParams(values, !committed);
    if (committed)
        m_persistence.persistIfChanged();
}

void RawEditPluginController::paletteClosed(const RawEditPluginPalette *palette)
{
    // A late report from a replaced palette must not drop its successor, so the pointers have to
    // match.
    if (!m_palette || m_palette.get() != palette)
        return;
    // The palette is still inside its own close: released on a later turn.
    DispatchQueue::main().async([keep = std::exchange(m_palette, nullptr)] {});
}

} // namespace fq
