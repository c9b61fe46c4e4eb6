// The output colour profiles the raw editors offer, and the ICC file of a profile name stored in
// a sidecar. Installed profiles come from the freedesktop ICC folders; the program's own are
// files in its data folder ("profiles").
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace fq {

namespace RawColorProfiles {

struct Entry {
    QString name; // shown to the user and stored in sidecars
    QString path; // the ICC file; empty for the built-in sRGB entry

    bool operator==(const Entry &) const = default;
};

// Built-in "sRGB (default)" first, then installed and shipped RGB profiles sorted by name in
// the file manager's order, each name once. Recomputed on every call.
std::vector<Entry> availableProfiles();

// The ICC path for a profile name, from a list built once per process; nothing for an absent,
// empty or default name and for a name no profile has.
std::optional<QString> iccPath(const std::optional<QString> &name);

// The freedesktop folders searched for installed profiles.
QStringList installedProfileFolders();

void setInstalledProfileFoldersForTesting(const QStringList &folders);
void resetCacheForTesting();

} // namespace RawColorProfiles
} // namespace fq
