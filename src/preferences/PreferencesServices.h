// What the settings panes call in the rest of the program: the browsing model, the sync manager,
// the search indexer, the level cache and the plug-in host.
#pragma once

#include <QtCore/QString>

#include <functional>

namespace fq {

class FolderManager;
class LibrarySyncManager;
class SearchIndexer;

struct PreferencesServices {
    FolderManager *folderManager = nullptr;
    LibrarySyncManager *syncManager = nullptr;
    SearchIndexer *searchIndexer = nullptr;
    // Empties the image level cache; returns at once.
    std::function<void()> clearCache;
    // The plug-in host's scan report (slow; called on a worker). Empty: this build cannot scan.
    std::function<QString()> scanPlugins;
    // The film engine's status line, read once when the settings view is made; empty for none.
    QString filmEngineStatus;
    // Whether the process runs sandboxed (folders are then opened only with granted access).
    bool sandboxed = false;
    // Lets the user pick an application's desktop file for "Other…"; empty when cancelled.
    std::function<QString(class QWidget *parent)> chooseApplication;

    // The program's own services.
    static PreferencesServices standard();
};

} // namespace fq
