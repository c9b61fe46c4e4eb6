// A Workspace for tests: records each request and does nothing on the desktop. Install with
// Workspace::setSharedForTesting (the constructor does it).
#pragma once

#include "platform/ui/Workspace.h"

#include <QtCore/QHash>
#include <QtCore/QUrl>

#include <vector>

namespace fq {

class RecordingWorkspace final : public Workspace
{
public:
    RecordingWorkspace();
    ~RecordingWorkspace() override;

    std::vector<QStringList> revealed;
    QStringList trashed;      // paths moved to the Trash (really moved when trashForReal)
    QList<QUrl> openedUrls;   // links that passed isOpenableLink
    QStringList openedPaths;
    std::vector<std::pair<QString, QStringList>> launched; // entry id and files
    QHash<QString, DesktopEntry> entries;                  // what findDesktopEntry answers

    bool trashForReal = false; // move to a "trash" list only, or remove the file too
    bool trashFails = false;
    bool revealFails = false; // no file manager answers

    bool revealItems(const QStringList &paths) override;
    Expected<QString, QString> moveToTrash(const QString &path) override;
    bool openUrl(const QUrl &url) override;
    bool openPath(const QString &path) override;
    bool launch(const DesktopEntry &entry, const QStringList &files) override;
    QIcon iconForFile(const QString &path) override;
    std::optional<DesktopEntry> findDesktopEntry(const QString &id) override;
};

} // namespace fq
