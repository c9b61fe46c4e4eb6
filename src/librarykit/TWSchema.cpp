// Schema names; see TWSchema.h.
#include "librarykit/TWSchema.h"

#include "librarykit/TWAssetID.h"

namespace fq {

// The counterpart of shareFolderID(), which takes the same prefix off again; both must use the
// same prefix and UUID text.
QString TWSchema::makeSharedZoneName(const QUuid &folderID)
{
    return sharedZonePrefix + TWAssetID::uuidText(folderID);
}

std::optional<QUuid> TWSchema::shareFolderID(const QString &zoneName)
{
    if (!zoneName.startsWith(sharedZonePrefix))
        return std::nullopt;
    return TWAssetID::parseUUID(QStringView(zoneName).mid(sharedZonePrefix.size()));
}

// The prefix alone is not enough: "shared-abc" is no shared zone, because the rest does not parse
// as a UUID.
bool TWSchema::isSharedZoneName(const QString &zoneName)
{
    return shareFolderID(zoneName).has_value();
}

bool TWSchema::isProxiesZoneName(const QString &zoneName)
{
    return zoneName.endsWith(proxiesZoneSuffix);
}

// "TarnwickLibrary" gives "TarnwickLibrary-proxies", while a shared zone's name comes back
// unchanged.
QString TWSchema::proxiesZoneName(const QString &zoneName)
{
    return isSharedZoneName(zoneName) ? zoneName : companionProxiesZoneName(zoneName);
}

// Applying it twice changes nothing more, since a name that already has the suffix is returned as
// it is.
QString TWSchema::companionProxiesZoneName(const QString &zoneName)
{
    return isProxiesZoneName(zoneName) ? zoneName : zoneName + proxiesZoneSuffix;
}

} // namespace fq
