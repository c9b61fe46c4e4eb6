// What the library sync benchmarks share: a folder of small JPEG photos with their sidecars made
// on the spot, the sync store's rows for them, the process's peak memory, and a count of the
// files a piece of work opened and read (header only).
#pragma once

#include "librarykit/TWSyncStoreLite.h"
#include "platform/defaults/Defaults.h"
#include "sync/LibraryScanner.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fq::bench {

// A develop-settings sidecar of the size a photographer's edits give (about 2 KB).
inline QByteArray photoSidecar(int index)
{
    QString settings;
    for (int line = 0; line < 40; ++line)
        settings += QStringLiteral(" crs:Setting%1=\"%2\"").arg(line).arg((index * 7 + line) % 100);
    return QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
                          " xmp:Rating=\"%1\" xmp:Label=\"Red\" xmp:ModifyDate=\"2025-03-14T09:%2:00Z\"%3/></rdf:RDF></x:xmpmeta>")
        .arg(index % 6)
        .arg(index % 60, 2, 10, QLatin1Char('0'))
        .arg(settings)
        .toUtf8();
}

// One 256-pixel JPEG; every photo is these bytes with its number after the end marker, so that
// each has content of its own (its fingerprint) at the cost of one encode.
inline QByteArray smallJpeg(int longEdge = 256)
{
    QImage image(longEdge, longEdge * 2 / 3, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(1, QColor(220, 180, 60));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

struct PhotoFolder {
    QString path;
    QStringList images;
    qint64 bytes = 0; // images and sidecars
};

// `count` photos "IMG_00001.JPG"… in the folder, each with a sidecar "IMG_00001.xmp" when asked.
inline PhotoFolder makePhotoFolder(const QString &path, int count, bool sidecars)
{
    PhotoFolder folder { path, {}, 0 };
    QDir().mkpath(path);
    const QByteArray jpeg = smallJpeg();
    folder.images.reserve(count);
    for (int index = 0; index < count; ++index) {
        const QString stem = QDir(path).filePath(QStringLiteral("IMG_%1").arg(index, 5, 10, QLatin1Char('0')));
        QFile image(stem + QStringLiteral(".JPG"));
        if (!image.open(QIODevice::WriteOnly))
            return folder;
        const QByteArray unique = jpeg + QByteArray::number(index).rightJustified(12, '0');
        image.write(unique);
        folder.bytes += unique.size();
        folder.images.append(image.fileName());
        if (sidecars) {
            QFile sidecar(stem + QStringLiteral(".xmp"));
            if (!sidecar.open(QIODevice::WriteOnly))
                return folder;
            const QByteArray text = photoSidecar(index);
            sidecar.write(text);
            folder.bytes += text.size();
        }
    }
    return folder;
}

// Rows for every photo of the folder with the given pending bits, as an enrolment leaves them.
inline QList<TWSyncStoreLite::AssetRow> photoRows(const PhotoFolder &folder, qint64 pending)
{
    QList<TWSyncStoreLite::AssetRow> rows;
    const QUuid folderID = LibraryScanner::folderID(folder.path);
    for (qsizetype index = 0; index < folder.images.size(); ++index) {
        TWSyncStoreLite::AssetRow row;
        row.assetID = QUuid::createUuid();
        row.folderID = folderID;
        row.rootPath = folder.path;
        row.relativePath = QFileInfo(folder.images[index]).fileName();
        row.byteSize = 4000;
        row.fileModifiedAt = QDateTime::fromSecsSinceEpoch(1700000000 + index, QTimeZone::utc());
        row.fingerprint = QStringLiteral("fp-%1").arg(index);
        row.pendingMask = pending;
        rows.append(row);
    }
    return rows;
}

// A memory figure of this process from /proc/self/status in MiB: "VmHWM" the peak resident
// memory, "VmRSS" what is resident now. resetPeakMemory starts a new peak from what is resident.
inline double statusMiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

inline void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Counts the opens and reads of the files in one folder (not below it) while it lives, split into
// images and sidecars: proof that a piece of work read no content. A thread of its own drains the
// events as they come, so that a long piece of work does not overflow the kernel's queue.
class FolderReadCounter
{
public:
    struct Counts {
        qint64 imageOpens = 0;
        qint64 imageReads = 0;
        qint64 sidecarOpens = 0;
        qint64 sidecarReads = 0;
        bool overflowed = false;
    };

    explicit FolderReadCounter(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS) < 0)
            return;
        m_watching = true;
        m_reader = std::thread([this] { drain(); });
    }
    ~FolderReadCounter()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderReadCounter(const FolderReadCounter &) = delete;
    FolderReadCounter &operator=(const FolderReadCounter &) = delete;

    bool isWatching() const { return m_watching; }

    // Everything counted since the last call, once the events of the work done so far are in.
    Counts take()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(m_lock);
        return std::exchange(m_counts, Counts {});
    }

private:
    void drain()
    {
        alignas(inotify_event) char buffer[65536];
        while (!m_stop) {
            pollfd ready { m_fd, POLLIN, 0 };
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                continue;
            std::lock_guard lock(m_lock);
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                offset += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    m_counts.overflowed = true;
                    continue;
                }
                const bool sidecar = event->len > 0 && QByteArray(event->name).toLower().endsWith(".xmp");
                if (event->mask & IN_OPEN)
                    ++(sidecar ? m_counts.sidecarOpens : m_counts.imageOpens);
                if (event->mask & IN_ACCESS)
                    ++(sidecar ? m_counts.sidecarReads : m_counts.imageReads);
            }
        }
    }

    int m_fd = -1;
    bool m_watching = false;
    std::atomic<bool> m_stop { false };
    std::mutex m_lock;
    Counts m_counts;
    std::thread m_reader;
};

// The program's folders (its log among them) in a folder of the run, set before anything asks.
inline const bool benchFoldersAreTheRunsOwn = [] {
    static QTemporaryDir home;
    for (const char *variable : { "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" })
        qputenv(variable, QFile::encodeName(home.filePath(QString::fromLatin1(variable))));
    return true;
}();

// Fixtures made once per program, dropped by runBenchmarks before the process's own statics go:
// their stores and queues must not outlive the dispatch machinery they run on.
inline std::vector<std::shared_ptr<void>> &keptFixtures()
{
    static std::vector<std::shared_ptr<void>> kept;
    return kept;
}

template <class Fixture, class... Arguments> Fixture &keepFixture(Arguments &&...arguments)
{
    auto fixture = std::make_shared<Fixture>(std::forward<Arguments>(arguments)...);
    keptFixtures().push_back(fixture);
    return *fixture;
}

inline int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    keptFixtures().clear();
    return 0;
}

// Points the defaults at a file of the run's own, with proxies off as the benchmarks take them.
inline void useBenchDefaults(const QString &folder, bool uploadsProxies = false)
{
    Defaults::setStoreForTesting(QDir(folder).filePath(QStringLiteral("defaults.ini")));
    Defaults::shared().setValue(QStringLiteral("TWUploadsProxies"), uploadsProxies);
    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), true);
}

} // namespace fq::bench
