// Photos for the publishing tests: JPEG files drawn in the test, each with its own colour, and
// the wait for a publish completion on the main thread.
#pragma once

#include "publishing/PublishService.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <optional>

namespace fq::test {

inline QString writeTestPhoto(const QString &folder, const QString &name, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 3, size.height() / 3), Qt::white);
    painter.end();
    const QString path = QDir(folder).filePath(name);
    image.save(path, "JPEG", 90);
    return path;
}

// Starts work that reports once on the main thread, and waits for the report.
template <class Result, class Start> std::optional<Result> awaitCompletion(Start start)
{
    std::optional<Result> result;
    start([&result](const Result &outcome) { result = outcome; });
    pumpMainQueueUntil([&result] { return result.has_value(); }, std::chrono::seconds(60));
    return result;
}

// Publishes and waits for the completion.
inline Expected<PublishedGalleryEntry, PublishError> publishAndWait(PublishService &service, const QString &title,
    const QStringList &urls, PublishSizeOption size = PublishSizeOption::web,
    PublishService::PhotoProgress progress = {}, PublishDestination destination = PublishDestination::publicWeb,
    PublishLinkAccess access = PublishLinkAccess::anyoneWithLink)
{
    std::optional<Expected<PublishedGalleryEntry, PublishError>> result;
    service.publish(title, urls, destination, size, access, std::move(progress),
        [&result](const auto &outcome) { result = outcome; });
    pumpMainQueueUntil([&result] { return result.has_value(); });
    if (!result)
        return makeUnexpected(PublishError::underlying(QStringLiteral("no completion")));
    return *result;
}

inline Expected<void, PublishError> unpublishAndWait(PublishService &service, const PublishedGalleryEntry &entry)
{
    std::optional<Expected<void, PublishError>> result;
    service.unpublish(entry, [&result](const auto &outcome) { result = outcome; });
    pumpMainQueueUntil([&result] { return result.has_value(); });
    if (!result)
        return makeUnexpected(PublishError::underlying(QStringLiteral("no completion")));
    return *result;
}

} // namespace fq::test
