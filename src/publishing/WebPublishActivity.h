// The photos being put on the web: the grid makes their cells blink while they upload, and the
// inspector's Publish tab lists the current batch with each photo's phase. Main thread.
#pragma once

#include "publishing/PublishTypes.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <functional>

namespace fq {

class WebPublishActivity : public QObject
{
    Q_OBJECT
public:
    struct Row {
        QString path; // standardized
        QString url;  // as the caller gave it
        PublishPhase phase;
        bool operator==(const Row &) const = default;
    };

    static WebPublishActivity &shared();

    const QSet<QString> &uploadingPaths() const { return m_uploadingPaths; }
    // The current batch, in the order its photos began; finished rows stay until the next batch.
    const QList<Row> &rows() const { return m_rows; }

    void begin(const QStringList &urls);
    void update(const QString &url, const PublishPhase &phase);
    // The publication of these photos ended, whatever its outcome.
    void finish(const QStringList &urls);

    // The progress a web publication of `urls` hands the service: photo i's phase becomes the
    // phase of urls[i]; a position outside the list is ignored.
    std::function<void(int index, const PublishPhase &phase)> progressFor(const QStringList &urls);

    static QString standardizedPath(const QString &url);

Q_SIGNALS:
    void changed();

private:
    Row *row(const QString &path);

    QSet<QString> m_uploadingPaths;
    QList<Row> m_rows;
};

} // namespace fq
