// The web publish activity; see WebPublishActivity.h.
#include "publishing/WebPublishActivity.h"

#include "platform/files/FilePath.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

namespace fq {

// Tracks the photos being uploaded in two shapes: a set of standardized paths that are uploading
// now, and a list of rows that outlives the uploads. begin fills both, update or a progressFor
// callback changes a row's phase, and finish empties the set but leaves the rows. Both are keyed
// by standardizedPath, so a file URL and a plain path to one file meet in the same row.
WebPublishActivity &WebPublishActivity::shared()
{
    static WebPublishActivity *activity = new WebPublishActivity;
    return *activity;
}

QString WebPublishActivity::standardizedPath(const QString &url)
{
    const QUrl parsed(url);
    const QString path = parsed.isLocalFile() ? parsed.toLocalFile() : url;
    return path::standardized(QFileInfo(path).absoluteFilePath());
}

WebPublishActivity::Row *WebPublishActivity::row(const QString &path)
{
    // The pointer leads into m_rows, so it holds only until the list next changes.
    for (Row &one : m_rows) {
        if (one.path == path)
            return &one;
    }
    return nullptr;
}

void WebPublishActivity::begin(const QStringList &urls)
{
    // A batch begins when nothing uploads: the list then shows only the new photos.
    if (m_uploadingPaths.isEmpty())
        m_rows.clear();
    for (const QString &url : urls) {
        const QString path = standardizedPath(url);
        m_uploadingPaths.insert(path);
        if (!row(path))
            m_rows.append(Row { path, url, PublishPhase {} });
    }
    Q_EMIT changed();
}

void WebPublishActivity::update(const QString &url, const PublishPhase &phase)
{
    Row *found = row(standardizedPath(url));
    // Progress that names no row or repeats the phase sends no signal, which spares the views a
    // needless refresh.
    if (!found || found->phase == phase)
        return;
    found->phase = phase;
    Q_EMIT changed();
}

std::function<void(int index, const PublishPhase &phase)> WebPublishActivity::progressFor(const QStringList &urls)
{
    return [this, urls](int index, const PublishPhase &phase) {
        if (index >= 0 && index < urls.size())
            update(urls[index], phase);
    };
}

void WebPublishActivity::finish(const QStringList &urls)
{
    for (const QString &url : urls) {
        const QString path = standardizedPath(url);
        m_uploadingPaths.remove(path);
        Row *found = row(path);
        // A failure stays visible in its row; a phase still under way is closed as done.
        if (found && found->phase.kind != PublishPhase::Kind::done && found->phase.kind != PublishPhase::Kind::failed)
            found->phase = PublishPhase { PublishPhase::Kind::done, 1, {} };
    }
    Q_EMIT changed();
}

} // namespace fq
