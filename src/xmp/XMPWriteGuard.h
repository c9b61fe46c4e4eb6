// Refuses sidecar writes inside folders that another user shares with us read-only.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

// The refusal of a write into a read-only share; carries the refused file's name.
struct XMPWriteGuardError {
    QString fileName;

    // "“a.jpg” is in a folder shared with you as read-only. Ask the owner for editing access."
    QString errorDescription() const;
};

// Process-wide list of the local folders of read-only shares. Any thread may call every
// operation; the lock only covers copying or replacing the list.
class XMPWriteGuard
{
public:
    XMPWriteGuard() = delete;

    // Replaces the whole list (paths are standardised, empty results dropped, order kept).
    static void setReadOnlyRoots(const QStringList &paths);
    static QStringList readOnlyRoots();

    // True when the path (image or sidecar) is a root or lies below one.
    static bool isReadOnly(const QString &path);

    // The refusal for a read-only path, nothing otherwise.
    [[nodiscard]] static std::optional<XMPWriteGuardError> ensureWritable(const QString &path);

    // Trees that other people fill (the local copies of shared folders and of the user's other
    // computers): a sidecar below one is written without following any link below the root.
    // Roots are added, never taken away.
    static void addConfinedRoots(const QStringList &paths);
    // The root the path lies strictly below, or nothing.
    static std::optional<QString> confinedRoot(const QString &path);
};

} // namespace fq
