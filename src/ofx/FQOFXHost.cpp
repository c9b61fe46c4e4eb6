// The OpenFX host's state and its registry queries; see FQOFXHost.h. The scan is in
// FQOFXScan.cpp, the parameter descriptions in FQOFXDescriptions.cpp, instances and rendering in
// FQOFXInstances.cpp and FQOFXRender.cpp.
#include "ofx/FQOFXHost.h"

#include "ofx/FQOFXHostState.h"

#include "platform/files/FilePath.h"

#include <QtCore/QDir>

namespace fq {

// The state is allocated on first use, with the thread-safe initialisation of a local static, and
// is not deleted. Its locks and tables therefore stay usable for threads still running while the
// process exits.
FQOFXHostState &FQOFXHostState::shared()
{
    static FQOFXHostState *state = new FQOFXHostState;
    return *state;
}

FQOFXPluginRecord *FQOFXHostState::record(const QString &identifier)
{
    // The answer points into the registry's vector, so it holds just until a scan rebuilds that
    // vector. Keep the lock for as long as the record is in use.
    for (FQOFXPluginRecord &candidate : registry) {
        if (candidate.identifier == identifier)
            return &candidate;
    }
    return nullptr;
}

void FQOFXHostState::scanIfEmpty()
{
    // A scan that registers nothing leaves the registry empty, so the next call scans again.
    if (registry.empty())
        FQOFXHost::scanAndDescribe();
}

FQOFXPluginRecord *FQOFXHostState::scannedRecord(const QString &identifier)
{
    scanIfEmpty();
    return record(identifier);
}

QString FQOFXNotFound(const QString &identifier)
{
    return QStringLiteral("plugin '%1' not found").arg(identifier);
}

OfxStatus FQOFXCall(const OfxPlugin *entry, const char *action, const void *handle, FQOFXPropertySet *inArgs)
{
    // No out-arguments are passed, so this cannot serve an action that answers through them.
    return entry->mainEntry(action, handle, FQOFXHandle(inArgs), nullptr);
}

void FQOFXDestroyInstance(FQOFXInstanceTable &table, const QString &identifier)
{
    const auto found = table.find(identifier);
    if (found == table.end())
        return;
    // Ownership leaves the table before the plug-in is called, so a call back into the host during
    // the destroy action finds no entry for the identifier. The effect itself is freed on return,
    // after the plug-in has released what it attached to it.
    const std::unique_ptr<FQOFXInstance> instance = std::move(found->second);
    table.erase(found);
    if (instance->entry && instance->effect)
        FQOFXCall(instance->entry, kOfxActionDestroyInstance, instance->effect.get());
}

QStringList FQOFXHost::defaultPluginSearchRoots()
{
    QStringList roots;
    // Empty parts are skipped, so "/a::/b" gives two folders. Duplicates are removed later by
    // keeping the first, which leaves a folder of the variable ahead of the fixed ones.
    for (const QString &folder : qEnvironmentVariable("OFX_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        roots.append(path::standardized(folder));
    roots << QStringLiteral("/usr/OFX/Plugins")
          << path::appending(QDir::homePath(), QStringLiteral(".local/share/OFX/Plugins"));
    roots.removeDuplicates();
    return roots;
}

QStringList FQOFXHost::pluginSearchRoots()
{
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.rootsLock);
    // A configured empty list counts as configured and gives no folders at all. The defaults are
    // worked out either way, because value_or takes its argument ready made.
    return state.roots.value_or(defaultPluginSearchRoots());
}

void FQOFXHost::setPluginSearchRoots(const std::optional<QStringList> &roots)
{
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.rootsLock);
    state.roots = roots;
}

QStringList FQOFXHost::discoveredIdentifiers()
{
    FQOFXHostState &state = FQOFXHostState::shared();
    // Taking this small lock instead of the host lock is what lets the call return while a scan or
    // a render is running.
    const std::lock_guard lock(state.discoveredLock);
    return state.discovered;
}

QList<QVariantMap> FQOFXHost::renderablePlugins()
{
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.lock);
    // This may run a whole scan with the host lock held, so the first call can take long.
    state.scanIfEmpty();
    QList<QVariantMap> plugins;
    for (const FQOFXPluginRecord &record : state.registry)
        plugins.append({ { QStringLiteral("identifier"), record.identifier },
            { QStringLiteral("label"), record.label } });
    return plugins;
}

} // namespace fq
