/*
 * Decides what the editors do with an image whose disk is missing, using the callbacks in the
 * window services. One lookup of the cached render underlies the own editor's opening, its
 * navigation and a new window's source, so all three agree on what can be edited. The platform
 * editor's check skips that lookup and depends on the disk alone. A refusal returns true, after
 * the user has been told.
 */
#include "editor/RawEditOffline.h"

#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"

namespace fq::RawEditOffline {

namespace {

QString quoted(const QString &name)
{
    return QStringLiteral("“") + name + QStringLiteral("”");
}

void showWarning(const QString &message, const QString &informative, QWidget *parent)
{
    AlertRequest request;
    request.style = AlertRequest::Style::Warning;
    request.messageText = message;
    request.informativeText = informative;
    // The answer is ignored, so no refusal depends on how the alert is closed.
    UiServices::shared().showAlert(request, parent, [](AlertAnswer) {});
}

} // namespace

std::optional<QString> previewSource(const QString &imageURL, const RawEditWindowServices &services)
{
    // The disk is asked first, which keeps the cache out of it for connected images. Without a
    // cache callback the image counts as having no render; onMissingDisk has no such fallback and
    // must be set.
    if (!services.onMissingDisk(imageURL) || !services.bestCachedLevelURL)
        return std::nullopt;
    return services.bestCachedLevelURL(imageURL);
}

bool refuseOwnOpening(const QString &imageURL, const RawEditWindowServices &services, QWidget *parent)
{
    // An empty preview source alone would not do here, because it also stands for a connected
    // disk; the separate disk check lets those images open.
    if (!services.onMissingDisk(imageURL) || previewSource(imageURL, services))
        return false;
    const QString name = path::lastComponent(imageURL);
    UiServices::shared().beep();
    services.logLine(QStringLiteral("💾 offline: editor su ") + name
        + QStringLiteral(" RIFIUTATO — nessun render neutro in cache"));
    showWarning(quoted(name) + QStringLiteral(" can’t be edited while its disk is disconnected"),
        QStringLiteral("Its neutral preview isn’t prepared yet. Connect the disk once — previews are "
                       "prepared automatically — then it can be edited offline."),
        parent);
    return true;
}

bool refusePlatformOpening(const QString &imageURL, const RawEditWindowServices &services, QWidget *parent)
{
    if (!services.onMissingDisk(imageURL))
        return false;
    UiServices::shared().beep();
    showWarning(QStringLiteral("The disk is not connected"),
        QStringLiteral("The LibRaw RAW editor needs the original file. ") + QStringLiteral("Connect the disk, or edit ")
            + quoted(path::lastComponent(imageURL)) + QStringLiteral(" with the Fenquill editor."),
        parent);
    return true;
}

bool stopsNavigation(const QString &targetURL, const RawEditWindowServices &services)
{
    // Same condition as at opening, but without an alert, so stepping through images is not
    // interrupted by a dialog.
    if (!services.onMissingDisk(targetURL) || previewSource(targetURL, services))
        return false;
    UiServices::shared().beep();
    services.logLine(QStringLiteral("💾 offline: ") + path::lastComponent(targetURL)
        + QStringLiteral(" non ha un render neutro — ") + QStringLiteral("la navigazione dell'editor si ferma qui"));
    return true;
}

std::optional<QString> previewSourceForWindow(const QString &imageURL, const RawEditWindowServices &services)
{
    std::optional<QString> source = previewSource(imageURL, services);
    // No source is not a refusal here: it is also the normal result for a connected disk, and
    // nothing is logged then.
    if (source) {
        services.logLine(QStringLiteral("💾 offline: editor su ") + path::lastComponent(imageURL)
            + QStringLiteral(" — ") + QStringLiteral("render neutro · ") + path::lastComponent(*source));
    }
    return source;
}

} // namespace fq::RawEditOffline
