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
//   the gateway drops, and the same from 20 addresses;
// - 850 connections from 20 addresses sending a request head a byte every 4 s;
// - 800 connections from 20 addresses asking for galleries by random names;
// - 400 clients that ask for a page of the heavy gallery and never read it, and 800 that read a
//   16 MiB photo file slowly (with the gateway's memory);
// - strangers holding the library server's login slots without ever logging in (the server asks
//   for passwords then, as a real one does), with the logins of a library user beside the views.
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
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
constexpr int strangerAddresses = 20;
constexpr qint64 largeFileBytes = 16 * 1024 * 1024;
constexpr int viewers = 4;
constexpr auto window = std::chrono::seconds(5);

// A connection from the loopback address 127.0.0.`host`, or -1; with a receive buffer of
// `receiveBytes` when given, as a client that means to take little at a time asks for.
int connectFrom(quint16 port, int host, int receiveBytes = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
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
    QByteArray largeFile; // the address of a 16 MiB photo file
    QString database;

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
        database = server->createDatabase();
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
            || !writeHeavy(*admin) || !writeMallorys(*mallory, *admin) || !publishLarge(*alice)) {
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

    // A gallery of one photo whose image is a 16 MiB file.
    bool publishLarge(CloudContainer &author)
    {
        QByteArray bytes = "\xFF\xD8\xFF";
        while (bytes.size() < largeFileBytes)
            bytes += QByteArray::number(bytes.size() * 7919LL) + ',';
        bytes.truncate(largeFileBytes);
        QFile file(dir.filePath(QStringLiteral("large.jpg")));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        const CloudRecordID galleryID { QStringLiteral("LARGE"), CloudRecordZoneID::defaultZone() };
        CloudRecord photo(QStringLiteral("Photo"), CloudRecordID { QStringLiteral("LARGE-0"), CloudRecordZoneID::defaultZone() });
        photo.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::DeleteSelf }));
        photo.setValue(QStringLiteral("image"), CloudValue::asset(CloudAsset { file.fileName() }));
        const auto saved = author.publicCloudDatabase().modifyRecords(
            { CloudRecord(QStringLiteral("Gallery"), galleryID), photo }, {}, CloudSavePolicy::AllKeys, true);
        largeFile = "/asset/LARGE-0/image/" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        return saved && saved->saveResults.size() == 2;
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
        std::atomic<qint64> requests = 0;
        std::atomic<qint64> failedRequests = 0;
        std::atomic<qint64> attacks = 0;
        std::vector<std::thread> attacking;
        std::vector<std::thread> viewing;
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // the peak resident size starts again from here
        const qint64 residentBefore = statusKiB("VmRSS:");
        for (int i = 0; i < attackers; ++i)
            attacking.emplace_back([&, i] { attack(i, stop, attacks); });
        // What the gateway holds of answers its clients have not taken, at its most.
        qint64 mostHeld = 0;
        std::thread watching([&] {
            while (!stop) {
                mostHeld = std::max(mostHeld, ready.gateway->server().load().heldBytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        if (attackers)
            std::this_thread::sleep_for(warmUp);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < viewers; ++i) {
            viewing.emplace_back([&, i] {
                const auto asked = [&](const QByteArray &target) {
                    ++requests;
                    const bool answered = get(port, target) == 200;
                    failedRequests += answered ? 0 : 1;
                    return answered;
                };
                for (int n = i; std::chrono::steady_clock::now() - start < window; n += viewers) {
                    const bool shown = asked("/api/gallery/NORMAL") && asked("/api/gallery/NORMAL/photos?limit=400")
                        && asked(ready.normalThumbs[n % ready.normalThumbs.size()]);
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
        watching.join();
        state.SetIterationTime(seconds);
        state.counters["views_per_s"] = double(views) / seconds;
        state.counters["failed_views"] = double(failedViews);
        state.counters["failed_requests"] = double(failedRequests);
        state.counters["requests"] = double(requests);
        state.counters["attacks_per_s"] = double(attacks) / seconds;
        state.counters["peak_rise_MiB"] = double(statusKiB("VmHWM:") - residentBefore) / 1024.0;
        state.counters["most_held_MiB"] = double(mostHeld) / (1024.0 * 1024.0);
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

// `count` connections from `addresses` addresses that ask for nothing, those the gateway drops
// opened again once a second.
Attack idleConnections(int count, int addresses)
{
    return [=](int, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        std::vector<int> sockets(count, -1);
        while (!stop) {
            for (int i = 0; i < count; ++i) {
                int &fd = sockets[i];
                if (fd >= 0) {
                    pollfd state { fd, POLLIN, 0 };
                    if (::poll(&state, 1, 0) == 0)
                        continue;
                    ::close(fd);
                }
                fd = connectFrom(setup().port, addresses == 1 ? 2 : strangerHost(i % addresses));
                ++attacks;
            }
            for (int waited = 0; waited < 10 && !stop; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int fd : sockets) {
            if (fd >= 0)
                ::close(fd);
        }
    };
}

void BM_ViewsWhileOneClientHolds900IdleConnections(benchmark::State &state)
{
    // Opening them all takes some seconds.
    viewsPerSecond(state, 1, idleConnections(idleSockets, 1), std::chrono::seconds(10));
}
BENCHMARK(BM_ViewsWhileOneClientHolds900IdleConnections)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ViewsWhile20AddressesHold900IdleConnections(benchmark::State &state)
{
    viewsPerSecond(state, 1, idleConnections(idleSockets, strangerAddresses), std::chrono::seconds(10));
}
BENCHMARK(BM_ViewsWhile20AddressesHold900IdleConnections)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Sockets of one attacking thread, each opened again (and its request sent again) once the
// gateway has ended it; `tend` is called for each open one every 100 ms, and says false once
// its socket is done for.
void herd(int count, const std::atomic<bool> &stop, std::atomic<qint64> &attacks, int receiveBytes, const QByteArray &request,
    const std::function<bool(int fd, int index, std::chrono::steady_clock::time_point now)> &tend)
{
    std::vector<int> sockets(count, -1);
    while (!stop) {
        const auto now = std::chrono::steady_clock::now();
        for (int i = 0; i < count && !stop; ++i) {
            int &fd = sockets[i];
            if (fd >= 0) {
                pollfd state { fd, POLLRDHUP, 0 };
                if (::poll(&state, 1, 0) == 0 && tend(fd, i, now))
                    continue;
                ::close(fd);
            }
            fd = connectFrom(setup().port, strangerHost(i % strangerAddresses), receiveBytes);
            if (fd >= 0 && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL | MSG_DONTWAIT) != request.size()) {
                ::close(fd);
                fd = -1;
            }
            ++attacks;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : sockets) {
        if (fd >= 0)
            ::close(fd);
    }
}

void BM_ViewsWhile850SlowHeadsFrom20Addresses(benchmark::State &state)
{
    viewsPerSecond(state, 1, [](int, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        // Each head goes on by a byte every 4 s, never ending.
        std::vector<std::chrono::steady_clock::time_point> next(850);
        herd(850, stop, attacks, 0, "GET /api/gallery/NORMAL HTTP/1.1\r\nX-Slow: ", [&](int fd, int i, auto now) {
            if (next[i] == std::chrono::steady_clock::time_point()) {
                next[i] = now + std::chrono::seconds(4);
            } else if (now >= next[i]) {
                next[i] = now + std::chrono::seconds(4);
                if (::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                    next[i] = {};
                    return false;
                }
            }
            char answer[256];
            if (::recv(fd, answer, sizeof answer, MSG_DONTWAIT) >= 0) {
                next[i] = {}; // answered (408 or 503) or ended: open it again
                return false;
            }
            return true;
        });
    }, std::chrono::seconds(3));
}
BENCHMARK(BM_ViewsWhile850SlowHeadsFrom20Addresses)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// One answer on a kept connection, read whole; false when none came.
bool readAnswer(int fd)
{
    QByteArray got;
    char chunk[4096];
    for (ssize_t read; (read = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        got.append(chunk, int(read));
        const qsizetype headEnd = got.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        const qsizetype at = got.toLower().indexOf("content-length:");
        const qint64 length = at < 0 ? 0 : got.mid(at + 15, got.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        if (got.size() >= headEnd + 4 + length)
            return true;
    }
    return false;
}

void BM_ViewsWhile800ConnectionsAskForRandomGalleries(benchmark::State &state)
{
    // Each address's 40 kept connections ask at once, then read their answers.
    viewsPerSecond(state, strangerAddresses, [](int stranger, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        QRandomGenerator random(quint32(stranger + 100));
        std::vector<int> sockets(800 / strangerAddresses, -1);
        while (!stop) {
            for (int &fd : sockets) {
                if (fd < 0)
                    fd = connectFrom(setup().port, strangerHost(stranger));
                const QByteArray request = "GET /api/gallery/G" + QByteArray::number(random.generate64(), 36) + " HTTP/1.1\r\nHost: g\r\n\r\n";
                if (fd >= 0 && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
                    ::close(fd);
                    fd = -1;
                }
            }
            for (int &fd : sockets) {
                if (fd < 0)
                    continue;
                if (!readAnswer(fd)) {
                    ::close(fd);
                    fd = -1;
                }
                ++attacks;
            }
        }
        for (int fd : sockets) {
            if (fd >= 0)
                ::close(fd);
        }
    });
}
BENCHMARK(BM_ViewsWhile800ConnectionsAskForRandomGalleries)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ViewsWhile400ClientsDoNotReadPagesOfHeavyRecords(benchmark::State &state)
{
    viewsPerSecond(state, 1, [](int, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        herd(400, stop, attacks, 4096, "GET /api/gallery/HEAVY/photos?limit=400 HTTP/1.1\r\n\r\n", [](int, int, auto) { return true; });
    }, std::chrono::seconds(12)); // time for every stranger's first part to be made
}
BENCHMARK(BM_ViewsWhile400ClientsDoNotReadPagesOfHeavyRecords)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ViewsWhile800SlowReadersTakeA16MiBFile(benchmark::State &state)
{
    viewsPerSecond(state, 1, [](int, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        // 4 KiB every 100 ms each, 40 KB/s.
        herd(800, stop, attacks, 8192, "GET " + setup().largeFile + " HTTP/1.1\r\n\r\n", [](int fd, int, auto) {
            char taken[4096];
            const ssize_t got = ::recv(fd, taken, sizeof taken, MSG_DONTWAIT);
            return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        });
    }, std::chrono::seconds(3));
}
BENCHMARK(BM_ViewsWhile800SlowReadersTakeA16MiBFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A connection to the library server's socket that asks to log in as `user` and then never
// answers the password challenge; -1 when the socket is missing.
int unansweredLogin(const QString &socket, const QByteArray &user, const QByteArray &database)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(size_t(path.size()), sizeof address.sun_path - 1));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const QByteArray body = QByteArray("\x00\x03\x00\x00", 4) + "user" + '\0' + user + '\0' + "database" + '\0' + database + '\0' + '\0';
    const quint32 length = htonl(quint32(body.size() + 4));
    const QByteArray startup = QByteArray(reinterpret_cast<const char *>(&length), 4) + body;
    [[maybe_unused]] const auto sent = ::send(fd, startup.constData(), size_t(startup.size()), MSG_NOSIGNAL);
    return fd;
}

std::atomic<qint64> loginsTried = 0;
std::atomic<qint64> loginsRefused = 0;

void BM_ViewsAndLoginsWhileStrangersHoldTheServersLoginSlots(benchmark::State &state)
{
    Setup &ready = setup();
    // From here on the server asks library users for their passwords, as scripts/cloud-server's
    // does, and gives a login that does not answer 5 s; the gateway keeps the connections it has.
    static const bool passwords = [&] {
        auto admin = ready.server ? ready.server->admin(ready.database) : nullptr;
        const QString hba = ready.server ? ready.server->folder() + QStringLiteral("/data/pg_hba.conf") : QString();
        return admin && admin->script("ALTER ROLE alice PASSWORD 'alice-password'")
            && admin->exec("COPY (SELECT 'local all ' || current_user || ' trust' UNION ALL SELECT 'local all all scram-sha-256')"
                           " TO '" + hba.toUtf8() + "'")
            && admin->script("ALTER SYSTEM SET authentication_timeout = '5s'") && admin->script("SELECT pg_reload_conf()");
    }();
    if (!passwords) {
        state.SkipWithError("the server cannot be made to ask for passwords");
        return;
    }
    QString socket;
    for (const QString &name : QDir(ready.server->folder() + QStringLiteral("/socket")).entryList(QDir::System | QDir::Hidden))
        socket = name.startsWith(QLatin1String(".s.PGSQL.")) && !name.endsWith(QLatin1String(".lock")) ? ready.server->folder() + QStringLiteral("/socket/") + name : socket;
    loginsTried = 0;
    loginsRefused = 0;
    viewsPerSecond(state, 2, [socket](int role, const std::atomic<bool> &stop, std::atomic<qint64> &attacks) {
        if (role == 1) {
            // A library user logging in ten times a second.
            while (!stop) {
                ++loginsTried;
                const auto opened = PostgresConnection::open(setup().server->connectionText(setup().database, QStringLiteral("alice")), "alice-password");
                loginsRefused += opened ? 0 : 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return;
        }
        // More unanswered logins than the server has connections, each begun again once ended.
        std::vector<int> sockets(260, -1);
        while (!stop) {
            for (int &fd : sockets) {
                if (fd >= 0) {
                    pollfd ended { fd, POLLRDHUP, 0 };
                    if (::poll(&ended, 1, 0) == 0)
                        continue;
                    ::close(fd);
                }
                fd = unansweredLogin(socket, "alice", setup().database.toUtf8());
                ++attacks;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int fd : sockets) {
            if (fd >= 0)
                ::close(fd);
        }
    }, std::chrono::seconds(6));
    state.counters["logins_tried"] = double(loginsTried);
    state.counters["logins_refused"] = double(loginsRefused);
}
BENCHMARK(BM_ViewsAndLoginsWhileStrangersHoldTheServersLoginSlots)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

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
