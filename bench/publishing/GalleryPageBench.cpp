// A gallery of 400 photos opened in headless Chromium over the gateway on loopback, driven through
// WebDriver: the time from asking for the page until every thumbnail in it has loaded.
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "publishing/gateway/GalleryGateway.h"
#include "publishing/gateway/GalleryGatewaySource.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <benchmark/benchmark.h>

namespace {

using namespace fq;

constexpr int pagePhotoCount = 400;
const QString pageContainerID = QStringLiteral("iCloud.com.fenquill.library");

// A public gallery of distinct 256-pixel thumbnails saved straight into the public database.
QString writePageGallery(CloudContainer &container, const QString &folder)
{
    const CloudRecordID galleryID { QStringLiteral("BENCH-GALLERY"), CloudRecordZoneID::defaultZone() };
    QList<CloudRecord> records;
    CloudRecord gallery(QStringLiteral("Gallery"), galleryID);
    gallery.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Four hundred")));
    gallery.setValue(QStringLiteral("photoCount"), CloudValue::integer(pagePhotoCount));
    records << gallery;
    for (int i = 0; i < pagePhotoCount; ++i) {
        QImage image(256, 171, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 180, 200));
        const QString path = QDir(folder).filePath(QStringLiteral("thumb-%1.jpg").arg(i));
        image.save(path, "JPEG", 85);
        CloudRecord photo(QStringLiteral("Photo"), CloudRecordID { QStringLiteral("PHOTO-%1").arg(i), CloudRecordZoneID::defaultZone() });
        photo.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::DeleteSelf }));
        photo.setValue(QStringLiteral("thumb256"), CloudValue::asset(CloudAsset { path }));
        photo.setValue(QStringLiteral("image"), CloudValue::asset(CloudAsset { path }));
        photo.setValue(QStringLiteral("filename"), CloudValue::string(QStringLiteral("photo-%1.jpg").arg(i)));
        photo.setValue(QStringLiteral("sortOrder"), CloudValue::integer(i));
        records << photo;
    }
    for (qsizetype offset = 0; offset < records.size(); offset += CloudDatabase::maximumItemsPerRequest) {
        const auto saved = container.publicCloudDatabase().modifyRecords(
            records.mid(offset, CloudDatabase::maximumItemsPerRequest), {}, CloudSavePolicy::AllKeys, true);
        if (!saved)
            return {};
    }
    return galleryID.recordName;
}

// One request to the WebDriver server, waited for with the event loop running (the gateway
// answers on this thread).
QJsonObject webDriver(QNetworkAccessManager &network, const QByteArray &verb, const QString &url, const QJsonObject &body = {})
{
    QNetworkRequest request { QUrl(url) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.sendCustomRequest(request, verb, verb == "GET" ? QByteArray() : QJsonDocument(body).toJson());
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

void BM_GalleryPage400InChromium(benchmark::State &state)
{
    const QString driverPath = QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
    if (driverPath.isEmpty()) {
        state.SkipWithError("chromedriver is not installed (chromium-driver)");
        return;
    }
    QTemporaryDir dir;
    CloudUserIdentity publisher;
    publisher.userRecordName = QStringLiteral("_publisher");
    auto container = EmbeddedCloudContainer::open(dir.filePath(QStringLiteral("cloud")), pageContainerID, publisher);
    QDir().mkpath(dir.filePath(QStringLiteral("thumbs")));
    const QString galleryID = container ? writePageGallery(**container, dir.filePath(QStringLiteral("thumbs"))) : QString();
    CloudUserIdentity reader;
    reader.userRecordName = QStringLiteral("_fenquill-gallery-gateway");
    auto readerContainer = EmbeddedCloudContainer::open(dir.filePath(QStringLiteral("cloud")), pageContainerID, reader);
    if (galleryID.isEmpty() || !readerContainer) {
        state.SkipWithError("the gallery could not be written");
        return;
    }
    GalleryGateway gateway(GalleryGatewaySource::overContainer(std::move(*readerContainer)));
    const QString page = QStringLiteral("http://127.0.0.1:%1/?g=%2").arg(gateway.listen(QHostAddress::LocalHost, 0)).arg(galleryID);

    QProcess driver;
    const int driverPort = 9515 + QCoreApplication::applicationPid() % 1000;
    driver.start(driverPath, { QStringLiteral("--port=%1").arg(driverPort) });
    driver.waitForStarted();
    QThread::msleep(500);
    const QString server = QStringLiteral("http://127.0.0.1:%1").arg(driverPort);
    QNetworkAccessManager network;
    QJsonObject options { { QStringLiteral("args"),
        QJsonArray { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--window-size=1280,1000"), QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("chromium")) } } };
    const QJsonObject capabilities { { QStringLiteral("capabilities"),
        QJsonObject { { QStringLiteral("alwaysMatch"), QJsonObject { { QStringLiteral("goog:chromeOptions"), options } } } } } };
    const QString session = webDriver(network, "POST", server + QStringLiteral("/session"), capabilities)
                                .value(QStringLiteral("value")).toObject().value(QStringLiteral("sessionId")).toString();
    if (session.isEmpty()) {
        state.SkipWithError("chromedriver gave no session");
        driver.kill();
        driver.waitForFinished();
        return;
    }
    const QString base = server + QStringLiteral("/session/") + session;
    // Every thumbnail is asked for, not only those on screen: the page loads them lazily.
    const QJsonObject countLoaded { { QStringLiteral("args"), QJsonArray {} },
        { QStringLiteral("script"),
            QStringLiteral("document.querySelectorAll('img').forEach(i => i.loading = 'eager');"
                           "return document.querySelectorAll('[data-loaded=\"true\"]').length;") } };
    int loaded = 0;
    for (auto _ : state) {
        webDriver(network, "POST", base + QStringLiteral("/url"), { { QStringLiteral("url"), QStringLiteral("about:blank") } });
        QElapsedTimer timer;
        timer.start();
        webDriver(network, "POST", base + QStringLiteral("/url"), { { QStringLiteral("url"), page } });
        do {
            loaded = webDriver(network, "POST", base + QStringLiteral("/execute/sync"), countLoaded).value(QStringLiteral("value")).toInt();
        } while (loaded < pagePhotoCount && timer.elapsed() < 60000);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    state.counters["thumbnailsLoaded"] = loaded;
    webDriver(network, "DELETE", base);
    driver.kill();
    driver.waitForFinished();
    if (loaded != pagePhotoCount)
        state.SkipWithError("not every thumbnail loaded");
}
BENCHMARK(BM_GalleryPage400InChromium)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
