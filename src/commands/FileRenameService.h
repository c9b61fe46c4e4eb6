// Renames one image in its folder with everything keyed by its name: its companion sidecars
// (every ".xmp" and ".acr" name the sidecar lookup finds, and their "(tag)" copies), the aliases beside it, its cache folder, its edit
// history and its file monitoring. Nothing is ever replaced; a failed companion move puts every
// move made so far back.
#pragma once

#include "platform/Expected.h"
#include "platform/hooks/HookSlots.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

namespace fq {

struct FileRenameError {
    enum class Kind { invalidName, destinationExists, sourceMissing, moveFailed, emptyName, tooLong, unchanged };
    Kind kind = Kind::emptyName;
    QString fileName; // invalidName: the forbidden characters
    QString reason; // moveFailed

    QString description() const;
    bool operator==(const FileRenameError &other) const = default;
};

class FileRenameService
{
public:
    // A sidecar the lookup finds for the image, under one of its names.
    struct CompanionSidecar {
        QString url;
        // Empty for the sidecar base name's form; else the image's extension as the file spells
        // it (".JPG" in "IMG_1.JPG.xmp"), for the form that carries it.
        QString extensionPart;
        QString decoration; // "" for the sidecar itself, else its "(…)" copy's tag
    };

    // The work of other modules after a rename; the application fills these in.
    struct Services {
        std::function<void(const QString &oldURL, const QString &newURL)> rekeyCache;
        std::function<void(const QString &oldURL, const QString &newURL)> registerAssetID;
        std::function<void(const QString &url)> monitorSidecars;

        HookSlots hookSlots() const;
    };

    static FileRenameService &shared();
    void setServices(Services services) { m_services = std::move(services); }
    const Services &services() const { return m_services; }

    // `typedName` is the stem the user typed; the extension is kept. Answers the new path. The
    // photo and its sidecars move in one step (a journal beside them), after a turn or rename of
    // the photo that a crash interrupted is finished or undone.
    Expected<QString, FileRenameError> rename(const QString &imageURL, const QString &typedName);
    // What follows the moves (cache, edit history, monitoring, aliases, the log line and
    // "ImageFileRenamed"); also when a rename a crash interrupted is finished.
    void announceRename(const QString &imageURL, const QString &destination, const QStringList &oldSidecars,
        const QStringList &aliases) const;

    // Called once the journal is written (0) and after each move (the photo's is 1), so that a test
    // can stop the rename there.
    void setStepHookForTesting(std::function<void(int movesDone)> reached) { m_stepHook = std::move(reached); }

    static Expected<QString, FileRenameError> validatedDestination(
        const QString &imageURL, const QString &typedName);
    // Every sidecar the sidecar lookup would find for the image, in each of its forms (the base
    // name and the name with the image's extension, in any case, and the heavy-edits file), with
    // their "(…)" copies.
    static QList<CompanionSidecar> companionSidecars(const QString &imageURL);
    // The sidecars that are the image's own: those companions without their "(…)" copies.
    static QStringList ownSidecars(const QString &imageURL);
    // Where a companion goes when its image becomes `destination`: the same form, except that a
    // base-name sidecar takes the extension when a raw file beside owns the new base name.
    static QString companionDestination(const CompanionSidecar &companion, const QString &destination);
    static QStringList aliases(const QString &imageURL);

private:
    Services m_services;
    std::function<void(int movesDone)> m_stepHook;
};

} // namespace fq
