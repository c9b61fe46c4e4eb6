// The file drop target; see DropTarget.h.
#include "sidebar/DropTarget.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>

namespace fq {

namespace {

std::optional<QString> pathOfUrl(const QUrl &url)
{
    if (!url.isValid())
        return std::nullopt;
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path;
}

bool hasAnyItem(const QMimeData &data)
{
    return !data.formats().isEmpty();
}

} // namespace

bool isInternalDrag(const QMimeData &data)
{
    return data.hasFormat(QLatin1String(internalDragFormat));
}

bool canAcceptFileDrag(const QMimeData &data, bool acceptInternalDrags)
{
    if (!acceptInternalDrags && isInternalDrag(data))
        return false;
    return data.hasUrls() || data.hasText();
}

std::optional<QString> fileURLFromDroppedText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Only the first line: a text of several paths names its first item.
    const QString first = trimmed.section(QLatin1Char('\n'), 0, 0).trimmed();
    // Tested before any URL parsing so that the path is kept literally: "/a#1.png" stays whole,
    // whereas QUrl would take "#1.png" for a fragment and leave "/a".
    if (first.startsWith(QLatin1Char('/')))
        return first;
    return pathOfUrl(QUrl(first));
}

DropDecision decideFileDrop(const QMimeData &data, bool acceptInternalDrags)
{
    if (!hasAnyItem(data))
        return {};
    if (!acceptInternalDrags && isInternalDrag(data)) {
        qInfo("❌ Drop: Ignoring internal drag from the grid (acceptInternalDrags=false)");
        return {};
    }
    DropDecision decision;
    decision.accepted = true;
    // URLs take precedence over text: once the data says it has URLs, the text is not looked at,
    // even when the first URL yields no path.
    if (data.hasUrls()) {
        const QList<QUrl> urls = data.urls();
        if (!urls.isEmpty())
            decision.fileURL = pathOfUrl(urls.first());
    } else if (data.hasText()) {
        decision.fileURL = fileURLFromDroppedText(data.text());
    }
    // The drop stays accepted without a file, so a caller has to test fileURL as well as accepted.
    if (!decision.fileURL)
        qInfo("❌ Failed to extract URL from item");
    return decision;
}

} // namespace fq
