// The gateway over a library server under load: how many views a second a normal gallery of 100
// photos gets (its JSON and its page of photos, the two answers the gallery page waits for) from
// four viewers, alone and while four attackers ask for pages of a gallery of a million photos
// without pause.
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/cloud/PostgresConnection.h"
#include "publishing/gateway/GalleryGateway.h"
#include "publishing/gateway/GalleryGatewaySource.h"

#include "cloud/PostgresTestServer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace fq;
using testing_support::PostgresTestServer;

constexpr int normalPhotos = 100;
constexpr qint64 attackPhotos = 1'000'000;
constexpr int viewers = 4;
constexpr int attackers = 4;
constexpr auto window = std::chrono::seconds(3);

// One request on a connection of its own; the status, or 0 when nothing complete came.
int get(quint16 port, const QByteArray &target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval deadline { 30, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: gallery\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            QByteArray answer;
            char chunk[65536];
            for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
                answer.append(chunk, got);
            if (answer.startsWith("HTTP/1.1 "))
                status = answer.mid(9, 3).toInt();
        }
    }
    ::close(fd);
    return status;
}

// A library server with the two galleries and a gateway over it, made once.
struct Setup {
    std::unique_ptr<PostgresTestServer> server = PostgresTestServer::start(false);
    QTemporaryDir dir;
    std::unique_ptr<GalleryGateway> gateway;
    quint16 port = 0;
    QString failure;

    Setup()
    {
        if (!server) {
            failure = QStringLiteral("no PostgreSQL server could be started");
            return;
        }
        const QString database = server->createDatabase();
        auto admin = server->admin(database);
        if (database.isEmpty() || !admin || !server->addUser(database, QStringLiteral("alice"))
            || !admin->script("CREATE ROLE bench_gateway LOGIN IN ROLE fenquill_gallery")) {
            failure = QStringLiteral("the library cannot be made");
            return;
        }
        auto alice = PostgresCloudContainer::open(server->connectionText(database, QStringLiteral("alice")), {},
            QStringLiteral("iCloud.com.fenquill.library"), dir.filePath(QStringLiteral("cache")));
        if (!alice || !publish(**alice, QStringLiteral("NORMAL"), normalPhotos) || !publish(**alice, QStringLiteral("MILLION"), 0)
            || !writeAttacked(*admin)) {
            failure = QStringLiteral("the galleries cannot be written");
            return;
        }
        auto source = GalleryGatewaySource::overServer(server->connectionText(database, QStringLiteral("bench_gateway")), {});
        if (!source) {
            failure = source.error().localizedDescription();
            return;
        }
        gateway = std::make_unique<GalleryGateway>(std::move(*source));
        port = gateway->listen(QHostAddress::LocalHost, 0);
    }

    // Published by the program, with a small thumbnail each.
    bool publish(CloudContainer &alice, const QString &name, int photos)
    {
        const CloudRecordID galleryID { name, CloudRecordZoneID::defaultZone() };
        QList<CloudRecord> records;
        CloudRecord gallery(QStringLiteral("Gallery"), galleryID);
        gallery.setValue(QStringLiteral("title"), CloudValue::string(name));
        records << gallery;
        for (int i = 0; i < photos; ++i) {
            const QString path = dir.filePath(QStringLiteral("thumb-%1.jpg").arg(i));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("\xFF\xD8\xFF" + QByteArray::number(i).repeated(2000));
            file.close();
            CloudRecord photo(QStringLiteral("Photo"), CloudRecordID { QStringLiteral("N-%1").arg(i), CloudRecordZoneID::defaultZone() });
            photo.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::DeleteSelf }));
            photo.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { path }));
            photo.setValue(QStringLiteral("sortOrder"), CloudValue::integer(i));
            records << photo;
        }
        const auto saved = alice.publicCloudDatabase().modifyRecords(records, {}, CloudSavePolicy::AllKeys, true);
        return saved && saved->saveResults.size() == records.size();
    }

    // A million photos of the gallery written straight into the tables as the server's own
    // triggers would leave them (the triggers themselves would take many minutes here).
    bool writeAttacked(PostgresConnection &admin)
    {
        for (const char *sql : { "SET session_replication_role = replica",
                 "INSERT INTO fq.records (owner, zone, name, type, fields, created_by, modified_by, change_tag, change_seq)"
                 " SELECT '_', '_defaultZone', 'M-' || g, 'Photo', convert_to('{\"sortOrder\":{\"t\":\"i\",\"v\":' || g || '}}', 'UTF8'),"
                 " '_alice', '_alice', '1', 1 FROM generate_series(1, 1000000) g",
                 "INSERT INTO fq.public_references (owner, zone, name, key, target, delete_self, record_type, record_creator, sort_order)"
                 " SELECT '_', '_defaultZone', 'M-' || g, 'gallery', 'MILLION', true, 'Photo', '_alice', g FROM generate_series(1, 1000000) g",
                 "SET session_replication_role = origin", "VACUUM ANALYZE fq.records", "VACUUM ANALYZE fq.public_references" }) {
            if (!admin.script(sql))
                return false;
        }
        return true;
    }
};

Setup &setup()
{
    static Setup made;
    return made;
}

// Views of the normal gallery a second from four viewers for the window, with or without four
// attackers asking for pages of the million-photo gallery (the first page, then pages from
// anywhere in it).
void viewsPerSecond(benchmark::State &state, bool attacked)
{
    Setup &ready = setup();
    if (!ready.failure.isEmpty() || !ready.port) {
        state.SkipWithError(qPrintable(ready.failure.isEmpty() ? QStringLiteral("the gateway cannot listen") : ready.failure));
        return;
    }
    const quint16 port = ready.port;
    for (auto _ : state) {
        std::atomic<bool> stop = false;
        std::atomic<qint64> views = 0;
        std::atomic<qint64> failedViews = 0;
        std::atomic<qint64> attacks = 0;
        std::vector<std::thread> threads;
        for (int i = 0; attacked && i < attackers; ++i) {
            threads.emplace_back([&, i] {
                QRandomGenerator random(quint32(i + 1));
                for (int n = 0; !stop; ++n) {
                    const qint64 at = n % 4 == 0 ? 0 : random.bounded(attackPhotos);
                    const QByteArray after = at ? "&after=" + QByteArray::number(at) + ".M-" + QByteArray::number(at) : QByteArray();
                    get(port, "/api/gallery/MILLION/photos?limit=400" + after);
                    ++attacks;
                }
            });
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < viewers; ++i) {
            threads.emplace_back([&] {
                while (std::chrono::steady_clock::now() - start < window) {
                    const bool shown = get(port, "/api/gallery/NORMAL") == 200 && get(port, "/api/gallery/NORMAL/photos?limit=400") == 200;
                    ++(shown ? views : failedViews);
                }
            });
        }
        for (size_t i = attacked ? attackers : 0; i < threads.size(); ++i)
            threads[i].join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop = true;
        for (int i = 0; attacked && i < attackers; ++i)
            threads[size_t(i)].join();
        state.SetIterationTime(seconds);
        state.counters["views_per_s"] = double(views) / seconds;
        state.counters["failed_views"] = double(failedViews);
        state.counters["attack_pages_per_s"] = double(attacks) / seconds;
    }
}

void BM_NormalGalleryViewsAlone(benchmark::State &state)
{
    viewsPerSecond(state, false);
}
BENCHMARK(BM_NormalGalleryViewsAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_NormalGalleryViewsWhileAMillionPhotoGalleryIsAttacked(benchmark::State &state)
{
    viewsPerSecond(state, true);
}
BENCHMARK(BM_NormalGalleryViewsWhileAMillionPhotoGalleryIsAttacked)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setup().gateway.reset();
    setup().server.reset();
    return 0;
}
