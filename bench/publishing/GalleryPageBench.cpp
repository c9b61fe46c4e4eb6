// A gallery of 400 photos opened in headless Chromium over the gateway on loopback, driven through
// WebDriver: the time from asking for the page until every thumbnail in it has loaded, on a first
// visit and on a return.
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "publishing/gateway/GalleryGateway.h"
#include "publishing/gateway/GalleryGatewaySource.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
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

#include <algorithm>
#include <vector>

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

// One request to the WebDriver server. The wait runs the event loop without spinning: the gateway
// answers on this thread, and a busy loop here would take a core from the browser.
QJsonObject webDriver(QNetworkAccessManager &network, const QByteArray &verb, const QString &url, const QJsonObject &body = {})
{
    QNetworkRequest request { QUrl(url) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(120000);
    QNetworkReply *reply = network.sendCustomRequest(request, verb, verb == "GET" ? QByteArray() : QJsonDocument(body).toJson());
    QEventLoop wait;
    QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    if (!reply->isFinished())
        wait.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

// Answers once every thumbnail of the page has loaded (or after a minute), watching the marks the
// page writes rather than asking again and again. The page loads thumbnails lazily: each one is
// made eager as it arrives, so that all of them are asked for, not only those on screen.
const QString awaitAllLoaded = QStringLiteral(R"(
const want = arguments[0], done = arguments[arguments.length - 1];
const count = () => document.querySelectorAll('[data-loaded="true"]').length;
const eager = () => document.querySelectorAll('img[loading="lazy"]').forEach(i => { i.loading = 'eager'; });
const watcher = new MutationObserver(() => {
  eager();
  if (count() >= want) { watcher.disconnect(); done(count()); }
});
watcher.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-loaded'] });
setTimeout(() => { watcher.disconnect(); done(count()); }, 60000);
eager();
if (count() >= want) { watcher.disconnect(); done(count()); }
)");

// Headless Chromium through chromedriver, over a gateway serving a 400-photo gallery.
class GalleryPageSession
{
public:
    QString error;

    GalleryPageSession()
    {
        const QString driverPath = QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
        if (driverPath.isEmpty()) {
            error = QStringLiteral("chromedriver is not installed (chromium-driver)");
            return;
        }
        CloudUserIdentity publisher;
        publisher.userRecordName = QStringLiteral("_publisher");
        auto container = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), pageContainerID, publisher);
        QDir().mkpath(m_dir.filePath(QStringLiteral("thumbs")));
        const QString galleryID = container ? writePageGallery(**container, m_dir.filePath(QStringLiteral("thumbs"))) : QString();
        CloudUserIdentity reader;
        reader.userRecordName = QStringLiteral("_fenquill-gallery-gateway");
        auto readerContainer = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), pageContainerID, reader);
        if (galleryID.isEmpty() || !readerContainer) {
            error = QStringLiteral("the gallery could not be written");
            return;
        }
        m_gateway = std::make_unique<GalleryGateway>(GalleryGatewaySource::overContainer(std::move(*readerContainer)));
        m_page = QStringLiteral("http://127.0.0.1:%1/?g=%2").arg(m_gateway->listen(QHostAddress::LocalHost, 0)).arg(galleryID);

        const int driverPort = 9515 + QCoreApplication::applicationPid() % 1000;
        m_driver.start(driverPath, { QStringLiteral("--port=%1").arg(driverPort) });
        m_driver.waitForStarted();
        QThread::msleep(500);
        const QString server = QStringLiteral("http://127.0.0.1:%1").arg(driverPort);
        const QJsonObject options { { QStringLiteral("args"),
            QJsonArray { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                QStringLiteral("--window-size=1280,1000"), QStringLiteral("--user-data-dir=") + m_dir.filePath(QStringLiteral("chromium")) } } };
        const QJsonObject capabilities { { QStringLiteral("capabilities"),
            QJsonObject { { QStringLiteral("alwaysMatch"), QJsonObject { { QStringLiteral("goog:chromeOptions"), options } } } } } };
        const QString session = webDriver(m_network, "POST", server + QStringLiteral("/session"), capabilities)
                                    .value(QStringLiteral("value")).toObject().value(QStringLiteral("sessionId")).toString();
        if (session.isEmpty()) {
            error = QStringLiteral("chromedriver gave no session");
            return;
        }
        m_session = server + QStringLiteral("/session/") + session;
        webDriver(m_network, "POST", m_session + QStringLiteral("/timeouts"), { { QStringLiteral("script"), 90000 } });
    }

    ~GalleryPageSession()
    {
        if (!m_session.isEmpty())
            webDriver(m_network, "DELETE", m_session);
        m_driver.kill();
        m_driver.waitForFinished();
    }

    // The browser forgets what it fetched, as on a first visit.
    void clearBrowserCache()
    {
        webDriver(m_network, "POST", m_session + QStringLiteral("/goog/cdp/execute"),
            { { QStringLiteral("cmd"), QStringLiteral("Network.clearBrowserCache") }, { QStringLiteral("params"), QJsonObject {} } });
    }

    void leavePage() { webDriver(m_network, "POST", m_session + QStringLiteral("/url"), { { QStringLiteral("url"), QStringLiteral("about:blank") } }); }

    // Opens the gallery and waits for its thumbnails: how many loaded, and the milliseconds taken.
    std::pair<int, double> openGallery()
    {
        QElapsedTimer timer;
        timer.start();
        webDriver(m_network, "POST", m_session + QStringLiteral("/url"), { { QStringLiteral("url"), m_page } });
        const int loaded = webDriver(m_network, "POST", m_session + QStringLiteral("/execute/async"),
            { { QStringLiteral("script"), awaitAllLoaded }, { QStringLiteral("args"), QJsonArray { pagePhotoCount } } })
                               .value(QStringLiteral("value")).toInt();
        return { loaded, timer.nsecsElapsed() / 1e6 };
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<GalleryGateway> m_gateway;
    QString m_page;
    QProcess m_driver;
    QNetworkAccessManager m_network;
    QString m_session;
};

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The time from asking for the page until every thumbnail in it has loaded; `firstVisit` clears
// the browser's cache before each visit, otherwise the page is opened again as a returning viewer.
void runGalleryPage(benchmark::State &state, bool firstVisit)
{
    GalleryPageSession session;
    if (!session.error.isEmpty()) {
        state.SkipWithError(qPrintable(session.error));
        return;
    }
    if (!firstVisit)
        session.openGallery();
    int loaded = 0;
    std::vector<double> times;
    for (auto _ : state) {
        session.leavePage();
        if (firstVisit)
            session.clearBrowserCache();
        const auto [count, milliseconds] = session.openGallery();
        loaded = count;
        times.push_back(milliseconds);
        state.SetIterationTime(milliseconds / 1e3);
    }
    state.counters["thumbnailsLoaded"] = loaded;
    state.counters["medianMs"] = medianOf(times);
    if (loaded != pagePhotoCount)
        state.SkipWithError("not every thumbnail loaded");
}

void BM_GalleryPage400InChromium(benchmark::State &state) { runGalleryPage(state, true); }
void BM_GalleryPage400InChromiumRevisited(benchmark::State &state) { runGalleryPage(state, false); }
BENCHMARK(BM_GalleryPage400InChromium)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryPage400InChromiumRevisited)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace
