// The desktop's workspace: revealing files in the file manager, the Trash, opening links and
// files, starting applications from their desktop entries, and file icons. One interface, so that
// tests replace it with a recording fake.
#pragma once

#include "platform/Expected.h"
#include "platform/ui/DesktopEntry.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

class QIcon;
class QUrl;

namespace fq {

class Workspace
{
public:
    virtual ~Workspace();

    // Shows the items selected in the file manager (org.freedesktop.FileManager1.ShowItems);
    // without one on the session bus, opens the folder of the first item with xdg-open. False
    // when neither could start; an xdg-open that ends finding nothing to open the folder with
    // reports it as revealInFileManager does.
    virtual bool revealItems(const QStringList &paths) = 0;
    // What the program's "Show in File Manager" does: revealItems, and when nothing could show
    // the items, a log line and an alert that says so and where the first item lies.
    void revealInFileManager(const QStringList &paths);
    // Moves the file or folder to the Trash; the value is its path in the Trash (may be empty
    // when the system does not say), the error a message naming the path.
    virtual Expected<QString, QString> moveToTrash(const QString &path) = 0;
    // Opens a link from outside (a server's answer, a document): only http and https are
    // opened; anything else is refused with false.
    virtual bool openUrl(const QUrl &url) = 0;
    // Opens a local file or folder with its default application.
    virtual bool openPath(const QString &path) = 0;
    // Starts the application of a desktop entry with the files as separate arguments, never
    // through a shell.
    virtual bool launch(const DesktopEntry &entry, const QStringList &files) = 0;
    // The icon the desktop shows for the file or folder (generic icons when it is missing).
    virtual QIcon iconForFile(const QString &path) = 0;

    // Finds an installed application's entry by id (see DesktopEntry::find).
    virtual std::optional<DesktopEntry> findDesktopEntry(const QString &id);

    // The desktop's icon of a folder in general (the icon theme's, else Qt's own).
    static QIcon folderIcon();

    // Whether a link from outside may be opened: http and https with a host.
    static bool isOpenableLink(const QUrl &url);

    static Workspace &shared();
    // Replaces the shared workspace (not owned); nullptr restores the desktop one.
    static void setSharedForTesting(Workspace *workspace);
};

} // namespace fq
