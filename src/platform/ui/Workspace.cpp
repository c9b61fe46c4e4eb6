// The desktop workspace; see Workspace.h.
#include "platform/ui/Workspace.h"

#include "platform/files/FilePath.h"
#include "platform/files/Trash.h"
#include "platform/ui/UiServices.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtGui/QDesktopServices>
#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileIconProvider>

#include <atomic>

namespace fq {

namespace {

// Serves as both the bus name and the interface name of the call below.
const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool showItemsOverDBus(const QStringList &paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Asking whether the name is owned or activatable avoids a long timeout when no file
    // manager takes the call.
    const auto registered = bus.interface()->isServiceRegistered(fileManagerService);
    const QStringList activatable =
        bus.interface()->activatableServiceNames().value();
    // A service that is activatable but not running is good enough: the bus starts it when the
    // call arrives.
    if (!registered.value() && !activatable.contains(fileManagerService))
        return false;
    QStringList uris;
    for (const QString &path : paths)
        uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService,
        QStringLiteral("/org/freedesktop/FileManager1"), fileManagerService,
        QStringLiteral("ShowItems"));
    // The second argument is the startup notification id, left empty. It must still be sent,
    // because the method's signature has two arguments.
    call << uris << QString();
    // Blocks the calling thread for up to 5000 ms. A timeout or a refusal comes back as an error
    // message, so the result is false and revealItems goes on to xdg-open.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Says that nothing could show the item: a log line, and an alert with the folder it is in.
void reportNoFileManager(const QString &path)
{
    const QString item = path::standardized(path);
    qWarning("Workspace: no file manager could show %s", qUtf8Printable(item));
    AlertRequest request;
    request.messageText = QStringLiteral("Can’t show “%1” in the file manager").arg(path::lastComponent(item));
    request.informativeText = QStringLiteral("No file manager answered on this computer. The item is in %1.")
                                  .arg(path::deletingLastComponent(item));
    request.buttons = { QStringLiteral("OK") };
    UiServices::shared().showAlert(request, QApplication::activeWindow(), [](AlertAnswer) {});
}

// Opens the folder with xdg-open, whose exit says whether anything opened it: it starts at once
// but may take a while to find an application, so its failure is reported when it ends.
bool openFolderForReveal(const QString &folder, const QString &item)
{
    // Owned by the application because the process outlives this function. It is deleted by the
    // handler below when it ends, or at the bottom when it never starts.
    auto *opener = new QProcess(qApp);
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    opener->setStandardOutputFile(QProcess::nullDevice());
    // Captures the item rather than the folder, so that a late failure names what the user asked
    // to see.
    QObject::connect(opener, &QProcess::finished, opener, [opener, item](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            reportNoFileManager(item);
        opener->deleteLater();
    });
    opener->start(QStringLiteral("xdg-open"), { folder });
    // Waits only for the launch, not for the exit. A process that fails to start never emits
    // `finished`, so the handler will not free it; returning false lets revealInFileManager report
    // the failure instead.
    if (opener->waitForStarted())
        return true;
    delete opener;
    return false;
}

class DesktopWorkspace final : public Workspace
{
public:
    bool revealItems(const QStringList &paths) override
    {
        if (paths.isEmpty())
            return false;
        if (showItemsOverDBus(paths))
            return true;
        // The fallback cannot select items, so it opens one folder, that of the first path; items
        // in other folders are not shown.
        const QString folder = path::deletingLastComponent(path::standardized(paths.first()));
        return openFolderForReveal(folder, paths.first());
    }

    Expected<QString, QString> moveToTrash(const QString &path) override
    {
        return trash::moveToTrash(path);
    }

    bool openUrl(const QUrl &url) override
    {
        // The check comes before the desktop sees the link, since QDesktopServices would hand
        // other schemes, such as file: or mailto:, to whatever handles them.
        if (!isOpenableLink(url)) {
            qWarning("Workspace: refused to open a link that is not http or https: %s",
                qUtf8Printable(url.toDisplayString()));
            return false;
        }
        return QDesktopServices::openUrl(url);
    }

    bool openPath(const QString &path) override
    {
        // Builds a file: URL, which openUrl would refuse, so this goes to the desktop directly.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }

    bool launch(const DesktopEntry &entry, const QStringList &files) override
    {
        // One entry can yield several commands, each a program followed by its arguments. No value
        // means that the Exec line could not be read, and nothing is started.
        const std::optional<QList<QStringList>> commands = entry.commandsFor(files);
        if (!commands) {
            qWarning("Workspace: cannot read the Exec line of %s", qUtf8Printable(entry.id));
            return false;
        }
        bool started = true;
        for (QStringList command : *commands) {
            // Leaves only the arguments in `command`. The loop takes its own copy of each list, so
            // this changes nothing in `commands`; the list must not be empty.
            QString program = command.takeFirst();
            // A bare name is looked up in PATH, while one with a slash is used as it stands. A
            // name that is not found ends the loop, but commands started before it keep running.
            if (!program.contains(QLatin1Char('/'))) {
                const QString found = QStandardPaths::findExecutable(program);
                if (found.isEmpty()) {
                    qWarning("Workspace: %s names a program that is not installed: %s",
                        qUtf8Printable(entry.id), qUtf8Printable(program));
                    return false;
                }
                program = found;
            }
            // startDetached stands left of the && so that it runs even after an earlier command
            // failed. The result is true only when every command started.
            started = QProcess::startDetached(program, command) && started;
        }
        return started;
    }

    QIcon iconForFile(const QString &path) override
    {
        return m_icons.icon(QFileInfo(path));
    }

private:
    QFileIconProvider m_icons;
};

std::atomic<Workspace *> g_replacementWorkspace{nullptr};

} // namespace

Workspace::~Workspace() = default;

void Workspace::revealInFileManager(const QStringList &paths)
{
    // An empty list returns quietly, without an alert. It has to be tested first, because
    // revealItems answers false for it and paths.first() needs an item.
    if (paths.isEmpty() || revealItems(paths))
        return;
    reportNoFileManager(paths.first());
}

std::optional<DesktopEntry> Workspace::findDesktopEntry(const QString &id)
{
    return DesktopEntry::find(id);
}

QIcon Workspace::folderIcon()
{
    return QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
}

bool Workspace::isOpenableLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The host is required as well, so a link with the right scheme but no host is refused.
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

Workspace &Workspace::shared()
{
    if (Workspace *replacement = g_replacementWorkspace.load())
        return *replacement;
    static DesktopWorkspace workspace;
    return workspace;
}

void Workspace::setSharedForTesting(Workspace *workspace)
{
    g_replacementWorkspace.store(workspace);
}

} // namespace fq
