// Folder drop zones and the drop copy; see FolderDropZones.h.
#include "sidebar/FolderDropZones.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/ui/UiServices.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cmath>

namespace fq {

// Finds the folder cells under the viewport from the grid's layout numbers, and copies a file
// dropped on one of them. For hit testing, the visible index range feeds the zone list, which is
// then searched for the point. For a drop, the checks run on the calling thread, the copy on a
// background queue, and notification, rescan or alert back on the main queue. The two halves share
// no state: a zone's folder path is what links them.
std::pair<qsizetype, qsizetype> visibleDropRange(const DropZoneLayout &layout)
{
    const qsizetype count = layout.items.size();
    // The size test is negated so that NaN is rejected too. The empty range also keeps
    // folderDropZones from dividing by a column count of zero.
    if (layout.columns < 1 || !(layout.thumbnailSize > 0) || count == 0)
        return {0, 0};
    const double pitch = layout.thumbnailSize + layout.spacing;
    // With size 280, spacing 12, offset 600 and height 400 the pitch is 292: the first row is
    // floor(308 / 292) = 1 and the last is ceil(988 / 292) = 4. Three columns then give the range
    // 3 to 15, cut at the item count.
    const double firstRow = std::floor(
        (layout.scrollOffset - layout.spacing - layout.thumbnailSize) / pitch);
    const double lastRow =
        std::ceil((layout.scrollOffset + layout.viewportHeight - layout.spacing) / pitch);
    const auto rowStart = [&](double row) {
        // Clamped while still a double, because converting a value too large for qsizetype is
        // undefined. Rows above the grid count as row 0.
        const double index = std::max(row, 0.0) * layout.columns;
        return index >= double(count) ? count : qsizetype(index);
    };
    const qsizetype start = rowStart(firstRow);
    const qsizetype end = rowStart(lastRow + 1);
    return {start, std::max(start, end)};
}

QList<FolderDropZone> folderDropZones(const DropZoneLayout &layout)
{
    QList<FolderDropZone> zones;
    const auto [start, end] = visibleDropRange(layout);
    const double side = layout.thumbnailSize;
    const double pitch = side + layout.spacing;
    for (qsizetype i = start; i < end; ++i) {
        const DropZoneItem &item = layout.items[i];
        if (!item.isFolder)
            continue;
        const qsizetype row = i / layout.columns;
        const qsizetype column = i % layout.columns;
        const double top = layout.spacing + double(row) * pitch - layout.scrollOffset;
        // The range is wider than the viewport, so each row is checked again. In the example
        // above, row 1 ends at 12 + 292 - 600 + 280 = -16 and is dropped.
        if (top + side < 0 || top > layout.viewportHeight)
            continue;
        const double left = layout.spacing + double(column) * pitch;
        zones.append({i, item.url, QRectF(left, top, side, side)});
    }
    return zones;
}

std::optional<FolderDropZone> folderDropZoneAt(const DropZoneLayout &layout, const QPointF &point)
{
    // Zones are computed afresh for each query, so they follow the scroll offset passed in. A
    // point in the spacing between cells or on a cell that is no folder finds nothing.
    for (const FolderDropZone &zone : folderDropZones(layout)) {
        if (zone.rect.contains(point))
            return zone;
    }
    return std::nullopt;
}

bool isDropCopyableExtension(const QString &fileName)
{
    // Built once and never freed, so no destructor runs on it at program exit.
    static const QStringList &accepted = *new QStringList {QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("png"), QStringLiteral("tiff"), QStringLiteral("tif"),
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("gif"),
        QStringLiteral("bmp"), QStringLiteral("webp")};
    return accepted.contains(path::extension(fileName).toLower());
}

QString dropCopyCandidate(const QString &fileName, int attempt)
{
    if (attempt <= 0)
        return fileName;
    const QString base = path::deletingExtension(fileName);
    const QString extension = path::extension(fileName);
    // For "a.jpg", attempt 0 gives the name itself, 1 gives "a (copy).jpg" and 2 gives "a (copy
    // 2).jpg".
    const QString suffix = attempt == 1 ? QStringLiteral(" (copy)")
                                        : QStringLiteral(" (copy %1)").arg(attempt);
    return extension.isEmpty() ? base + suffix : base + suffix + QLatin1Char('.') + extension;
}

std::optional<DropCopyOutcome> checkDropCopy(const QString &source, const QString &folder)
{
    const QFileInfo info(source);
    // Tested before the folder comparison, so an unsupported file that already lies in the folder
    // is Ignored, not SameFolder.
    if (!info.exists() || info.isDir() || !isDropCopyableExtension(source))
        return DropCopyOutcome{DropCopyOutcome::Kind::Ignored, {}, {}};
    if (path::deletingLastComponent(source) == folder) {
        qInfo("Source and destination folders are the same, skipping copy");
        return DropCopyOutcome{DropCopyOutcome::Kind::SameFolder, {}, {}};
    }
    return std::nullopt;
}

DropCopyOutcome copyIntoFolder(const QString &source, const QString &folder)
{
    // Opened before any candidate is created, so an unreadable source leaves nothing behind in the
    // folder.
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return {DropCopyOutcome::Kind::Failed, {}, input.errorString()};
    const QString fileName = path::lastComponent(source);
    // Enough attempts for any real folder; a folder that refuses them all reports an error.
    constexpr int maximumAttempts = 10000;
    for (int attempt = 0; attempt < maximumAttempts; ++attempt) {
        const QString destination = path::appending(folder, dropCopyCandidate(fileName, attempt));
        QFile output(destination);
        if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A taken name moves on to the next candidate; any other failure, such as a folder
            // without write permission, ends the copy at once. The link test is needed because
            // exists() follows links and is false for a dangling one.
            if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
                continue;
            return {DropCopyOutcome::Kind::Failed, {}, output.errorString()};
        }
        input.seek(0);
        bool ok = true;
        constexpr qint64 chunk = 1 << 20;
        while (ok && !input.atEnd()) {
            const QByteArray data = input.read(chunk);
            // An empty read before the end counts as a failure, which also stops the loop from
            // spinning. An empty source skips the loop and gives an empty copy.
            ok = !data.isEmpty() && output.write(data) == data.size();
        }
        // QFile buffers writes, so an error such as a full disk may show only at the flush.
        ok = ok && output.flush() && input.error() == QFileDevice::NoError;
        if (!ok) {
            // The text is taken before close(), which can clear the error. The output's error goes
            // first when both files have one.
            const QString error = output.error() != QFileDevice::NoError ? output.errorString()
                                                                         : input.errorString();
            output.close();
            // NewOnly succeeded for this path, so what is removed is the file this attempt
            // created.
            QFile::remove(destination);
            return {DropCopyOutcome::Kind::Failed, {}, error};
        }
        output.close();
        // Set after the data is written, so a read-only source can still be copied. The result is
        // not checked: the outcome stays Copied if this fails.
        QFile::setPermissions(destination, input.permissions());
        return {DropCopyOutcome::Kind::Copied, destination, {}};
    }
    return {DropCopyOutcome::Kind::Failed, {}, QStringLiteral("no free name for the copy")};
}

void copyDroppedFile(const QString &source, const QString &folder, FolderDropActions actions)
{
    // The early outcome reaches finished before this function returns, with no notification and no
    // alert.
    if (const auto early = checkDropCopy(source, folder)) {
        if (actions.finished)
            actions.finished(*early);
        return;
    }
    // Everything is captured by value because the caller has returned by the time the blocks run.
    // Whatever the callbacks refer to must live until then.
    DispatchQueue::global(QoS::UserInitiated).async([source, folder, actions] {
        const DropCopyOutcome outcome = copyIntoFolder(source, folder);
        DispatchQueue::main().async([source, folder, actions, outcome] {
            if (outcome.kind == DropCopyOutcome::Kind::Copied) {
                qInfo("✅ Copied %s to %s", qUtf8Printable(path::lastComponent(source)),
                    qUtf8Printable(path::lastComponent(folder)));
                NotificationCenter::defaultCenter().post(QStringLiteral("FileCopiedToFolder"),
                    nullptr,
                    QVariantMap{{QStringLiteral("folderURL"), folder},
                        {QStringLiteral("fileName"), path::lastComponent(source)}});
                // Asked after the copy, since the grid may have moved to another folder meanwhile;
                // in that case no rescan is made.
                const auto current =
                    actions.currentDirectory ? actions.currentDirectory() : std::nullopt;
                if (current && *current == folder && actions.refreshCurrentDirectory)
                    actions.refreshCurrentDirectory();
            } else {
                qWarning("❌ Failed to copy file: %s", qUtf8Printable(outcome.error));
                AlertRequest alert;
                alert.messageText = QStringLiteral("Copy Failed");
                alert.informativeText = QStringLiteral("Could not copy file: ") + outcome.error;
                UiServices::shared().showAlert(alert, nullptr, {});
            }
            // Called last, so the notification has been posted and any rescan requested by then.
            if (actions.finished)
                actions.finished(outcome);
        });
    });
}

} // namespace fq
