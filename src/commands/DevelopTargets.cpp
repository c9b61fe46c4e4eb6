#include "commands/DevelopTargets.h"

namespace fq {
namespace {

DevelopTargetInputsProvider &provider()
{
    static DevelopTargetInputsProvider instance;
    return instance;
}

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
    if (inputs.listing.isEmpty())
        return current ? QStringList { *current } : QStringList();
    if (inputs.gridSelection) {
        const QStringList grid = listed(*inputs.gridSelection, inputs.listing);
        if (!grid.isEmpty())
            return grid;
    }
    const QStringList multi = listed(inputs.multiSelection, inputs.listing);
    if (multi.size() >= 2 && current && multi.contains(*current))
        return multi;
    if (current && inputs.listing.contains(*current))
        return { *current };
    return {};
}

void setDevelopTargetInputsProvider(DevelopTargetInputsProvider inputs)
{
    provider() = std::move(inputs);
}

QStringList selectedDevelopTargets()
{
    return provider() ? selectedDevelopTargets(provider()()) : QStringList();
}

} // namespace fq
