// Where library sync keeps its files.
#pragma once

#include <QtCore/QString>

namespace fq {

class SyncStore
{
public:
    SyncStore() = delete;

    // "sync" in the application data folder ("…/Fenquill/sync"). Creates nothing.
    static QString syncDirectoryURL();
    // "library.sqlite" in the sync folder.
    static QString libraryDatabasePath();
};

} // namespace fq
