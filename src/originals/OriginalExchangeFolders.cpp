// The shared-folder catalog as the exchange sees it; see OriginalExchangeFolders.h.
#include "originals/OriginalExchangeFolders.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSafePath.h"
#include "platform/files/FilePath.h"

namespace fq {

// Builds the path piece by piece and gives up at the first piece TWSafePath::component refuses.
// With deviceDirectory "Studio" and directoryName "Trips/Rome" on an own device, and pieces that
// pass unchanged, the relative part is "From My Devices/Studio/Trips/Rome". An empty directoryName
// still yields one empty part, which goes through the same check.
std::optional<QString> OriginalExchangeFolder::localFolder(const QString &supportFolder) const
{
    QString relative = isFromOwnDevice() ? QStringLiteral("From My Devices") : QStringLiteral("Shared");
    if (deviceDirectory && !deviceDirectory->isEmpty()) {
        const auto device = TWSafePath::component(*deviceDirectory);
        if (!device)
            return std::nullopt;
        relative += QLatin1Char('/') + *device;
    }
    // A folder inside a tree lies below its top folder: each part of its path is checked.
    for (const QString &part : directoryName.split(QLatin1Char('/'))) {
        const auto directory = TWSafePath::component(part);
        if (!directory)
            return std::nullopt;
        relative += QLatin1Char('/') + *directory;
    }
    return TWSafePath::join(supportFolder, relative);
}

OriginalExchangeFolders::OriginalExchangeFolders(QString supportFolder)
    : m_supportFolder(std::move(supportFolder))
{ }

void OriginalExchangeFolders::setEntries(QList<OriginalExchangeFolder> entries)
{
    std::lock_guard lock(m_lock);
    m_entries = std::move(entries);
}

std::optional<OriginalExchangeFolder> OriginalExchangeFolders::entryContaining(const QString &path) const
{
    // Entries are compared by plain text prefix, so the path is standardized before the
    // comparison.
    const QString file = path::standardized(path);
    std::lock_guard lock(m_lock);
    for (const OriginalExchangeFolder &entry : m_entries) {
        const auto folder = entry.localFolder(m_supportFolder);
        // The added slash keeps a folder "Shared/Rome" from claiming "Shared/Rome 2/a.jpg". The
        // first entry that matches wins.
        if (folder && file.startsWith(*folder + QLatin1Char('/')))
            return entry;
    }
    return std::nullopt;
}

std::optional<QUuid> OriginalExchangeFolders::assetIDForLocalFile(const QString &path) const
{
    // Works on the copy entryContaining returns. That method takes m_lock itself, so the lock must
    // not be held around this call.
    const auto entry = entryContaining(path);
    if (!entry)
        return std::nullopt;
    const QString name = path::lastComponent(path);
    // The hash is keyed by asset UUID, so a local name has to be found by walking it.
    for (auto it = entry->assets.cbegin(); it != entry->assets.cend(); ++it) {
        if (it.value().localName == name)
            return TWAssetID::parseUUID(it.key());
    }
    return std::nullopt;
}

std::optional<OriginalExchangeFolder> OriginalExchangeFolders::entryForAssetID(const QUuid &assetID) const
{
    // The text must have the form of the keys in assets, since the lookup below is an exact string
    // match.
    const QString key = TWAssetID::uuidText(assetID);
    std::lock_guard lock(m_lock);
    for (const OriginalExchangeFolder &entry : m_entries) {
        if (entry.assets.contains(key))
            return entry;
    }
    return std::nullopt;
}

std::optional<QString> OriginalExchangeFolders::displayNameForZone(const QString &zoneName) const
{
    std::lock_guard lock(m_lock);
    for (const OriginalExchangeFolder &entry : m_entries) {
        if (entry.zoneName == zoneName)
            return entry.displayName;
    }
    return std::nullopt;
}

} // namespace fq
