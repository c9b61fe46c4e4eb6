// The sidecar facts of one folder taken from a listing of it, so that every image of the folder
// is answered by the rules of XMPSidecarManager::findSidecar without asking the disk again.
#pragma once

#include "xmp/FoldedText.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <functional>
#include <optional>

namespace fq {

// Filled from one listing, then asked for each image of the folder; an instance belongs to the
// thread that lists (its one memo is not guarded). The redirect hook is not consulted: the caller
// asks XMPSidecarManager::findSidecar for an image the redirect answers.
class FolderSidecarIndex
{
public:
    // Tells whether a file exists at a path; asked at most once per folder, only when a sidecar
    // name is missing and a name differing from it in case alone was listed, to learn whether the
    // folder's file system matches names without case.
    using ExistenceProbe = std::function<bool(const QString &path)>;

    // An empty probe tests the disk.
    explicit FolderSidecarIndex(QString folderPath, ExistenceProbe probe = {});

    // One entry of the folder as the listing met it (hidden entries are left out): its name, and
    // whether something exists under it with a symbolic link followed (false for a link whose
    // target is gone or an entry that could not be read). Only raw files and names with the
    // extension "xmp" or "acr" in any case are kept.
    void addEntry(const QString &name, bool exists);

    // The image's existing sidecar (a path in the folder), or none, as findSidecar answers it.
    std::optional<QString> findSidecar(QStringView imageName) const;

private:
    friend class FolderSidecarFacts;

    bool exists(const QString &name) const;

    QString m_folder;
    ExistenceProbe m_probe;
    QSet<QString> m_rawStems; // lower-cased stems of raw files
    FoldedSet m_sidecarStems; // stems of "xmp" and "acr" names
    QSet<QString> m_existing; // "xmp" and "acr" names that exist
    FoldedSet m_existingWithoutCase; // the same
    FoldedMap<QString> m_variants; // stem -> the first "xmp" name with it, in name order
    mutable std::optional<bool> m_matchesWithoutCase;
    std::optional<QString> m_lastExtension; // of the last other entry added, as written
    bool m_lastExtensionIsRaw = false;
};

} // namespace fq
