// The sidecar lookup order, written once over the facts of a folder, so that the lookup that asks
// the disk and the index built from a folder listing answer alike.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq::detail {

// What the lookup needs to know of the folder that holds the image; names are file names.
class SidecarFolderFacts
{
public:
    virtual ~SidecarFolderFacts() = default;
    // A raw file of the folder has this lower-cased stem (a non-raw image beside it is qualified).
    virtual bool hasRawStem(const QString &lowerStem) const = 0;
    // An entry of exactly this name exists, a symbolic link followed.
    virtual bool exists(const QString &name) const = 0;
    // The first entry in name order whose extension is "xmp" in any case and whose stem equals
    // `stem` without regard to case.
    virtual std::optional<QString> variant(const QString &stem) const = 0;
};

// The stem, or stem + "." + extension when a raw file of the folder shares the non-raw image's
// stem.
QString sidecarBaseName(const QString &imageName, const SidecarFolderFacts &facts);

// The name of the image's existing sidecar in the lookup order of XMPSidecarManager::findSidecar
// (the redirect aside); the heavy-edits "acr" file only when `heavyEdits` is set.
std::optional<QString> findSidecarName(
    const QString &imageName, const SidecarFolderFacts &facts, bool heavyEdits);

} // namespace fq::detail
