/*
 * Builds the list of RGB output profiles and finds the ICC file behind a stored profile name.
 * Candidates come from the installed folders, then from the data folder; Little CMS reads each
 * one's description, and the results are merged below the built-in entry. Listing the profiles
 * scans the disk each time, while a lookup by name searches a list kept after its first use. The
 * kept list and the folder override have separate locks, and the list's lock is taken first when
 * both are needed.
 */
#include "develop/RawColorProfiles.h"

#include "develop/ApplicationData.h"
#include "develop/DevelopSettings.h"
#include "platform/files/BoundedFileReader.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

#include <lcms2.h>

#include <algorithm>
#include <mutex>

namespace fq::RawColorProfiles {

namespace {

constexpr auto builtInName = "sRGB (default)";

struct ProfileState {
    std::mutex cacheLock; // guards cachedProfiles, held while the list is first built
    std::optional<std::vector<Entry>> cachedProfiles;
    // Guards foldersOverride. It is taken inside cacheLock while iccPath builds the list, so code
    // holding it must not ask for cacheLock.
    std::mutex foldersLock;
    std::optional<QStringList> foldersOverride;
};

ProfileState &state()
{
    static ProfileState instance;
    return instance;
}

struct ProfileInfo {
    bool isRGB = false;
    QString description;
};

// Nothing when Little CMS cannot open the bytes. A missing description gives an empty text
// instead, which the callers treat differently: installed files are skipped, shipped ones take
// their file name.
std::optional<ProfileInfo> inspectProfile(const QByteArray &bytes)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
    if (!profile)
        return std::nullopt;
    ProfileInfo info;
    info.isRGB = cmsGetColorSpace(profile) == cmsSigRgbData;
    wchar_t buffer[512] = {};
    // The buffer size is passed in bytes, as Little CMS expects, not in characters; a result of 0
    // means there is no text.
    const cmsUInt32Number length
        = cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US", buffer, sizeof buffer);
    if (length > 0) {
        buffer[std::size(buffer) - 1] = 0;
        info.description = QString::fromWCharArray(buffer).trimmed();
    }
    cmsCloseProfile(profile);
    return info;
}

// The file manager's order: case-insensitive, with runs of digits compared by their value.
int standardCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            QStringView da = QStringView(a).mid(i, ie - i), db = QStringView(b).mid(j, je - j);
            // Leading zeros go first so that run length can decide: "Paper 2" against "Paper 010"
            // compares "2" with "10", and the shorter run is the smaller number. One digit is
            // kept, so "000" becomes "0".
            while (da.size() > 1 && da.front() == QLatin1Char('0'))
                da = da.mid(1);
            while (db.size() > 1 && db.front() == QLatin1Char('0'))
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0)
                return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const char32_t ca = a[i].toCaseFolded().unicode(), cb = b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool isProfileFileName(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix == QLatin1String("icc") || suffix == QLatin1String("icm");
}

std::vector<Entry> installedEntries()
{
    std::vector<Entry> entries;
    for (const QString &folder : installedProfileFolders()) {
        QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        QStringList files;
        while (it.hasNext())
            files.append(it.next());
        // Directory iteration has no fixed order; sorting makes it repeatable which file wins when
        // several under one folder share a description.
        files.sort();
        for (const QString &file : files) {
            if (!isProfileFileName(file))
                continue;
            const auto bytes = readBoundedRegularFile(file);
            if (!bytes)
                continue;
            const auto info = inspectProfile(*bytes);
            if (!info || !info->isRGB || info->description.isEmpty())
                continue;
            entries.push_back({ info->description, file });
        }
    }
    return entries;
}

QStringList resourceProfileURLs()
{
    const QString data = ApplicationData::directory();
    if (data.isEmpty())
        return {};
    // The first folder that holds an ".icc" file supplies the whole list; later ones are not mixed
    // in.
    for (const QString &sub :
        { QStringLiteral("/profiles"), QStringLiteral("/Resources/profiles"), QString() }) {
        QDir dir(data + sub);
        QStringList found;
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            if (QFileInfo(name).suffix() == QLatin1String("icc"))
                found.append(dir.filePath(name));
        }
        if (!found.isEmpty())
            return found;
    }
    return {};
}

std::vector<Entry> resourceEntries()
{
    std::vector<Entry> entries;
    for (const QString &file : resourceProfileURLs()) {
        // Bytes 16 to 19 of an ICC header hold the colour space, so non-RGB files drop out before
        // Little CMS opens them.
        const auto bytes = readBoundedRegularFile(file);
        // 128-byte header plus the tag count.
        if (!bytes || bytes->size() < 132 || bytes->mid(16, 4) != QByteArray("RGB "))
            continue;
        // A file that Little CMS cannot open or name stays listed under its file name:
        // "Wide.v2.icc" becomes "Wide.v2".
        const auto info = inspectProfile(*bytes);
        QString name = info ? info->description : QString();
        if (name.isEmpty())
            name = QFileInfo(file).completeBaseName();
        entries.push_back({ name, file });
    }
    return entries;
}

} // namespace

QStringList installedProfileFolders()
{
    {
        ProfileState &s = state();
        const std::lock_guard lock(s.foldersLock);
        if (s.foldersOverride)
            return *s.foldersOverride;
    }
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules ask for absolute paths: a relative data home gives way to the default, and
    // relative data dirs are skipped below.
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    folders.append(dataHome + QStringLiteral("/icc"));
    folders.append(QDir::homePath() + QStringLiteral("/.color/icc"));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            folders.append(dir + QStringLiteral("/color/icc"));
    }
    folders.append(QStringLiteral("/var/lib/color/icc"));
    // Keeps the first of each repeat, so the user's folders stay ahead of the system's.
    folders.removeDuplicates();
    return folders;
}

std::vector<Entry> availableProfiles()
{
    std::vector<Entry> all = installedEntries();
    for (Entry &entry : resourceEntries())
        all.push_back(std::move(entry));
    // The sort must be stable: equal names keep their gathering order, so the pass below prefers
    // an installed file to a shipped one and an earlier folder to a later one. That pass compares
    // exactly, so names differing only in case both stay.
    std::stable_sort(all.begin(), all.end(),
        [](const Entry &a, const Entry &b) { return standardCompare(a.name, b.name) < 0; });
    std::vector<Entry> result { { QString::fromLatin1(builtInName), QString() } };
    QStringList seen { QString::fromLatin1(builtInName) };
    for (Entry &entry : all) {
        if (seen.contains(entry.name))
            continue;
        seen.append(entry.name);
        result.push_back(std::move(entry));
    }
    return result;
}

std::optional<QString> iccPath(const std::optional<QString> &name)
{
    // Default names leave before the list is built and cost no disk access. The search below
    // dereferences the name, so this test must also catch an absent one.
    if (RawDevelopClipboard::isDefaultProfileName(name))
        return std::nullopt;
    std::vector<Entry> profiles;
    {
        // Concurrent first callers wait for one computation rather than running several.
        ProfileState &s = state();
        const std::lock_guard lock(s.cacheLock);
        if (!s.cachedProfiles)
            s.cachedProfiles = availableProfiles();
        profiles = *s.cachedProfiles;
    }
    for (const Entry &entry : profiles) {
        if (entry.name == *name)
            return entry.path.isEmpty() ? std::nullopt : std::optional<QString>(entry.path);
    }
    return std::nullopt;
}

// Leaves the kept list alone: once iccPath has built it, new folders show there only after
// resetCacheForTesting.
void setInstalledProfileFoldersForTesting(const QStringList &folders)
{
    ProfileState &s = state();
    const std::lock_guard lock(s.foldersLock);
    s.foldersOverride = folders;
}

void resetCacheForTesting()
{
    ProfileState &s = state();
    const std::lock_guard lock(s.cacheLock);
    s.cachedProfiles.reset();
}

} // namespace fq::RawColorProfiles
