// The gateway over a library server under load: how many views a second a normal gallery of 100
// photos gets from four viewers (a view is its JSON, its page of photos and one thumbnail: what
// the gallery page waits for first), alone and under each attack of strangers, each stranger from
// an address of its own:
// - 64 strangers asking for pages from anywhere in a gallery of a million photos;
// - 16 strangers asking for 400-photo pages of a gallery whose records weigh 0.9 MB each (with the
//   gateway's memory: how far the process's resident size rose);
// - 12 strangers reading the thumbnails of Mallory's public photos, whose file 300,000 private
//   records of hers name too, 8 on four galleries of hers and 4 on photos that name the normal
//   gallery;
// - one client holding 900 idle connections (given 10 s to open them first), opening again those
//   the gateway drops.
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/cloud/PostgresConnection.h"
#include "publishing/gateway/GalleryGateway.h"
#include "publishing/gateway/GalleryGatewaySource.h"

#include "cloud/PostgresTestServer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace fq;
using testing_support::PostgresTestServer;

constexpr int normalPhotos = 100;
constexpr qint64 millionPhotos = 1'000'000;
constexpr int heavyPhotos = 400;
constexpr int heavyRecordBytes = 900'000;
constexpr int privateReferences = 300'000;
constexpr int idleSockets = 900;
constexpr int viewers = 4;
constexpr auto window = std::chrono::seconds(5);

// A connection from the loopback address 127.0.0.`host`, or -1.
int connectFrom(quint16 port, int host)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in source {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(host));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval deadline { 30, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a connection of its own, its answer read to the end; the status, or 0 when
// nothing came.
int get(quint16 port, const QByteArray &target, int host = 1)
{
    const int fd = connectFrom(port, host);
    if (fd < 0)
        return 0;
    int status = 0;
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: gallery\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char chunk[65536];
        QByteArray start;
        for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
            if (start.size() < 12)
                start.append(chunk, int(std::min<ssize_t>(got, 12)));
        }
        if (start.startsWith("HTTP/1.1 "))
            status = start.mid(9, 3).toInt();
    }
    ::close(fd);
    return status;
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// A library server with the galleries and a gateway over it, made once.
struct Setup {
    std::unique_ptr<PostgresTestServer> server = PostgresTestServer::start(false);
    QTemporaryDir dir;
    std::unique_ptr<GalleryGateway> gateway;
    quint16 port = 0;
    QString failure;
    QList<QByteArray> normalThumbs; // the normal gallery's thumbnail addresses
    QList<QByteArray> malloryThumbs; // her photos' in her galleries, then those that name the normal gallery

    Setup()
    {
        // Room for the clients' own sockets beside the gateway's.
        rlimit descriptors {};
        if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
            descriptors.rlim_cur = std::min<rlim_t>(descriptors.rlim_max, 16384);
            setrlimit(RLIMIT_NOFILE, &descriptors);
        }
        if (!server) {
            failure = QStringLiteral("no PostgreSQL server could be started");
            return;
        }
        const QString database = server->createDatabase();
        auto admin = server->admin(database);
        if (database.isEmpty() || !admin || !server->addUser(database, QStringLiteral("alice")) || !server->addUser(database, QStringLiteral("mallory"))
            || !admin->script("CREATE ROLE bench_gateway LOGIN IN ROLE fenquill_gallery")) {
            failure = QStringLiteral("the library cannot be made");
            return;
        }
        auto alice = container(database, QStringLiteral("alice"));
        auto mallory = container(database, QStringLiteral("mallory"));
        if (!alice || !mallory || !publish(*alice, QStringLiteral("NORMAL"), normalPhotos, &normalThumbs)
            || !publish(*alice, QStringLiteral("MILLION"), 0) || !publish(*alice, QStringLiteral("HEAVY"), 0) || !writeMillion(*admin)
            || !writeHeavy(*admin) || !writeMallorys(*mallory, *admin)) {
            failure = QStringLiteral("the galleries cannot be written");
            return;
        }
        auto source = GalleryGatewaySource::overServer(server->connectionText(database, QStringLiteral("bench_gateway")), {});
        if (!source) {
            failure = source.error().localizedDescription();
            return;
        }
        // The connections a gateway has under the usual limit of 1,024 descriptors.
        GalleryHttpLimits limits;
        limits.connections = GalleryHttpServer::connectionLimitFor(1024);
        gateway = std::make_unique<GalleryGateway>(std::move(*source), limits);
        port = gateway->listen(QHostAddress::LocalHost, 0);
    }

    std::unique_ptr<CloudContainer> container(const QString &database, const QString &user)
    {
        auto opened = PostgresCloudContainer::open(server->connectionText(database, user), {}, QStringLiteral("iCloud.com.fenquill.library"),
            dir.filePath(user + QStringLiteral("-cache")));
        return opened ? std::move(*opened) : nullptr;
    }

    // Published by the program, with a small thumbnail each; their addresses go to `thumbs`.
    bool publish(CloudContainer &author, const QString &name, int photos, QList<QByteArray> *thumbs = nullptr, const QByteArray &sameThumb = {})
    {
        const CloudRecordID galleryID { name, CloudRecordZoneID::defaultZone() };
        CloudRecord gallery(QStringLiteral("Gallery"), galleryID);
        gallery.setValue(QStringLiteral("title"), CloudValue::string(name));
        QList<CloudRecord> records { gallery };
        for (int i = 0; i < photos; ++i) {
            const QString path = dir.filePath(QStringLiteral("%1-%2.jpg").arg(name).arg(i));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            const QByteArray bytes = sameThumb.isEmpty() ? "\xFF\xD8\xFF" + QByteArray::number(i).repeated(2000) : sameThumb;
            file.write(bytes);
            file.close();
            const QString photoName = QStringLiteral("%1-%2").arg(name).arg(i);
            CloudRecord photo(QStringLiteral("Photo"), CloudRecordID { photoName, CloudRecordZoneID::defaultZone() });
            photo.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::DeleteSelf }));
            photo.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { path }));
            photo.setValue(QStringLiteral("sortOrder"), CloudValue::integer(i));
            records << photo;
            if (thumbs)
                *thumbs << "/asset/" + photoName.toUtf8() + "/thumb/" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        }
        const auto saved = author.publicCloudDatabase().modifyRecords(records, {}, CloudSavePolicy::AllKeys, true);
        return saved && saved->saveResults.size() == records.size();
    }

    static bool run(PostgresConnection &admin, std::initializer_list<const char *> statements)
    {
        for (const char *sql : statements) {
            if (!admin.script(sql))
                return false;
        }
        return true;
    }

    // A million photos of a gallery written straight into the tables as the server's own triggers
    // would leave them (the triggers themselves would take many minutes here).
    static bool writeMillion(PostgresConnection &admin)
    {
        return run(admin, { "SET session_replication_role = replica",
            "INSERT INTO fq.records (owner, zone, name, type, fields, created_by, modified_by, change_tag, change_seq)"
            " SELECT '_', '_defaultZone', 'M-' || g, 'Photo', convert_to('{\"sortOrder\":{\"t\":\"i\",\"v\":' || g || '}}', 'UTF8'),"
            " '_alice', '_alice', '1', 1 FROM generate_series(1, 1000000) g",
            "INSERT INTO fq.public_references (owner, zone, name, key, target, delete_self, record_type, record_creator, sort_order)"
            " SELECT '_', '_defaultZone', 'M-' || g, 'gallery', 'MILLION', true, 'Photo', '_alice', g FROM generate_series(1, 1000000) g",
            "SET session_replication_role = origin", "VACUUM ANALYZE fq.records", "VACUUM ANALYZE fq.public_references" });
    }

    // 400 photos whose file names make their records 0.9 MB each.
    static bool writeHeavy(PostgresConnection &admin)
    {
        return run(admin, { "SET session_replication_role = replica",
            "INSERT INTO fq.records (owner, zone, name, type, fields, created_by, modified_by, change_tag, change_seq)"
            " SELECT '_', '_defaultZone', 'H-' || g, 'Photo', convert_to('{\"sortOrder\":{\"t\":\"i\",\"v\":' || g || '},"
            "\"filename\":{\"t\":\"s\",\"v\":\"' || repeat(chr(97 + g % 26), 900000) || '\"}}', 'UTF8'),"
            " '_alice', '_alice', '1', 1 FROM generate_series(1, 400) g",
            "INSERT INTO fq.public_references (owner, zone, name, key, target, delete_self, record_type, record_creator, sort_order)"
            " SELECT '_', '_defaultZone', 'H-' || g, 'gallery', 'HEAVY', true, 'Photo', '_alice', g FROM generate_series(1, 400) g",
            "SET session_replication_role = origin", "ANALYZE fq.records" });
    }

    // Four galleries of Mallory's with a photo each, and four photos of hers whose fields name the
    // normal gallery (as she may write them), all with one thumbnail that 300,000 private records
    // of hers name too.
    bool writeMallorys(CloudContainer &mallory, PostgresConnection &admin)
    {
        const QByteArray thumb = "\xFF\xD8\xFF mallory's";
        for (int i = 1; i <= 4; ++i) {
            if (!publish(mallory, QStringLiteral("MAL%1").arg(i), 1, &malloryThumbs, thumb))
                return false;
        }
        if (!publish(mallory, QStringLiteral("POINTS"), 4, &malloryThumbs, thumb))
            return false;
        const QString hash = QString::fromLatin1(QCryptographicHash::hash(thumb, QCryptographicHash::Sha256).toHex());
        return run(admin, { "SET session_replication_role = replica",
                   "UPDATE fq.records SET fields = convert_to(replace(convert_from(fields, 'UTF8'), '\"n\":\"POINTS\"', '\"n\":\"NORMAL\"'), 'UTF8')"
                   " WHERE owner = '_' AND name LIKE 'POINTS-%'",
                   "INSERT INTO fq.zones (owner, name) VALUES ('_mallory', 'Hoard')",
                   "INSERT INTO fq.records (owner, zone, name, type, fields, created_by, modified_by, change_tag, change_seq)"
                   " SELECT '_mallory', 'Hoard', 'P-' || g, 'T', convert_to('{}', 'UTF8'), '_mallory', '_mallory', '1', 1"
                   " FROM generate_series(1, 300000) g" })
            && admin.exec("INSERT INTO fq.asset_refs (owner, zone, name, hash) SELECT '_mallory', 'Hoard', 'P-' || g, $1"
                          " FROM generate_series(1, 300000) g",
                { hash })
            // The public references are the newest, so the last a walk through them would meet.
            && run(admin, { "UPDATE fq.asset_refs SET name = name WHERE owner = '_'", "SET session_replication_role = origin",
                "VACUUM ANALYZE fq.records", "VACUUM ANALYZE fq.asset_refs" });
    }
};

Setup &setup()
{
    static Setup made;
    return made;
}

using Attack = std::function<void(int, const std::atomic<bool> &, std::atomic<qint64> &)>;

// Views of the normal gallery a second from four viewers for the window, while `attack` runs on
// threads of its own until told to stop, having had `warmUp` to get going.
void viewsPerSecond(benchmark::State &state, int attackers, const Attack &attack, std::chrono::milliseconds warmUp = std::chrono::milliseconds(1000))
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
        std::vector<std::thread> attacking;
        std::vector<std::thread> viewing;
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // the peak resident size starts again from here
        const qint64 residentBefore = statusKiB("VmRSS:");
        for (int i = 0; i < attackers; ++i)
            attacking.emplace_back([&, i] { attack(i, stop, attacks); });
        if (attackers)
            std::this_thread::sleep_for(warmUp);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < viewers; ++i) {
            viewing.emplace_back([&, i] {
                for (int n = i; std::chrono::steady_clock::now() - start < window; n += viewers) {
                    const bool shown = get(port, "/api/gallery/NORMAL") == 200 && get(port, "/api/gallery/NORMAL/photos?limit=400") == 200
                        && get(port, ready.normalThumbs[n % ready.normalThumbs.size()]) == 200;
                    ++(shown ? views : failedViews);
                }
            });
        }
        for (auto &thread : viewing)
            thread.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop = true;
        for (auto &thread : attacking)
            thread.join();
        state.SetIterationTime(seconds);
        state.counters["views_per_s"] = double(views) / seconds;
        state.counters["failed_views"] = double(failedViews);
        state.counters["attacks_per_s"] = double(attacks) / seconds;
        state.counters["peak_rise_MiB"] = double(statusKiB("VmHWM:") - residentBefore) / 1024.0;
    }
}

// Each stranger from an address of its own.
int strangerHost(int stranger)
{
    return 10 + stranger;
}

// Strangers asking for 400-photo pages of a gallery whose photos are named `prefix` and their
// place: every `firstEvery`th its first page, the others from anywhere in it.
Attack pagesFrom(const char *gallery, const char *prefix, qint64 photos, int firstEvery)
{
    return [=](int stranger, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        QRandomGenerator random(quint32(stranger + 1));
        for (int n = 0; !stop; ++n) {
            const qint64 at = n % firstEvery == 0 ? 0 : random.bounded(photos);
            const QByteArray after = at ? "&after=" + QByteArray::number(at) + "." + prefix + QByteArray::number(at) : QByteArray();
            get(setup().port, "/api/gallery/" + QByteArray(gallery) + "/photos?limit=400" + after, strangerHost(stranger));
            ++attacks;
        }
    };
}

void BM_ViewsAlone(benchmark::State &state)
{
    viewsPerSecond(state, 0, {});
}
BENCHMARK(BM_ViewsAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ViewsWhile64StrangersReadDeepPagesOfAMillionPhotos(benchmark::State &state)
{
    viewsPerSecond(state, 64, pagesFrom("MILLION", "M-", millionPhotos, 4));
}
BENCHMARK(BM_ViewsWhile64StrangersReadDeepPagesOfAMillionPhotos)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ViewsWhile16StrangersReadPagesOfHeavyRecords(benchmark::State &state)
{
    viewsPerSecond(state, 16, pagesFrom("HEAVY", "H-", heavyPhotos, 2));
}
BENCHMARK(BM_ViewsWhile16StrangersReadPagesOfHeavyRecords)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ViewsWhile12StrangersReadAFileNamedByManyPrivateRecords(benchmark::State &state)
{
    viewsPerSecond(state, 12, [](int stranger, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        // Strangers 0-7 on her four galleries, 8-11 on her photos that name the normal gallery.
        const QList<QByteArray> &thumbs = setup().malloryThumbs;
        const QByteArray target = stranger < 8 ? thumbs[stranger % 4] : thumbs[4 + stranger % 4];
        while (!stop) {
            get(setup().port, target, strangerHost(stranger));
            ++attacks;
        }
    });
}
BENCHMARK(BM_ViewsWhile12StrangersReadAFileNamedByManyPrivateRecords)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ViewsWhileOneClientHolds900IdleConnections(benchmark::State &state)
{
    viewsPerSecond(state, 1, [](int, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        std::vector<int> sockets(idleSockets, -1);
        while (!stop) {
            // Once a second, those the gateway closed are opened again.
            for (int &fd : sockets) {
                if (fd >= 0) {
                    pollfd state { fd, POLLIN, 0 };
                    if (::poll(&state, 1, 0) == 0)
                        continue;
                    ::close(fd);
                }
                fd = connectFrom(setup().port, 2);
                ++attacks;
            }
            for (int waited = 0; waited < 10 && !stop; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int fd : sockets) {
            if (fd >= 0)
                ::close(fd);
        }
    }, std::chrono::seconds(10)); // opening them all takes some seconds
}
BENCHMARK(BM_ViewsWhileOneClientHolds900IdleConnections)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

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
