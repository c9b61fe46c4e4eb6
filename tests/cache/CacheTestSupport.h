// Fixtures of the level cache tests: a temporary folder with a cache of its own, generated images
// and sidecars.
#pragma once

#include "cache/MultiResolutionCache.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/paths/AppPaths.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtGui/QColorSpace>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <exiv2/exiv2.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace fq::test {

// A gradient with a marked top-left corner, so orientation mistakes show.
inline QImage patternImage(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 120, 200));
    gradient.setColorAt(1, QColor(220, 180, 40));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(0, 0, width / 5, height / 5), Qt::red);
    painter.end();
    return image;
}

inline QString sidecarText(const QString &properties)
{
    return QStringLiteral("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                          "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                          " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                          "  <rdf:Description rdf:about=''\n"
                          "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
                          "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
                          "    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'")
        + properties
        + QStringLiteral(">\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>");
}

class CacheFolder
{
public:
    CacheFolder()
        : m_cacheRoot(QDir::cleanPath(AppPaths::caches() + QStringLiteral("/../t-")
              + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("/Fenquill")))
    {
        QDir().mkpath(m_cacheRoot);
        cache = MultiResolutionCache::create(m_cacheRoot);
        // Generated pictures compress well; keep small files in the cache unless a test asks.
        Defaults::shared().setValue(QStringLiteral("TWCacheMinBytes"), 0);
    }
    ~CacheFolder()
    {
        Defaults::shared().remove(QStringLiteral("TWCacheMinBytes"));
        // A flush still scheduled on the main queue must run while the application exists.
        // A log flush is scheduled 0.3 s after the last entry: let it land while the application
        // still exists.
        // A test that leaves jobs unrun keeps its flush scheduled for ever: give up after a while.
        if (!Clock::isManual())
            pumpMainQueueUntil([this] { return !cache->isLogFlushScheduledForTesting(); }, std::chrono::seconds(5));
        cache.reset();
        if (!Clock::isManual())
            pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(350));
        QDir(QDir::cleanPath(m_cacheRoot + QStringLiteral("/.."))).removeRecursively();
    }

    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QString cacheRoot() const { return m_cacheRoot; }

    QString writeJpeg(const QString &name, const QImage &image, int quality = 90) const
    {
        const QString file = path(name);
        image.save(file, "JPEG", quality);
        return file;
    }
    QString writeBytes(const QString &name, const QByteArray &bytes) const
    {
        const QString file = path(name);
        QFile out(file);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(bytes);
        return file;
    }
    QString writeText(const QString &name, const QString &text) const
    {
        return writeBytes(name, text.toUtf8());
    }
    QString writeSidecar(const QString &imageName, const QString &properties) const
    {
        QString stem = imageName.left(imageName.lastIndexOf(QLatin1Char('.')));
        return writeText(stem + QStringLiteral(".xmp"), sidecarText(properties));
    }
    static void setExifOrientation(const QString &file, int code)
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(code);
        image->writeMetadata();
    }

    std::shared_ptr<MultiResolutionCache> cache;

private:
    QTemporaryDir m_dir;
    QString m_cacheRoot;
};

// Waits (real time) for a value handed over from a cache worker.
template <class T> class Waiter
{
public:
    void set(T value)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_value = std::move(value);
        }
        m_ready.notify_all();
    }
    std::optional<T> wait(std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, timeout, [this] { return m_value.has_value(); });
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

} // namespace fq::test
