// The path form under which a place in a folder tree is named independently of any computer:
// "vorlaine://", the tree's root UUID in upper case, and "/" with the sub-path when there is one.
// It carries no volume name, mount point or absolute path.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

class TWDevicePath
{
public:
    TWDevicePath() = delete;

    static inline const QString scheme = QStringLiteral("vorlaine://");

    struct Parsed {
        QUuid rootID;
        QString subpath; // never begins or ends with "/"; empty for the root itself

        bool isRoot() const { return subpath.isEmpty(); }
        bool operator==(const Parsed &) const = default;
    };

    // Every "/" at either end of the sub-path goes; inner characters stay as they are.
    static QString make(const QUuid &rootID, const QString &subpath);
    // Nothing for any text not of that form: another scheme or letter case, no UUID or a
    // malformed one right after the scheme.
    static std::optional<Parsed> parse(const QString &text);
    static std::optional<QUuid> rootID(const QString &text);
    // Whether the text begins with the scheme; such a text may still fail to parse.
    static bool isDevicePath(const QString &text) { return text.startsWith(scheme); }
};

} // namespace fq
