/*
 * Picks the paths a command works on by trying sources in order of precedence, each filtered
 * against the listing; the overload without arguments asks the registered provider for inputs on
 * each call and passes them to the other one.
 */
#include "commands/DevelopTargets.h"

#include "platform/hooks/HookRegistry.h"

namespace fq {
namespace {

LaunchHook<DevelopTargetInputs()> g_inputsProvider;
const hookRegistry::Listed listedInputsProvider { "DevelopTargets::inputsProvider", g_inputsProvider };

QStringList listed(const QStringList &urls, const QSet<QString> &listing)
{
    QStringList kept;
    for (const QString &url : urls)
        if (listing.contains(url))
            kept.append(url);
    return kept;
}

} // namespace

QStringList selectedDevelopTargets(const DevelopTargetInputs &inputs)
{
    const std::optional<QString> &current = inputs.currentImage;
    // An empty listing gives nothing to filter by, so the current image is taken as it is.
    if (inputs.listing.isEmpty())
        return current ? QStringList { *current } : QStringList();
    if (inputs.gridSelection) {
        const QStringList grid = listed(*inputs.gridSelection, inputs.listing);
        if (!grid.isEmpty())
            return grid;
    }
    const QStringList multi = listed(inputs.multiSelection, inputs.listing);
    // With a and b selected but c current, the selection is passed over and c alone is returned,
    // if listed.
    if (multi.size() >= 2 && current && multi.contains(*current))
        return multi;
    if (current && inputs.listing.contains(*current))
        return { *current };
    return {};
}

void setDevelopTargetInputsProvider(DevelopTargetInputsProvider inputs)
{
    g_inputsProvider.set(std::move(inputs));
}

QStringList selectedDevelopTargets()
{
    const DevelopTargetInputsProvider *provider = g_inputsProvider.get();
    return provider ? selectedDevelopTargets((*provider)()) : QStringList();
}

} // namespace fq
