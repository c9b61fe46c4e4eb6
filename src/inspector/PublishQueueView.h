// The inspector's "Publish" tab: the web galleries published from this computer, newest first,
// with their state and a button that opens each gallery's link.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <memory>

class QVBoxLayout;

namespace fq {

struct PublishedGalleryRow {
    QString title;
    int photoCount = 0;
    QDateTime createdAt;
    QString state; // as the publishing service words it ("published", "uploading 40%", …)
    QUrl link;
};

// The galleries the tab lists. The default lists none: the program connects the publishing
// service when it has one. Main thread; `changed` when the list changes.
class PublishedGallerySource : public QObject
{
    Q_OBJECT
public:
    ~PublishedGallerySource() override = default;
    virtual QList<PublishedGalleryRow> galleries() const { return {}; }

Q_SIGNALS:
    void changed();
};

// Main thread.
class PublishQueueView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int maxGalleries = 6;

    explicit PublishQueueView(std::shared_ptr<PublishedGallerySource> source, QWidget *parent = nullptr);

    // Links that come from synced records open only over https, or http to this computer.
    static bool isSafeGalleryLink(const QUrl &url);
    // "12 photos · 14:05".
    static QString detailsText(const PublishedGalleryRow &row);

    void refresh();

private:
    std::shared_ptr<PublishedGallerySource> m_source;
    QVBoxLayout *m_rows = nullptr;
};

} // namespace fq
