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

// Publishes and waits for the completion.
inline Expected<PublishedGalleryEntry, PublishError> publishAndWait(PublishService &service, const QString &title,
    const QStringList &urls, PublishSizeOption size = PublishSizeOption::web,
    PublishService::PhotoProgress progress = {})
{
    std::optional<Expected<PublishedGalleryEntry, PublishError>> result;
    service.publish(title, urls, PublishDestination::publicWeb, size, PublishLinkAccess::anyoneWithLink, std::move(progress),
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
