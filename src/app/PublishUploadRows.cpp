// The web publication's rows; see PublishUploadRows.h.
#include "app/PublishUploadRows.h"

#include "platform/files/FilePath.h"

#include <QtCore/QUrl>

namespace fq {

namespace {

QString uploadRowPath(const QString &url)
{
    const QString file = url.startsWith(QLatin1String("file:")) ? QUrl(url).toLocalFile() : url;
    return path::standardized(file);
}

// The pointer leads into the list, so it must not be kept across an append or a clear.
PublishUploadRow *uploadRowAt(QList<PublishUploadRow> &rows, const QString &path)
{
    for (PublishUploadRow &row : rows)
        if (row.path == path)
            return &row;
    return nullptr;
}

} // namespace

PublishUploadRow::Phase PublishUploadRows::shownPhase(PublishPhase::Kind kind)
{
    switch (kind) {
    case PublishPhase::Kind::waiting:
        return PublishUploadRow::Phase::waiting;
    case PublishPhase::Kind::exporting:
        return PublishUploadRow::Phase::exporting;
    case PublishPhase::Kind::uploading:
        return PublishUploadRow::Phase::uploading;
    case PublishPhase::Kind::done:
        return PublishUploadRow::Phase::done;
    case PublishPhase::Kind::failed:
        return PublishUploadRow::Phase::failed;
    }
    // Reached only by a value outside the enumeration.
    return PublishUploadRow::Phase::waiting;
}

void PublishUploadRows::begin(const QStringList &urls)
{
    // While another publication runs, its rows stay and the new photos are added below them.
    if (running.isEmpty())
        rows.clear();
    for (const QString &url : urls) {
        const QString path = uploadRowPath(url);
        running.insert(path);
        // A photo listed already keeps its row and phase until update() changes them.
        if (!uploadRowAt(rows, path))
            rows.append({ path, PublishUploadRow::Phase::waiting, 0, {} });
    }
}

void PublishUploadRows::update(const QString &url, const PublishPhase &phase)
{
    PublishUploadRow *row = uploadRowAt(rows, uploadRowPath(url));
    // Progress for a photo that isn't listed is dropped.
    if (!row)
        return;
    row->phase = shownPhase(phase.kind);
    row->fraction = phase.fraction;
    row->message = phase.message;
}

void PublishUploadRows::finish(const QStringList &urls, const std::optional<QString> &failure)
{
    for (const QString &url : urls) {
        const QString path = uploadRowPath(url);
        running.remove(path);
        PublishUploadRow *row = uploadRowAt(rows, path);
        // Phases that update() already ended stand. If one photo is done and another uploading
        // when the publication fails, the first stays done and the second fails with the reason.
        if (!row || row->phase == PublishUploadRow::Phase::done || row->phase == PublishUploadRow::Phase::failed)
            continue;
        row->phase = failure ? PublishUploadRow::Phase::failed : PublishUploadRow::Phase::done;
        row->message = failure.value_or(QString());
    }
}

} // namespace fq
