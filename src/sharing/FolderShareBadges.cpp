// Share badges; see FolderShareBadges.h.
#include "sharing/FolderShareBadges.h"

#include "librarykit/TWSchema.h"
#include "platform/files/FilePath.h"
#include "platform/text/FinderOrder.h"

#include <QtCore/QPointer>

#include <algorithm>

namespace fq {

// Built on the first call and never deleted, so its destructor does not run at program exit.
FolderShareBadges &FolderShareBadges::shared()
{
    static FolderShareBadges *badges = new FolderShareBadges;
    return *badges;
}

FolderShareBadges::FolderShareBadges()
    : m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.sharebadges"), QoS::Utility))
{ }

// Two passes, because a folder's row may come before its root's. With a root at /a/Trip and a row
// of the same zone at /a/Trip/Day1, the first lands in sharedPaths and the second maps to "Trip"
// in insideSharePaths.
FolderShareBadgeTables FolderShareBadges::tablesFor(const QList<TWSyncStoreLite::FolderRow> &rows, const QSet<QUuid> &requested)
{
    FolderShareBadgeTables tables;
    // The first root of each zone names the share, in one pass rather than a search per folder.
    QHash<QString, QString> rootNames;
    for (const TWSyncStoreLite::FolderRow &row : rows) {
        if (TWSchema::isSharedZoneName(row.zoneName) && TWSchema::shareFolderID(row.zoneName) == row.folderID
            && !rootNames.contains(row.zoneName))
            rootNames.insert(row.zoneName, path::lastComponent(row.macPath));
    }
    for (const TWSyncStoreLite::FolderRow &row : rows) {
        // The tables' keys are standardized here, and lookups standardize their argument too,
        // since the sets match whole strings.
        const QString folder = path::standardized(row.macPath);
        // Its root is marked last: until then the folder is being shared.
        if (requested.contains(row.folderID) && TWSchema::shareFolderID(row.zoneName) != row.folderID)
            tables.underwayPaths.insert(folder);
        // This comes after the check for requested folders, which may still lie in a zone that is
        // not shared.
        if (!TWSchema::isSharedZoneName(row.zoneName))
            continue;
        if (TWSchema::shareFolderID(row.zoneName) == row.folderID)
            tables.sharedPaths.insert(folder);
        else
            tables.insideSharePaths.insert(folder, rootNames.value(row.zoneName, path::lastComponent(row.macPath)));
    }
    return tables;
}

void FolderShareBadges::setFolderRowsReader(FolderRowsReader reader)
{
    m_reader = std::move(reader);
}

void FolderShareBadges::setRequestedFoldersReader(RequestedFoldersReader reader)
{
    m_requestedReader = std::move(reader);
}

bool FolderShareBadges::isSharedOrInside(const QString &url) const
{
    const QString standardized = path::standardized(url);
    return m_tables.sharedPaths.contains(standardized) || m_tables.insideSharePaths.contains(standardized)
        || m_tables.underwayPaths.contains(standardized);
}

QStringList FolderShareBadges::innerShares(const QString &url) const
{
    const QString folder = path::standardized(url);
    // The closing slash keeps /a/Trip from matching /a/Trips; a path that already ends in one,
    // such as /, gets no second.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QStringList names;
    for (const QString &shared : m_tables.sharedPaths) {
        if (shared != folder && shared.startsWith(prefix))
            names.append(path::lastComponent(shared));
    }
    // A QSet iterates in no fixed order, so the names are sorted before they are returned.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return finderCompare(a, b) < 0; });
    return names;
}

void FolderShareBadges::reload()
{
    // The readers are copied here so that the queue's block touches no member; the QPointer is
    // tested only back on the main thread, where it is null if the object has gone.
    QPointer<FolderShareBadges> self(this);
    FolderRowsReader reader = m_reader;
    RequestedFoldersReader requested = m_requestedReader;
    m_queue.async([self, reader, requested] {
        const auto rows = reader ? reader() : std::nullopt;
        // Without a reader or readable rows the tables come out empty, and publishing them clears
        // every badge.
        FolderShareBadgeTables tables = rows ? tablesFor(*rows, requested ? requested() : QSet<QUuid>()) : FolderShareBadgeTables {};
        DispatchQueue::main().async([self, tables = std::move(tables)]() mutable {
            if (self)
                self->publish(std::move(tables));
        });
    });
}

void FolderShareBadges::withdraw(const QString &folderURL)
{
    const QString folder = path::standardized(folderURL);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // Edited as a copy, so that publish, and with it the signal, runs only if something was
    // removed.
    FolderShareBadgeTables tables = m_tables;
    tables.sharedPaths.remove(folder);
    tables.underwayPaths.remove(folder);
    tables.insideSharePaths.removeIf([&](QHash<QString, QString>::iterator entry) { return entry.key().startsWith(prefix); });
    if (!(tables == m_tables))
        publish(std::move(tables));
}

void FolderShareBadges::publish(FolderShareBadgeTables tables)
{
    // Stored before the signal, so that a directly connected slot reads the new tables.
    m_tables = std::move(tables);
    Q_EMIT badgesChanged();
}

} // namespace fq
