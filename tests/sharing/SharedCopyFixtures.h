// Catalog entries for the participant tests: a folder somebody shares and a photo in its copy.
#pragma once

#include "sharing/SharedFolderCatalog.h"

namespace fq::test {

inline SharedFolderEntry sharedCopyFolder(const QString &name, const QString &zoneName, const QString &ownerName,
    const std::optional<QString> &ownerDisplayName, bool canEdit)
{
    SharedFolderEntry entry;
    entry.folderID = QUuid::createUuid();
    entry.zoneName = zoneName;
    entry.ownerName = ownerName;
    entry.directoryName = name;
    entry.displayName = name;
    entry.displayPath = QLatin1Char('/') + name;
    entry.ownerDisplayName = ownerDisplayName;
    entry.canEdit = canEdit;
    return entry;
}

// The photo under its own name in the copy, known by the asset identifier.
inline SharedFolderAssetEntry &addSharedCopyPhoto(SharedFolderEntry &entry, const QUuid &assetID, const QString &fileName)
{
    SharedFolderAssetEntry &asset = entry.assets[assetID.toString(QUuid::WithoutBraces).toUpper()];
    asset.fileName = fileName;
    asset.localName = fileName;
    return asset;
}

} // namespace fq::test
