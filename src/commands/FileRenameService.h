// Renames one image in its folder with everything keyed by its name: its companion sidecars
// (".xmp", ".acr" and their "(tag)" copies), the aliases beside it, its cache folder, its edit
// history and its file monitoring. Nothing is ever replaced; a failed companion move puts every
// move made so far back.
#pragma once

#include "platform/Expected.h"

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
    struct CompanionSidecar {
        QString url;
        QString decoration; // "" for the plain sidecar, else "(…)"
    };

    // The work of other modules after a rename; the application fills these in.
    struct Services {
        std::function<void(const QString &oldURL, const QString &newURL)> rekeyCache;
        std::function<void(const QString &oldURL, const QString &newURL)> registerAssetID;
        std::function<void(const QString &url)> monitorSidecars;
    };

    static FileRenameService &shared();
    void setServices(Services services) { m_services = std::move(services); }

    // `typedName` is the stem the user typed; the extension is kept. Answers the new path.
    Expected<QString, FileRenameError> rename(const QString &imageURL, const QString &typedName);

    static Expected<QString, FileRenameError> validatedDestination(
        const QString &imageURL, const QString &typedName);
    static QList<CompanionSidecar> companionSidecars(const QString &imageURL);
    static QStringList aliases(const QString &imageURL);

private:
    Services m_services;
};

} // namespace fq
