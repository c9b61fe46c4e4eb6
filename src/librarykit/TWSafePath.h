// The one way texts that arrive in cloud records (file names, relative paths, device sub-paths,
// display paths written by other people's devices) become paths on this computer: each component
// is checked, and a joined path is verified to stay below its root.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq {

class TWSafePath
{
public:
    TWSafePath() = delete;

    // The text as one path component, or nothing when it is "", "." or "..", or holds "/" or NUL.
    static std::optional<QString> component(const QString &text);

    // The root joined with a relative path whose components are separated by "/" (empty
    // components from doubled or trailing separators are skipped), or nothing when the relative
    // path is absolute, has no component, or has a component that component() refuses. The
    // result lies strictly below the root.
    static std::optional<QString> join(const QString &root, const QString &relativePath);
};

} // namespace fq
