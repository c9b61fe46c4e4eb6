// Image aliases: a second entry for an image in its folder, sharing the pixels through a symbolic
// link but with a sidecar of its own, so one photograph can carry two developments.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QString>

#include <optional>

namespace fq {

struct AliasResult {
    QString aliasURL;
    bool isRealCopy = false; // the fallback copy, not a link
};

// "<base> copy.<ext>", then "<base> copy 2.<ext>", … beside the source: a link to the source's
// file name, or a copy carrying the origin attribute when the link cannot be made.
Expected<AliasResult, QString> createAlias(const QString &sourceURL);

// The source file name the alias at path records, or nothing. For a symbolic link that holds no
// attribute (Linux refuses user attributes on links), the link's own destination when it is a
// bare file name in the same folder.
std::optional<QString> aliasOrigin(const QString &path);

// Writes the origin attribute without following links; failures are ignored.
void setAliasOrigin(const QString &path, const QString &origin);

// Points the alias at a new origin file name; true when it now does.
bool retargetAlias(const QString &aliasURL, const QString &newOrigin);

// Makes createAlias behave as on a volume that refuses symbolic links.
void setAliasLinksRefusedForTesting(bool refused);

} // namespace fq
