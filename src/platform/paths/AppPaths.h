// Where the program keeps its own files: the "Fenquill" folders for application data (logs,
// stores, indexes) and for caches (image levels, previews).
#pragma once

#include <QtCore/QString>

namespace fq {

// Process-wide and thread-safe. The folders follow the XDG base directories:
//   applicationSupport(): $XDG_DATA_HOME/Fenquill, else ~/.local/share/Fenquill
//   caches():             $XDG_CACHE_HOME/Fenquill, else ~/.cache/Fenquill
// (a relative XDG variable is ignored, as the XDG rules ask). The answers are paths only: callers
// create the folders they write into.
class AppPaths
{
public:
    static QString applicationSupport();
    // The XDG data home itself ($XDG_DATA_HOME, else ~/.local/share), which other programs share;
    // "<root>/data" under a test root.
    static QString dataHome();
    static QString caches();

    // Redirects both folders below `root` ("<root>/data/Fenquill", "<root>/cache/Fenquill");
    // an empty root returns to the real locations.
    static void setRootForTesting(const QString &root);
};

} // namespace fq
