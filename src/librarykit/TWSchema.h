// Names of the cloud library's schema: its container and its record zones.
#pragma once

#include <QtCore/QString>

namespace fq {

class TWSchema
{
public:
    TWSchema() = delete;

    // The program's own cloud container, used by library sync and publishing.
    static inline const QString containerIdentifier = QStringLiteral("iCloud.com.fenquill.library");

    // True exactly for "shared-" followed by a valid UUID text.
    static bool isSharedZoneName(const QString &zoneName);
};

} // namespace fq
