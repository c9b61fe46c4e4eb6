// What the sharing windows show about one folder of the user's own library (its zone, whether
// the zone is shared, the link and the people), and the unit in which a folder tree's records move
// between zones.
#pragma once

#include "librarykit/TWSharePerson.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

struct TWFolderShareState {
    QUuid folderID;
    QString displayName;
    QString zoneName; // the main library zone or a "shared-" zone
    bool isShared = false;
    std::optional<QUrl> url;
    QList<TWSharePerson> participants; // in the share's order, the owner included

    // The participants who do not own the share, in their order.
    QList<TWSharePerson> guests() const;

    bool operator==(const TWFolderShareState &) const = default;
};

// One folder and the photos whose records belong to it.
struct TWFolderShareUnit {
    QUuid folderID;
    QList<QUuid> assetIDs;
};

} // namespace fq
