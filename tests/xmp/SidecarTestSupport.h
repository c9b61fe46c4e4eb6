// Fixtures for the sidecar tests: a temporary folder with files written as text, bytes or
// generated images, and a recorder of posted notifications.
#pragma once

#include "platform/notifications/NotificationCenter.h"
#include "xmp/XMPMetadata.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>
#include <utime.h>

namespace fq::test {

// Metadata holding a rating and nothing else.
inline XMPMetadata ratingOnly(qint64 rating)
{
    XMPMetadata metadata;
    metadata.basic = BasicXMPMetadata();
    metadata.basic->rating = rating;
    return metadata;
}

class SidecarFolder
{
public:
    SidecarFolder() { EXPECT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.path() + u'/' + name; }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString target = file(name);
        QDir().mkpath(QFileInfo(target).path());
        QFile out(target);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        return target;
    }
    QString writeText(const QString &name, const QString &text) const
    {
        return write(name, text.toUtf8());
    }
    QString touch(const QString &name) const { return write(name, QByteArray("raw")); }

    // A small JPEG of real pixels.
    QString writeJPEG(const QString &name, int width = 24, int height = 16) const
    {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb((x * 37) % 256, (y * 53) % 256, ((x + y) * 11) % 256));
        const QString target = file(name);
        EXPECT_TRUE(image.save(target, "JPEG", 60));
        return target;
    }

    static QByteArray read(const QString &path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    static QString readText(const QString &path) { return QString::fromUtf8(read(path)); }

    // Sets a file's modification time to whole seconds, so that rewrites are seen or hidden on
    // purpose rather than by timer granularity.
    static void setModificationTime(const QString &path, time_t seconds)
    {
        struct utimbuf times {
            seconds, seconds
        };
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }

    // Entries of the folder other than the given names (temporaries left behind show up here).
    QStringList entries() const
    {
        return QDir(path()).entryList(
            QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QTemporaryDir m_dir;
};

// Records the notifications of one name posted while it lives.
class NotificationRecorder
{
public:
    explicit NotificationRecorder(const QString &name)
    {
        m_token = NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const Notification &n) {
                std::lock_guard guard(m_lock);
                m_received.append(n);
            });
    }
    ~NotificationRecorder() { NotificationCenter::defaultCenter().removeObserver(m_token); }

    QList<Notification> received() const
    {
        std::lock_guard guard(m_lock);
        return m_received;
    }

private:
    mutable std::mutex m_lock;
    QList<Notification> m_received;
    NotificationCenter::ObserverToken m_token;
};

// A minimal sidecar as another application writes it: its own properties, quoting and layout.
inline QString foreignSidecar(const QString &properties)
{
    return QStringLiteral("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                          "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                          " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                          "  <rdf:Description rdf:about=''\n"
                          "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
                          "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
                          "    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
                          "    xmlns:other='http://example.com/other/'")
        + properties
        + QStringLiteral(">\n"
                         "  </rdf:Description>\n"
                         " </rdf:RDF>\n"
                         "</x:xmpmeta>\n"
                         "<?xpacket end='w'?>");
}

} // namespace fq::test
