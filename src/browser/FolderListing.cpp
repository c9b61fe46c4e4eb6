// Folder listings with readdir and fstatat; see FolderListing.h.
#include "browser/FolderListing.h"

#include "browser/BrowserHooks.h"
#include "browser/FileTypes.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"
#include "xmp/FolderSidecarIndex.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarRedirect.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QFile>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

enum class EntryKind { Directory, Regular, SymbolicLink, Other, Unreadable };

QDateTime dateOf(const struct stat &info)
{
    const qint64 ms = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// An open directory read with readdir; closes itself.
class DirectoryReader
{
public:
    explicit DirectoryReader(const QString &path)
        : m_path(path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        m_dir = ::fdopendir(fd);
        if (!m_dir)
            ::close(fd);
    }
    ~DirectoryReader()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    DirectoryReader(const DirectoryReader &) = delete;
    DirectoryReader &operator=(const DirectoryReader &) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    int fd() const { return ::dirfd(m_dir); }
    // Whether next() passed over a hidden name other than "." and "..".
    bool metHiddenFile() const { return m_metHiddenFile; }

    // The next entry that is not hidden ("." and ".." included); nullptr at the end.
    const dirent *next()
    {
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(m_dir);
            if (!entry)
                return nullptr;
            if (entry->d_name[0] == '.') {
                const char second = entry->d_name[1];
                if (second != '\0' && !(second == '.' && entry->d_name[2] == '\0'))
                    m_metHiddenFile = true;
                continue;
            }
            return entry;
        }
    }

    // The entry's name as text, valid until the next call; null (logged once per folder) for a
    // name that is not UTF-8, which could not be opened again from its text.
    const QString *nameOf(const dirent *entry)
    {
        const QByteArrayView bytes(entry->d_name);
        if (!bytes.isValidUtf8()) {
            if (!m_warnedName) {
                m_warnedName = true;
                BufferedLogger::shared().log(
                    QStringLiteral("⚠️ elenco: nomi non UTF-8 saltati in ") + m_path);
            }
            return nullptr;
        }
        // Most names are ASCII: widened into the same text every time, without an allocation
        // unless a caller kept the last one.
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
        if (!ascii) {
            m_name = QString::fromUtf8(bytes);
            return &m_name;
        }
        m_name.resize(bytes.size());
        QChar *out = m_name.data();
        for (qsizetype i = 0; i < bytes.size(); ++i)
            out[i] = QChar(uchar(bytes[i]));
        return &m_name;
    }

    // What the entry is, without following a link; `info` is filled when a stat was needed.
    EntryKind kindOf(const dirent *entry, struct stat &info, bool &statted) const
    {
        statted = false;
        switch (entry->d_type) {
        case DT_DIR:
            return EntryKind::Directory;
        case DT_REG:
            return EntryKind::Regular;
        case DT_LNK:
            return EntryKind::SymbolicLink;
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::Other;
        }
        if (::fstatat(fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Unreadable;
        statted = true;
        if (S_ISDIR(info.st_mode))
            return EntryKind::Directory;
        if (S_ISREG(info.st_mode))
            return EntryKind::Regular;
        if (S_ISLNK(info.st_mode))
            return EntryKind::SymbolicLink;
        return EntryKind::Other;
    }

    // The file's facts: its own for a regular file, its target's for a link (false when the
    // target is gone or unreadable).
    bool fileFacts(const dirent *entry, EntryKind kind, struct stat &info, bool statted) const
    {
        if (kind == EntryKind::SymbolicLink)
            return ::fstatat(fd(), entry->d_name, &info, 0) == 0;
        if (statted)
            return true;
        return ::fstatat(fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    QString m_path;
    DIR *m_dir = nullptr;
    bool m_metHiddenFile = false;
    bool m_warnedName = false;
    QString m_name;
};

// Files of one folder: images become pending images, sidecars and others are counted, and a folder
// that holds a sidecar keeps the sidecar index of its entries.
struct FileSorter {
    FileSorter(ScanTally &tally, QList<PendingImage> &pending,
        QHash<QString, FolderSidecarIndex> &sidecarIndexes, bool indexSidecars)
        : tally(tally)
        , pending(pending)
        , sidecarIndexes(sidecarIndexes)
        , indexSidecars(indexSidecars)
    {
    }

    // One entry of `folder`: a file is sorted here; a directory, not a package unless
    // `packagesAreFolders`, is answered with its path for the caller.
    std::optional<QString> take(DirectoryReader &reader, const dirent *entry, const QString &folder,
        bool packagesAreFolders)
    {
        const QString *name = reader.nameOf(entry);
        if (!name) {
            tally.leftOutNames.append(QString::fromUtf8(entry->d_name));
            return std::nullopt;
        }
        struct stat info {
        };
        bool statted = false;
        const EntryKind kind = reader.kindOf(entry, info, statted);
        switch (kind) {
        case EntryKind::Directory:
            entries.append({ *name, 0, true });
            if (!packagesAreFolders && isPackageName(*name))
                return std::nullopt;
            ++tally.folders;
            return path::appending(folder, *name);
        case EntryKind::Regular:
        case EntryKind::SymbolicLink:
            add(reader, entry, folder, *name, kind, info, statted);
            return std::nullopt;
        case EntryKind::Other:
        case EntryKind::Unreadable:
            entries.append({ *name, 0, kind == EntryKind::Other });
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Called after the last entry of `folder`.
    void finishFolder(const QString &folder)
    {
        // A photo whose original came beside its preview is one photo: the original shows.
        if (const auto *previews = BrowserHooks::previewsBesideOriginals.get(); previews && pending.size() > folderStart) {
            const QStringList names = (*previews)(folder);
            const qsizetype before = pending.size();
            for (const QString &name : names) {
                const QString url = path::appending(folder, name);
                const auto found = std::find_if(pending.begin() + folderStart, pending.end(),
                    [&](const PendingImage &image) { return image.url == url; });
                if (found != pending.end())
                    pending.erase(found);
            }
            tally.images -= int(before - pending.size());
        }
        folderStart = pending.size();
        if (metSidecar && indexSidecars) {
            FolderSidecarIndex index(folder);
            for (const Entry &entry : std::as_const(entries))
                index.addEntry(entry.nameStart == 0 ? entry.text : entry.text.sliced(entry.nameStart), entry.exists);
            sidecarIndexes.insert(folder, std::move(index));
        }
        // A large folder's list is given back rather than kept for the next folder: it would
        // still be held while the listing's items are built.
        if (entries.capacity() > kKeptEntries)
            entries = {};
        else
            entries.clear();
        metSidecar = false;
    }

    ScanTally &tally;
    QList<PendingImage> &pending;
    QHash<QString, FolderSidecarIndex> &sidecarIndexes;
    bool indexSidecars;
    // The current folder's entries and whether something exists under each name, links followed;
    // indexed only when the folder turns out to hold a sidecar. An image's entry shares its url.
    struct Entry {
        QString text; // the name, or a path ending in it
        qsizetype nameStart;
        bool exists;
    };
    QList<Entry> entries;
    qsizetype folderStart = 0; // the current folder's first image in `pending`
    static constexpr qsizetype kKeptEntries = 4096;
    bool metSidecar = false;

    enum class FileKind { Image, Sidecar, Other };
    // The answer for the last extension met, as written: the files of a folder mostly share one.
    QString lastExtension;
    FileKind lastKind = FileKind::Other;
    bool metExtension = false;

    FileKind kindOfFile(const QString &name)
    {
        const qsizetype dot = name.lastIndexOf(u'.');
        const QStringView extension = (dot <= 0 || dot == name.size() - 1)
            ? QStringView()
            : QStringView(name).sliced(dot + 1);
        if (metExtension && extension == lastExtension)
            return lastKind;
        lastExtension = extension.toString();
        metExtension = true;
        const QString lower = lastExtension.toLower();
        lastKind = isImageExtensionCached(lower) ? FileKind::Image
            : sidecarExtensions().contains(lower) ? FileKind::Sidecar
                                                  : FileKind::Other;
        return lastKind;
    }

    void add(DirectoryReader &reader, const dirent *entry, const QString &folder,
        const QString &name, EntryKind kind, struct stat &info, bool statted)
    {
        if (kind == EntryKind::SymbolicLink) {
            // Only a link whose target exists qualifies.
            if (!reader.fileFacts(entry, kind, info, statted)) {
                entries.append({ name, 0, false });
                return;
            }
            statted = true;
        }
        const FileKind fileKind = kindOfFile(name);
        if (fileKind == FileKind::Image) {
            if (!reader.fileFacts(entry, kind, info, statted)) {
                entries.append({ name, 0, true });
                return;
            }
            QString url = path::appending(folder, name);
            entries.append({ url, url.size() - name.size(), true });
            pending.append(PendingImage { std::move(url), folder, dateOf(info), qint64(info.st_size) });
            ++tally.images;
            return;
        }
        entries.append({ name, 0, true });
        if (fileKind == FileKind::Sidecar) {
            ++tally.sidecars;
            metSidecar = true;
            return;
        }
        ++tally.others;
    }
};

} // namespace

QString scanTallyDescription(const ScanTally &tally)
{
    return QStringLiteral("%1 immagini, %2 cartelle, %3 sidecar, %4 altri file")
        .arg(tally.images)
        .arg(tally.folders)
        .arg(tally.sidecars)
        .arg(tally.others);
}

bool isPackageName(const QString &name)
{
    static const QSet<QString> &extensions = *new QSet<QString> { QStringLiteral("app"), QStringLiteral("bundle"),
        QStringLiteral("framework"), QStringLiteral("plugin"), QStringLiteral("photoslibrary") };
    return extensions.contains(path::extension(name).toLower());
}

namespace listing {

QList<BrowserItem> listFolder(const QString &folder, ScanTally &tally, XMPSidecarManager &sidecars)
{
    DirectoryReader reader(folder);
    if (!reader.isOpen())
        return {};
    QList<BrowserItem> folders;
    QList<PendingImage> pending;
    QHash<QString, FolderSidecarIndex> sidecarIndexes;
    FileSorter sorter(tally, pending, sidecarIndexes, /*indexSidecars=*/true);
    while (const dirent *entry = reader.next()) {
        if (const auto subfolder = sorter.take(reader, entry, folder, /*packagesAreFolders=*/false))
            folders.append(BrowserItem::folder(*subfolder));
    }
    sorter.finishFolder(folder);
    appendImageItems(folders, pending, sidecarIndexes, sidecars);
    // Sidecar temporaries of a writer killed mid-write, and copies of an image turn killed
    // before it replaced the image (once the renames and turns killed halfway are finished); the
    // listing never shows hidden files. All of them are hidden, so a folder without hidden files
    // is not read again for them.
    if (reader.metHiddenFile()) {
        BrowserHooks::call(BrowserHooks::finishInterruptedTurns, folder);
        AtomicFile::removeStaleTemporaries(folder, QStringLiteral(".xmp"));
        AtomicFile::removeStaleTemporariesWithPrefix(folder, AtomicFile::rotationStagingStemPrefix);
    }
    return folders;
}

QList<BrowserItem> listFolderRecursively(const QString &folder, ScanTally &tally,
    XMPSidecarManager &sidecars, const std::function<bool()> &isStale, TreeOptions options)
{
    QList<PendingImage> pending;
    QHash<QString, FolderSidecarIndex> sidecarIndexes;
    FileSorter sorter(tally, pending, sidecarIndexes, options.lookForSidecars);
    // Directories already walked, by device and inode: a bind mount of an ancestor cannot loop.
    std::set<std::pair<dev_t, ino_t>> visited;
    QStringList stack { folder };
    qint64 objects = 0;
    while (!stack.isEmpty()) {
        const QString directory = stack.takeLast();
        DirectoryReader reader(directory);
        if (!reader.isOpen())
            continue;
        struct stat self {
        };
        if (::fstat(reader.fd(), &self) == 0 && !visited.insert({ self.st_dev, self.st_ino }).second)
            continue;
        QStringList subfolders;
        while (const dirent *entry = reader.next()) {
            if (++objects % options.checkEvery == 0) {
                if (options.progress)
                    options.progress(pending);
                if (isStale && isStale())
                    return {};
            }
            // Packages count as folders of the tree but are never entered.
            const auto subfolder = sorter.take(reader, entry, directory, /*packagesAreFolders=*/true);
            if (subfolder && !isPackageName(*subfolder))
                subfolders.append(*subfolder);
        }
        sorter.finishFolder(directory);
        // Depth first, subfolders in listing order.
        for (auto it = subfolders.crbegin(); it != subfolders.crend(); ++it)
            stack.append(*it);
    }
    return buildImageItems(pending, sidecarIndexes, sidecars);
}

QList<BrowserItem> buildImageItems(QList<PendingImage> &pending,
    const QHash<QString, FolderSidecarIndex> &sidecarIndexes, XMPSidecarManager &sidecars)
{
    QList<BrowserItem> items;
    appendImageItems(items, pending, sidecarIndexes, sidecars);
    return items;
}

void appendImageItems(QList<BrowserItem> &items, QList<PendingImage> &pending,
    const QHash<QString, FolderSidecarIndex> &sidecarIndexes, XMPSidecarManager &sidecars)
{
    // The pending list grew by doubling; trimmed before the items are made, the two are not held
    // at once with up to twice the pending list's size.
    pending.squeeze();
    const QUuid folderID = QUuid::createUuid();
    const bool redirected = XMPSidecarRedirect::resolve.isSet();
    items.reserve(items.size() + pending.size());
    // The images of one folder come together.
    const QString *indexedFolder = nullptr;
    const FolderSidecarIndex *index = nullptr;
    for (const PendingImage &image : pending) {
        ImageFile file
            = ImageFile::make(image.url, folderID, image.modificationDate, image.byteSize);
        if (!indexedFolder || image.parent != *indexedFolder) {
            const auto found = sidecarIndexes.constFind(image.parent);
            index = found == sidecarIndexes.constEnd() ? nullptr : &*found;
            indexedFolder = &image.parent;
        }
        if (redirected && XMPSidecarRedirect::redirectedSidecarURL(image.url)) {
            file.hasXMPSidecar = sidecars.findSidecar(image.url).has_value();
        } else if (index) {
            const QStringView name = QStringView(image.url).sliced(image.url.lastIndexOf(u'/') + 1);
            file.hasXMPSidecar = index->findSidecar(name).has_value();
        }
        items.append(BrowserItem::image(std::move(file)));
    }
}

} // namespace listing

} // namespace fq
