// One version of an image's edit history as it travels inside the image's library record.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct TWHistoryVersion {
    QDateTime savedAt;
    std::optional<QString> origin;
    QString payload; // the develop-settings record as compact JSON with sorted keys

    // savedAt in whole milliseconds since 1970, "|", the origin or nothing, "|", the payload:
    // two versions with equal keys are the same version.
    QString identityKey() const;
};

} // namespace fq
