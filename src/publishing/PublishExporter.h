// The exporter of one publication: a private work folder "publish-" + UUID in the temporary
// folder, and each photo's renditions written into a folder of its own there.
#pragma once

#include "platform/Expected.h"
#include "publishing/PublishTypes.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <atomic>
#include <functional>
#include <optional>

namespace fq {

class PublishExporter
{
public:
    struct Output {
        QString fileURL;
        QString thumbURL;
        std::optional<QString> thumb256URL;
        std::optional<QString> image1024URL;
        std::optional<QString> image2048URL;
        QString filename;
        int width = 0;
        int height = 0;
        std::optional<QDateTime> captureDate;
        qint64 byteSize = 0;
    };
    // The photo developed with its look at most `longEdge` pixels, orientation applied; a null
    // image when nothing can be made. The default decodes the file itself.
    using Render = std::function<QImage(const QString &path, int longEdge)>;
    // The photo's valid level of the image level cache at that long edge (256, 512, 1024 or
    // 2048), developed and upright; a null image when there is none. Never makes one.
    using CachedLevel = std::function<QImage(const QString &path, int levelEdge)>;

    explicit PublishExporter(Render render = {}, CachedLevel cachedLevel = {});
    ~PublishExporter();
    PublishExporter(const PublishExporter &) = delete;
    PublishExporter &operator=(const PublishExporter &) = delete;

    const QString &workDir() const { return m_workDir; }
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    // Removes the work folder; safe to call twice.
    void cleanUp();

    Expected<Output, QString> exportPhoto(const QString &path, PublishSizeOption size) const;

    // The image scaled so its long edge is `maximum`, smoothly, in sRGB; a null image when it is
    // not larger than that.
    static QImage scaledImage(const QImage &image, int maximum);
    // Exif DateTimeOriginal (else the TIFF DateTime) in the zone of OffsetTimeOriginal, else in the
    // local zone.
    static std::optional<QDateTime> captureDate(const QString &path);
    // "+02:00" → 7200 s; nothing for a text of another form.
    static std::optional<int> offsetSeconds(const QString &offset);
    // Decodes the file, orientation applied, converted to sRGB from its embedded profile.
    static QImage decodeToSRGB(const QString &path, int longEdge);

private:
    QImage level(const QString &path, int edge) const;

    Render m_render;
    CachedLevel m_cachedLevel;
    QString m_workDir;
    std::atomic<bool> m_cancelled { false };
    std::atomic<bool> m_cleanedUp { false };
};

} // namespace fq
