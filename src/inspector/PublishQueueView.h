// The inspector's "Publish" tab: the photos of the current or last web publication with each one's
// phase, and the web galleries published from this computer, newest first, each with a button
// that opens its link.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace fq {

struct PublishedGalleryRow {
    QString title;
    int photoCount = 0;
    QDateTime createdAt;
    QString state; // as the publishing service words it ("published", "uploading 40%", …)
    QUrl link;
    QStringList sourcePaths; // the published photos' files, when known
};

// One photo of the current or last web publication.
struct PublishUploadRow {
    enum class Phase { waiting, exporting, uploading, done, failed };
    QString path; // the photo's standardized file path
    Phase phase = Phase::waiting;
    double fraction = 0; // uploading
    QString message; // failed
    bool operator==(const PublishUploadRow &) const = default;
};

// What the tab lists. The default lists nothing: the program connects the publishing service
// when it has one. Main thread; `changed` when either list changes.
class PublishedGallerySource : public QObject
{
    Q_OBJECT
public:
    ~PublishedGallerySource() override = default;
    virtual QList<PublishedGalleryRow> galleries() const { return {}; }
    virtual QList<PublishUploadRow> uploads() const { return {}; }

Q_SIGNALS:
    void changed();
};

// Main thread.
class PublishQueueView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int maxGalleries = 6;
    static constexpr int probedSourcePaths = 8;
    // The smallest cached level of an image; the answer (a null image when none) may come on any thread.
    using ThumbnailLoader = std::function<void(const QString &imagePath, std::function<void(const QImage &)>)>;

    explicit PublishQueueView(std::shared_ptr<PublishedGallerySource> source, QWidget *parent = nullptr,
        ThumbnailLoader thumbnail = {});

    // Links that come from synced records open only over https, or http to this computer.
    static bool isSafeGalleryLink(const QUrl &url);
    // "12 photos · 14:05".
    static QString detailsText(const PublishedGalleryRow &row);
    struct PhaseLabel {
        QString text;
        QColor colour; // invalid: the secondary colour
    };
    // "40%", "exporting…", "queued", "✓", or the failure's message.
    static PhaseLabel phaseLabel(const PublishUploadRow &row);
    // The first of the first eight source paths whose file exists now.
    static std::optional<QString> galleryPhoto(const PublishedGalleryRow &row);

    void refresh();

private:
    QLabel *thumbnailFor(const std::optional<QString> &path, int side, qreal radius, QWidget *parent);

    std::shared_ptr<PublishedGallerySource> m_source;
    ThumbnailLoader m_thumbnail;
    QVBoxLayout *m_uploads = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QHash<QString, QImage> m_thumbs;
    QSet<QString> m_loading;
};

} // namespace fq
