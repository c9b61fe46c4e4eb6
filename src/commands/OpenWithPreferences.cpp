// Open-with choices; see OpenWithPreferences.h.
#include "commands/OpenWithPreferences.h"

namespace fq {

OpenWithPreferences::EditTarget OpenWithPreferences::editTarget(const QString &)
{
    // The open-with settings pane stores choices; until it exists there is none.
    return {};
}

QString OpenWithPreferences::editMenuTitle(const QString &fileURL)
{
    const EditTarget target = editTarget(fileURL);
    if (target.kind == EditTarget::Kind::Application)
        return QStringLiteral("Edit in %1").arg(target.applicationName);
    return QStringLiteral("Open in Default App");
}

} // namespace fq
