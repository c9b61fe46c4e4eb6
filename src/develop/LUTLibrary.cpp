/*
 * Finds the .cube tables that develop settings refer to by name or path. Shipped tables are copied
 * into the user's library folder when that folder is listed, and lutIndex maps normalized names to
 * files from both places. resolveLUTURL looks names up in that map, and lutNameMatches compares a
 * single table by the same normalization. The map is built on first use and kept behind a mutex.
 */
#include "develop/LUTLibrary.h"

#include "develop/ApplicationData.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"

#include <QtCore/QCollator>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

#include <algorithm>
#include <mutex>

namespace fq {

namespace {

struct IndexState {
    std::mutex lock;
    // Empty until the first build, which keeps "not built yet" apart from a built map without
    // entries. Read and written under lock.
    std::optional<QHash<QString, QString>> index;
};

IndexState &indexState()
{
    static IndexState state;
    return state;
}

bool isCube(const QString &name)
{
    // Compared in lower case, so "Warm.CUBE" counts too.
    return path::extension(name).toLower() == QLatin1String("cube");
}

QStringList cubeFilesIn(const QString &folder, QDir::Filters extra = {})
{
    QDir dir(folder);
    QStringList files;
    for (const QString &name : dir.entryList(QDir::Files | extra)) {
        if (isCube(name))
            files.append(dir.filePath(name));
    }
    return files;
}

} // namespace

QString lutLibraryFolder()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("LUTs"));
}

QStringList shippedLUTURLs()
{
    const QString data = ApplicationData::directory();
    // Without this return, an empty directory would turn the first candidate into "/BaseLUTs" at
    // the file system root.
    if (data.isEmpty())
        return {};
    for (const QString &sub :
        { QStringLiteral("/BaseLUTs"), QStringLiteral("/Resources/BaseLUTs"), QString() }) {
        // The first folder holding at least one table supplies the whole list; the candidates are
        // not merged. The empty entry stands for the data directory itself.
        QStringList found = cubeFilesIn(data + sub);
        if (!found.isEmpty()) {
            found.sort();
            return found;
        }
    }
    return {};
}

QStringList lutLibraryURLs()
{
    const QString folder = lutLibraryFolder();
    QDir().mkpath(folder);
    for (const QString &shipped : shippedLUTURLs()) {
        const QString target = path::appending(folder, path::lastComponent(shipped));
        QFileInfo existing(target);
        // exists() follows links and is false for a dangling one, so isSymLink() is needed to
        // leave such a link of the user's in place.
        if (!existing.exists() && !existing.isSymLink())
            QFile::copy(shipped, target); // a user's file of that name is left alone
    }
    QStringList files = cubeFilesIn(folder, QDir::Hidden | QDir::System);
    QCollator collator { QLocale() };
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorted by file name in the locale's order, ignoring case; names that compare equal keep
    // their listing order.
    std::stable_sort(files.begin(), files.end(), [&](const QString &a, const QString &b) {
        return collator.compare(path::lastComponent(a), path::lastComponent(b)) < 0;
    });
    return files;
}

QHash<QString, QString> lutIndex()
{
    IndexState &state = indexState();
    {
        const std::lock_guard lock(state.lock);
        if (state.index)
            return *state.index;
    }
    // Built outside the lock: it lists and copies files. Two builders store equal maps.
    QHash<QString, QString> index;
    for (const QString &shipped : shippedLUTURLs())
        index.insert(normalizedLUTName(path::lastComponent(shipped)), shipped);
    // Inserted after the shipped tables because insert replaces an equal key: a library file
    // "Warm.cube" takes over the key "warm" from the shipped one.
    for (const QString &table : lutLibraryURLs())
        index.insert(normalizedLUTName(path::lastComponent(table)), table);
    const std::lock_guard lock(state.lock);
    state.index = index;
    return index;
}

void resetLUTIndexForTesting()
{
    IndexState &state = indexState();
    const std::lock_guard lock(state.lock);
    state.index.reset();
}

// " Warm.CUBE " becomes "warm". Other endings stay, so "Film 2.5" becomes "film 2.5". Index keys
// and lookups must both pass through here to meet.
QString normalizedLUTName(const QString &text)
{
    QString name = text.trimmed();
    if (path::extension(name).toLower() == QLatin1String("cube"))
        name = path::deletingExtension(name);
    return name.toLower();
}

bool lutNameMatches(const QString &tableURL, const std::optional<QString> &lutName,
    const std::optional<QString> &lutPath)
{
    const QString table = normalizedLUTName(path::lastComponent(tableURL));
    // A non-empty name decides alone: with name "Warm" and path "/x/Cool.cube", the table
    // "Cool.cube" does not match. The path counts when the name is absent or empty.
    if (lutName && !lutName->isEmpty())
        return table == normalizedLUTName(*lutName);
    if (lutPath && !lutPath->isEmpty()) {
        const QString last = path::lastComponent(*lutPath);
        if (!last.isEmpty())
            return table == normalizedLUTName(last);
    }
    return false;
}

namespace RawDevelopClipboard {

// Tries the name in the index, then the path as it stands, then the path's file name in the index.
// Unlike lutNameMatches, a name that is not found falls through to the path.
std::optional<QString> resolveLUTURL(
    const std::optional<QString> &lutName, const std::optional<QString> &lutPath)
{
    if (lutName && !lutName->isEmpty()) {
        const QHash<QString, QString> index = lutIndex();
        const auto it = index.constFind(normalizedLUTName(*lutName));
        if (it != index.constEnd())
            return *it;
    }
    if (!lutPath || lutPath->isEmpty())
        return std::nullopt;
    if (QFileInfo::exists(*lutPath))
        return *lutPath;
    // A path recorded elsewhere can still resolve: if "/old/Warm.cube" does not exist here, the
    // key "warm" finds the indexed table of that name.
    const QString last = path::lastComponent(*lutPath);
    if (last.isEmpty())
        return std::nullopt;
    const QHash<QString, QString> index = lutIndex();
    const auto it = index.constFind(normalizedLUTName(last));
    if (it == index.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace RawDevelopClipboard
} // namespace fq
