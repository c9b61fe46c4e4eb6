// Process entry of the Fenquill application: a later launch hands its open requests to the
// running instance and ends; the first one runs the application.
#include "app/FenquillApp.h"
#include "app/InstanceChannel.h"
#include "app/ProcessEnd.h"
#include "app/QuitSignals.h"
#include "app/ViewerHost.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/memory/AllocatorPolicy.h"
#include "utils/Migrations.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdio>

#ifndef FQ_APP_VERSION
#define FQ_APP_VERSION ""
#endif

namespace {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FQ_APP_VERSION));
}

const QCommandLineOption tiledViewerOption(QStringLiteral("tiled-viewer"),
    QStringLiteral("Show the image in the tiled zoomable viewer, in a window of its own."), QStringLiteral("file"));
const QCommandLineOption progressiveViewerOption(QStringLiteral("progressive-viewer"),
    QStringLiteral("Show the image in the progressive image view, in a window of its own."), QStringLiteral("file"));

// Answers --help and --version (and their short forms) before anything starts: no display is
// needed and no request goes to a running instance. Other arguments are left to the launch.
void answerInformationRequests(int argc, char **argv)
{
    QCoreApplication probe(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    parser.addOption(tiledViewerOption);
    parser.addOption(progressiveViewerOption);
    parser.setApplicationDescription(QStringLiteral("Fenquill, a photo browser and raw developer."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("paths"),
        QStringLiteral("Folders or images to open, or fenquill-share: links."),
        QStringLiteral("[paths...]"));
    // Unknown options belong to Qt (-platform, …) and are not errors here.
    (void)parser.parse(probe.arguments());
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
}

// Runs the first instance until it quits; its windows and services are gone when this returns.
int runApplication(
    QApplication &application, const QString &serverPath, const QStringList &requests)
{
    fq::FenquillApp app(application);
    fq::InstanceChannel channel(serverPath);
    QObject::connect(&channel, &fq::InstanceChannel::requestsReceived, &app,
        [&app](const QStringList &forwarded) { app.handleRequests(forwarded); });
    if (!serverPath.isEmpty())
        channel.listen();
    fq::routeQuitSignalsToApplication();
    app.launch();
    // Now and then, off the main thread, what the heaps freed goes back to the system.
    QTimer heapTrim;
    heapTrim.callOnTimeout([] { fq::DispatchQueue::global(fq::QoS::Background).async([] { fq::memory::returnFreedMemory(); }); });
    heapTrim.start(std::chrono::seconds(5));
    if (!requests.isEmpty()) {
        // After the launch work, on the main loop like every later request.
        QMetaObject::invokeMethod(
            &app, [&app, requests] { app.handleRequests(requests); }, Qt::QueuedConnection);
    }
    return application.exec();
}

// Runs one viewer in a window of its own on `path` until it quits.
int runViewerHost(QApplication &application, bool tiled, const QString &path)
{
    QString error;
    const std::unique_ptr<QWidget> window = fq::makeViewerHost(
        tiled ? fq::ViewerHostKind::tiled : fq::ViewerHostKind::progressive, path, &error);
    if (!window) {
        std::fprintf(stderr, "fenquill: %s\n", qPrintable(error));
        return 1;
    }
    fq::routeQuitSignalsToApplication();
    window->show();
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    fq::memory::tuneAllocatorForPictures();
    // Log lines reach a pipe or a terminal as they are written, not when a buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    answerInformationRequests(argc, argv);
    QApplication application(argc, argv);
    nameApplication();
    // The program's identity, the name of its desktop entry, is the identifier its former
    // preferences are migrated to.
    QGuiApplication::setDesktopFileName(QLatin1String(fq::kMigrationBundleIdentifier));

    // A viewer's own window runs alone: no browser, no running instance asked.
    QCommandLineParser viewers;
    viewers.addOption(tiledViewerOption);
    viewers.addOption(progressiveViewerOption);
    (void)viewers.parse(application.arguments());
    if (viewers.isSet(tiledViewerOption) || viewers.isSet(progressiveViewerOption))
        fq::endProcess(runViewerHost(application, viewers.isSet(tiledViewerOption),
            viewers.value(viewers.isSet(tiledViewerOption) ? tiledViewerOption
                                                           : progressiveViewerOption)));

    const QStringList requests
        = fq::openRequestsFromArguments(application.arguments().mid(1), QDir::currentPath());
    const QString serverPath = fq::InstanceChannel::defaultServerPath();
    // Without a running instance the connection fails at once; a running one that is busy gets
    // time to answer, rather than a second instance taking its channel.
    if (!serverPath.isEmpty()
        && fq::InstanceChannel::forward(serverPath, requests, /*timeoutMs=*/10000))
        return 0;

    fq::endProcess(runApplication(application, serverPath, requests));
}
