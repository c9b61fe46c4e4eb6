// Whole-file replacement that readers never see half done: files other parts of the program (or
// other applications) read are always written through here.
#pragma once

#include "platform/Expected.h"
#include "platform/files/FileSignature.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq {

struct AtomicWriteError {
    int errorNumber = 0; // errno of the failing call
    QString message; // names the path and the system's text for errorNumber
    // A document refused because its permission bits forbid writing it (errorNumber EACCES).
    bool readOnly = false;
    // A document another program saved after the writer read it (errorNumber EAGAIN): not replaced.
    bool changedMeanwhile = false;
};

// What a writer read of a document before it decided what to write into it.
struct DocumentRead {
    std::optional<FileSignature> signature; // none: nothing was there
    QByteArray bytes;
};

// Writes the bytes to a hidden temporary file beside the target (".<name>.XXXXXX"), flushes it to
// disk, renames it over the target and flushes the directory. Readers see either the old file or
// the new one, never a mixture. On any failure the old file is untouched and no temporary is left.
//
// Permissions: an explicit mode (e.g. 0600 for secrets) is applied as given; otherwise a replaced
// file keeps its permission bits and a new file gets 0644. The process umask is not applied.
// A symbolic link at the path is replaced by the new file, not written through (writeDocument
// writes through it). Thread-safe: concurrent writers of the same path each replace it whole; the
// last rename wins.
class AtomicFile
{
public:
    [[nodiscard]] static Expected<void, AtomicWriteError> write(
        const QString &path, const QByteArray &data, std::optional<unsigned> mode = std::nullopt);

    // The same for a file the user keeps and other applications share (a sidecar), where the
    // user's choices about the file stand:
    // - a symbolic link at the path is written through: its final target is replaced, with the
    //   temporary in the target's folder, and the link stays as it was; a link whose target does
    //   not exist is refused (ENOENT), as is a cycle (ELOOP);
    // - a file the user may not write is refused (EACCES, `readOnly` set) and left byte for byte
    //   as it was, also for root, which the system lets write anything: see isWritableDocument;
    // - a replaced file keeps its permission bits and, where the process may set them, its owner
    //   and group.
    [[nodiscard]] static Expected<void, AtomicWriteError> writeDocument(
        const QString &path, const QByteArray &data);
    // The same, unless the document is no longer what the writer read (`changedMeanwhile`): other
    // programs take no lock of ours, so it is looked at right before the new file is renamed over
    // it (its bytes, then its inode, size and times), and a document that was not there is never
    // replaced by this write. Another program's save is lost only when it lands between that look
    // and the rename, a few microseconds.
    [[nodiscard]] static Expected<void, AtomicWriteError> writeDocument(
        const QString &path, const QByteArray &data, const DocumentRead &unchangedSince);

    // The file writeDocument(path) would replace: the path itself, or the final target of the
    // symbolic link at it (a relative link read against the link's folder). The same refusals as
    // writeDocument; a path where nothing exists yet answers itself.
    [[nodiscard]] static Expected<QString, AtomicWriteError> documentTarget(const QString &path);
    // The same without the permission check: the file whatever replaces the path's contents
    // through its links must replace.
    [[nodiscard]] static Expected<QString, AtomicWriteError> linkTarget(const QString &path);

    // Removes the temporaries a writer of files ending in targetSuffix (".xmp") left in the folder
    // when it was killed mid-write: ".<name>.XXXXXX" files that no live writer holds and that are
    // at least staleTemporaryAge seconds old. Answers how many went. Anything else, a link
    // included, stays.
    static int removeStaleTemporaries(const QString &directory, const QString &targetSuffix);
    // The same for the temporaries whose stem (the name between the leading "." and the last
    // ".XXXXXX") begins with stemPrefix, such as an image turn's "__temp_rotation__" copies. Their
    // writers hold them locked with flock, as writeDocument does, until they are renamed away.
    static int removeStaleTemporariesWithPrefix(const QString &directory, const QString &stemPrefix);
    // The stem prefix of the staging copies an image turn writes beside the image.
    static constexpr QLatin1StringView rotationStagingStemPrefix { "__temp_rotation__" };
    // The encoded path of a temporary for the file at `path` up to its random part:
    // "<folder>/.<stemPrefix><name>." followed by six characters of the caller's making (mkstemp's
    // "XXXXXX"), the name shortened so that the whole still fits in one directory entry.
    static QByteArray temporaryPathStart(const QString &path, QLatin1StringView stemPrefix);
    // The same, once per folder and suffix in the life of the process.
    static void removeStaleTemporariesOnce(const QString &directory, const QString &targetSuffix);
    static constexpr int staleTemporaryAge = 60;

    // Called with the path when a write has its new file written and flushed, right before it looks
    // whether the file is still what was read and renames, so that a test can save there first.
    static void setBeforeReplacingForTesting(std::function<void(const QString &path)> hook);

    // Whether the existing file's permissions let this process change it as a document: for an
    // ordinary user the system's own answer for the effective ids (ACLs and read-only mounts
    // included); for root, which that answer never refuses, the owner's write bit, so that a file
    // made read-only (chmod a-w, 0444) stays read-only.
    static bool isWritableDocument(const QString &path);

private:
    static int removeStaleTemporaries(
        const QString &directory, const std::function<bool(QStringView stem)> &isTemporaryStem);
};

} // namespace fq
