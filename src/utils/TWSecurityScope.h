// Access to folders the user chose: bookmarks stored in the preferences under the callers' keys,
// counted starts and stops of access per path, the request to grant access again, and whether the
// process runs sandboxed. Linux has no security-scoped bookmarks: a bookmark is our own record of
// the path with its device and inode, so a folder replaced or moved to another disk is seen as
// stale; access needs no platform call outside a sandbox, but is still counted per path.
#pragma once

#include "platform/hooks/LaunchHook.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <mutex>
#include <optional>

namespace fq {

class TWSecurityScope
{
public:
    // One path with access started.
    struct Entry {
        qint64 count = 0; // starts not yet matched by a stop
        bool granted = false; // the platform's answer to the first start
        QString url; // as the first caller passed it; the final stop goes to it
    };

    struct StoredBookmark {
        QString path;
        std::optional<QByteArray> bookmark;
    };

    // What the platform does when access to a path starts and stops. Outside a sandbox there is
    // nothing to grant: start answers true, stop does nothing.
    struct PlatformAccess {
        std::function<bool(const QString &url)> start;
        std::function<void(const QString &url)> stop;
    };

    // The question put to the user by requestAccess. `message` contains a file name: show it as
    // plain text.
    struct AccessPrompt {
        QString directory; // where the folder chooser opens
        QString message;
        QString prompt; // the confirming button's text
    };
    static TWSecurityScope &shared();

    // Computed once per process: the sandbox's container variable is set, or the home folder lies
    // inside an application container, or the process runs in a Flatpak sandbox.
    static bool isSandboxed();

    // Stores {"path", "bookmark"} under the key in the preferences; without a bookmark when the
    // path cannot be recorded (logged).
    static void storeBookmark(const QString &url, const QString &key);
    // The stored path and bookmark; a bare non-empty text is a path without bookmark.
    [[nodiscard]] static std::optional<StoredBookmark> storedBookmark(const QString &key);
    // The folder stored under the key, with access started when its bookmark resolved (a stale
    // bookmark is rewritten); the bare stored path, without access, when it did not.
    [[nodiscard]] static std::optional<QString> resolveBookmark(const QString &key);
    // Asks the user to choose the folder again (main thread only; elsewhere it logs and answers
    // nothing). The chosen folder, with access started and, with a key, its bookmark stored.
    [[nodiscard]] static std::optional<QString> requestAccess(
        const QString &url, const std::optional<QString> &key = {});
    [[nodiscard]] static bool canRead(const QString &url);

    // A bookmark of what the path names now; none when it cannot be read.
    [[nodiscard]] static std::optional<QByteArray> makeBookmark(const QString &url);
    struct ResolvedBookmark {
        QString path;
        bool isStale = false; // the path now names another file or folder
    };
    // The path of a bookmark whose path still exists; none for damaged data or a vanished path.
    [[nodiscard]] static std::optional<ResolvedBookmark> resolveBookmarkData(const QByteArray &data);
    // The path recorded in a bookmark, whether it exists or not.
    [[nodiscard]] static std::optional<QString> bookmarkPath(const QByteArray &data);
    // The standardized paths requestAccess was called for in this run.
    [[nodiscard]] static QSet<QString> promptedPaths();

    // Shows a modal folder chooser (folders only, one item, no new folders) on the main thread and
    // answers the chosen folder, or nothing when cancelled. The user interface sets it at launch.
    static inline LaunchHook<std::optional<QString>(const AccessPrompt &)> accessPromptHandler;

    // Counted start of access; answers true in every case. Any thread.
    bool startAccessing(const QString &url);
    // Counted stop; the last stop ends the platform's access. A stop without start is ignored.
    void stopAccessing(const QString &url);

    [[nodiscard]] std::optional<Entry> entryForTesting(const QString &url) const;
    void setPlatformAccessForTesting(PlatformAccess access);
    // Forgets every entry and prompted path, and empties the prompt's slot.
    void resetForTesting();

private:
    TWSecurityScope();

    QHash<QString, Entry> m_entries;
    mutable std::mutex m_lock;
    PlatformAccess m_platform;

    QSet<QString> m_promptedPaths;
    mutable std::mutex m_promptLock;
};

// True when the path, compared as given, is the root of a mounted filesystem ("/" is).
[[nodiscard]] bool isVolumeRootPath(const QString &path);
// The mount root of the external or removable disk the path lies on, or nothing.
[[nodiscard]] std::optional<QString> volumeMountPath(const QString &url);

} // namespace fq
