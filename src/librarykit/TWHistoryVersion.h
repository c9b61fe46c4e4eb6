// One version of an image's edit history as it travels inside the image's library record.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct TWHistoryVersion {
    QDateTime savedAt; // whole milliseconds, as every date of the program
    std::optional<QString> origin;
    QString payload; // the develop-settings record as compact JSON with sorted keys, never parsed here

    // savedAt in whole milliseconds since 1970 (a "-" before 1970), "|", the origin or nothing,
    // "|", the payload: two versions with equal keys are the same version.
    QString identityKey() const;

    // Equal dates, origins (an absent origin differs from every text) and payloads.
    bool operator==(const TWHistoryVersion &) const = default;
};

} // namespace fq
