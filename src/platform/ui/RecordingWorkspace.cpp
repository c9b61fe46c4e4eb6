// The recording workspace of tests; see RecordingWorkspace.h.
#include "platform/ui/RecordingWorkspace.h"

#include <QtCore/QFile>
#include <QtGui/QIcon>

namespace fq {

// Takes the place of the shared Workspace from construction to destruction. Requests go into
// public lists that a test reads afterwards, while public flags and the entries table, set
// beforehand, decide the answers.
RecordingWorkspace::RecordingWorkspace()
{
    Workspace::setSharedForTesting(this);
}

RecordingWorkspace::~RecordingWorkspace()
{
    Workspace::setSharedForTesting(nullptr);
}

bool RecordingWorkspace::revealItems(const QStringList &paths)
{
    // Recorded before the answer is chosen, so a reveal that fails is listed too.
    revealed.push_back(paths);
    return !revealFails;
}

Expected<QString, QString> RecordingWorkspace::moveToTrash(const QString &path)
{
    // A scripted failure leaves no record, whereas a real removal that fails below has already
    // been added to the list.
    if (trashFails)
        return makeUnexpected(QStringLiteral("Could not move “%1” to the Trash.").arg(path));
    trashed.append(path);
    if (trashForReal && !QFile::remove(path))
        return makeUnexpected(QStringLiteral("Could not move “%1” to the Trash.").arg(path));
    return QString();
}

bool RecordingWorkspace::openUrl(const QUrl &url)
{
    if (!isOpenableLink(url))
        return false;
    openedUrls.append(url);
    return true;
}

bool RecordingWorkspace::openPath(const QString &path)
{
    openedPaths.append(path);
    return true;
}

bool RecordingWorkspace::launch(const DesktopEntry &entry, const QStringList &files)
{
    launched.emplace_back(entry.id, files);
    return true;
}

QIcon RecordingWorkspace::iconForFile(const QString &)
{
    return QIcon();
}

std::optional<DesktopEntry> RecordingWorkspace::findDesktopEntry(const QString &id)
{
    // Matches the exact key; no ".desktop" suffix is added and no folder is searched.
    const auto found = entries.constFind(id);
    if (found == entries.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace fq
