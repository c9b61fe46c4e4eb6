// The sidecars the user reset: image path → when the reset deleted the sidecar, kept for 30 days
// under "com.fenquill.xmp.resetTombstones", so that records fetched from the cloud library do not
// bring a reset sidecar back. Any thread.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace fq {

class XMPResetTombstones
{
public:
    XMPResetTombstones() = delete;

    static inline const QString defaultsKey = QStringLiteral("com.fenquill.xmp.resetTombstones");
    static constexpr qint64 lifeSeconds = 2592000; // 30 days

    // `url` is an image path or file URL; "." and ".." components name the same image.
    // The tombstone's date while it is younger than 30 days; an expired one is forgotten.
    static std::optional<QDateTime> isTombstoned(const QString &url);
    // Sets the image's tombstone to now and forgets every expired one.
    static void add(const QString &url);
    static void remove(const QString &url);
    // Forgets the table read so far, so that the next use loads it again (tests).
    static void resetForTesting();
};

} // namespace fq
