// Names every sidecar and writes XMP into it: whole values, keywords, the orientation and composed
// packet texts, merged into an existing sidecar as text so that nothing another application
// stored is lost, atomically, guarded against read-only shares and serialised per sidecar.
#pragma once

#include "platform/Expected.h"
#include "xmp/XMPMetadata.h"
#include "xmp/XMPPacketBuilder.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace fq {

class FolderLock;
struct XMPWriteGuardError;

struct XMPWriteError {
    enum class Code {
        SidecarNotReadable, // path: the sidecar, which exists but is not UTF-8 text or not XMP
        SidecarNotMergeable, // path: the sidecar, whose text the merge cannot edit into one that
                             // reads
        FailedToWrite,
        InvalidMetadata, // no writer operation raises it
        ReadOnlyShare, // path: the refused image's file name
        FileError, // message: the platform's description
        SidecarReadOnly, // path: the sidecar (or the link to it), which the user made read-only
        // path: the sidecar, a link; message: the file it leads to, which is not an XMP sidecar
        SidecarLinkNotSidecar,
        // path: the image, which is no longer there once its sidecar's lock is held (renamed or
        // moved away, by a rename that held the lock perhaps), where its sidecar is beside it
        ImageMoved,
    };

    Code code = Code::FailedToWrite;
    QString path;
    QString message;

    static XMPWriteError fromGuard(const XMPWriteGuardError &error);
    QString description() const;
    friend bool operator==(const XMPWriteError &, const XMPWriteError &) = default;
};

using XMPWriteResult = Expected<void, XMPWriteError>;

// Static operations only; every one runs on the caller's thread and may be called from any.
class XMPWriter : public XMPPacketBuilder
{
public:
    XMPWriter() = delete;

    // --- naming ---

    // Where the image's sidecar is written: the existing one the reader finds (an "xmp" file under
    // any of its names and cases; never the heavy-edits "acr" file), else newSidecarURL.
    static QString sidecarURL(const QString &imagePath);
    // The name a new sidecar gets: the redirect hook's answer when it gives one, else the sidecar
    // base name with "xmp" in the image's folder.
    static QString newSidecarURL(const QString &imagePath);
    // The stem, or stem + "." + extension for a non-raw image whose stem a raw file beside it owns.
    static QString sidecarBaseName(const QString &imagePath);
    static bool needsQualifiedSidecarName(const QString &imagePath);
    // The raw file of the same folder whose lower-cased stem equals the image's; none for raw
    // files.
    static std::optional<QString> rawStemOwner(const QString &imagePath);
    // Lower-cased stem -> raw file of the folder (first in listing order), cached per folder
    // modification time.
    static QHash<QString, QString> folderStemIndex(const QString &folderPath);
    static void invalidateFolderStemIndex(const QString &folderPath);

    // --- writing ---
    //
    // A sidecar is the user's file: every write below refuses one whose permissions the user set
    // to read-only (SidecarReadOnly, also when the program runs as root) before it reads or merges
    // anything, and leaves it byte for byte as it was; a sidecar that is a symbolic link is read
    // and written through the link, at its target, and the link stays (AtomicFile::writeDocument),
    // when that target is itself an ".xmp" file (else SidecarLinkNotSidecar: a link to some other
    // file never gets a packet written over it).
    //
    // Each write reads, merges and renames under the sidecar's SidecarLock; an image that is not
    // there once it is held is refused (ImageMoved) rather than given a sidecar under its old name,
    // where no photo has it: save where photos are missing on purpose (see SidecarLock).

    // Writes the whole value: refused in read-only shares before anything else; a new or blank
    // sidecar gets the packet, an existing one is merged as text, and one the parser cannot read
    // is refused as not readable (the value could not have been built from it). The memo of the
    // image is dropped and the after-write hook told on every way out after the guard.
    static XMPWriteResult writeSidecar(const XMPMetadata &metadata, const QString &imagePath);
    // Adds the keywords the sidecar lacks; answers the ones added (empty: nothing written). A
    // sidecar the parser cannot read is refused as not readable.
    static Expected<QStringList, XMPWriteError> writeSubjectKeywords(
        const QStringList &keywords, const QString &imagePath);
    // Stores "tiff:Orientation" (an EXIF code), or removes it when given none. Setting it in a
    // sidecar the parser cannot read is refused; removing it from one does nothing.
    static XMPWriteResult writeOrientation(
        std::optional<int> exifOrientation, const QString &imagePath);
    // Writes a whole composed packet text; no share guard, no merge (a read-only sidecar is still
    // refused).
    static XMPWriteResult writeSidecarText(
        const QString &text, const QString &sidecarPath, const QString &imagePath);
    static XMPWriteResult writePacketText(const QString &text, const QString &imagePath);
    // Puts the value's packet into the image file's own metadata without re-encoding its pixels.
    static XMPWriteResult embedInImage(const XMPMetadata &metadata, const QString &imagePath);
    // writeSidecar, then embedInImage; an embedding failure is only printed.
    static XMPWriteResult writeSidecarAndEmbed(
        const XMPMetadata &metadata, const QString &imagePath);

    // Why a write of the image's sidecar would be refused before anything is read: a read-only
    // share, a sidecar the user made read-only, a link to nothing or to a file that is not a
    // sidecar. None when a write may go ahead. For callers that must decide before they change
    // something else (the image file itself).
    static std::optional<XMPWriteError> writeRefusal(const QString &imagePath);

    // The existing sidecar text with the value's packet merged in; none when the text cannot be
    // merged. An owned attribute the packet does not set is removed when the existing text of it
    // is one the parser reads, unless it is the process-2010 twin of a written process-2012 value
    // that the value still holds. (A member the packet writes as absence, such as a switch back
    // on or a LUT domain of 0, counts as lacking.) None, too, when the existing text reads but the
    // merged one would not, or would no longer be namespace-well-formed (a property written under
    // "xmp" beside the same one under another prefix of its namespace, say).
    static std::optional<QString> mergeIntoExisting(
        const XMPMetadata &metadata, const QString &packet, const QString &existingText);

    // "tiff:Orientation", "crs:Orientation": never set nor removed by a whole-value write.
    static const QSet<QString> &preservedNames();
    // "xmp:Rating", "xmp:Label".
    static const QSet<QString> &ownedBasicNames();
    // The develop attributes a whole-value write may remove: the candidates the parser reads.
    static const QSet<QString> &ownedCameraRawNames();
    static bool isParserKnownName(const QString &qualifiedName);

    // Serialises read, merge and rename of one sidecar file across threads and processes (a
    // FileLock). Re-entrant on one thread, so a service holding it around its read may call the
    // writer. Every code path that reads a sidecar to decide what to write into it holds this lock
    // from the read to the write; code that moves or removes sidecars holds it too (SidecarLocks).
    class SidecarLock
    {
    public:
        explicit SidecarLock(const QString &sidecarPath);
        // Also notes whether the image is gone once the lock is held: it was there when the lock
        // was asked for, or its sidecar would be beside it (a rename that held the lock took the
        // photo and its sidecars elsewhere). A photo that was never there counts as gone save
        // where it may be missing on purpose: a sidecar apart from its photo (a redirected one),
        // or one in a tree others fill (XMPWriteGuard::confinedRoot).
        SidecarLock(const QString &sidecarPath, const QString &imagePath);
        ~SidecarLock();
        SidecarLock(const SidecarLock &) = delete;
        SidecarLock &operator=(const SidecarLock &) = delete;

        // ImageMoved for the image given, when it is gone (above).
        std::optional<XMPWriteError> movedAway() const;

        // Threads of this process holding or waiting for the path's lock (a holder counts once
        // per SidecarLock it made), so that a test can tell when a writer is waiting.
        static int usersForTesting(const QString &sidecarPath);

        struct Entry;

    private:
        void acquire();

        QString m_path;
        QString m_imagePath;
        bool m_imageMoved = false;
        std::shared_ptr<Entry> m_entry;
    };

    // The locks of several sidecars, taken in one order (sorted paths) so that two holders of
    // overlapping sets never wait for each other.
    class SidecarLocks
    {
    public:
        explicit SidecarLocks(QStringList sidecarPaths);
        ~SidecarLocks();
        SidecarLocks(const SidecarLocks &) = delete;
        SidecarLocks &operator=(const SidecarLocks &) = delete;

        bool holds(const QString &sidecarPath) const { return m_paths.contains(sidecarPath); }

    private:
        QStringList m_paths;
        std::vector<std::unique_ptr<FolderLock>> m_folderLocks;
        std::vector<std::unique_ptr<SidecarLock>> m_locks;
    };
};

} // namespace fq
