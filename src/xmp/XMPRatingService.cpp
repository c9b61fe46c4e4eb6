/*
 * Reads and changes the star rating and colour label held in an image's XMP, and maps label texts
 * to a fixed set of colours. Both setters take the same path: write guard, sidecar lock, reading
 * the current metadata, changing one field of its basic record, undo hook, then the write. A
 * successful write is followed by a log entry and a notification. Metadata comes from the
 * service's sidecar manager, whose cached readings have to be dropped after each change.
 */
#include "xmp/XMPRatingService.h"

#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPOperationsLog.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QFileInfo>

namespace fq {

// Both text lookups below walk this list, so a label missing from it could never be found from its
// text.
const QList<XMPColorLabel> &allColorLabels()
{
    static const QList<XMPColorLabel> labels { XMPColorLabel::Red, XMPColorLabel::Yellow,
        XMPColorLabel::Green, XMPColorLabel::Blue, XMPColorLabel::Purple };
    return labels;
}

QString rawValue(XMPColorLabel label)
{
    switch (label) {
    case XMPColorLabel::Red:
        return QStringLiteral("Red");
    case XMPColorLabel::Yellow:
        return QStringLiteral("Yellow");
    case XMPColorLabel::Green:
        return QStringLiteral("Green");
    case XMPColorLabel::Blue:
        return QStringLiteral("Blue");
    case XMPColorLabel::Purple:
        return QStringLiteral("Purple");
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer; it
    // yields a null string.
    return {};
}

std::optional<XMPColorLabel> colorLabelFromRawValue(const QString &text)
{
    for (XMPColorLabel label : allColorLabels()) {
        if (rawValue(label) == text)
            return label;
    }
    return std::nullopt;
}

std::optional<XMPColorLabel> colorLabelFromXMPLabel(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // " Violet " becomes "violet" and reads as Purple, "RED" reads as Red, and a free text such as
    // "Approved" matches nothing.
    const QString lowered = text->trimmed().toLower();
    if (lowered == QLatin1String("violet"))
        return XMPColorLabel::Purple;
    for (XMPColorLabel label : allColorLabels()) {
        if (rawValue(label).toLower() == lowered)
            return label;
    }
    return std::nullopt;
}

XMPRatingService::XMPRatingService() = default;
XMPRatingService::~XMPRatingService() = default;

XMPRatingService &XMPRatingService::shared()
{
    static XMPRatingService instance;
    return instance;
}

// No XMP, no basic record and no stored rating all read as 0, so callers cannot tell them from a
// stored 0. A stored value outside 0...5 is returned unclamped.
qint64 XMPRatingService::rating(const QString &imagePath)
{
    const std::optional<XMPMetadata> metadata = m_xmpManager.readMetadata(imagePath);
    if (!metadata || !metadata->basic)
        return 0;
    return metadata->basic->rating.value_or(0);
}

Expected<void, XMPRatingFailure> XMPRatingService::setRating(
    qint64 rating, const QString &imagePath)
{
    if (const auto refused = XMPWriteGuard::ensureWritable(imagePath))
        return makeUnexpected(XMPRatingFailure(XMPWriteError::fromGuard(*refused)));
    // From here on, every return drops the image's memo, failures included. It is declared outside
    // the lock's block, so on success the destructor runs after the lock is released. The
    // reference stays valid because the parameter outlives this local.
    struct InvalidateOnExit {
        const QString &imagePath;
        ~InvalidateOnExit() { XMPSidecarManager::invalidateMemo(imagePath); }
    } invalidate { imagePath };
    if (rating < 0 || rating > 5)
        return makeUnexpected(XMPRatingFailure(XMPRatingError::InvalidRating));

    const QString sidecar = XMPWriter::sidecarURL(imagePath);
    {
        // Read and write as one step, so that a concurrent change of this sidecar is not lost.
        const XMPWriter::SidecarLock lock(sidecar, imagePath);
        // Checked before anything is read or written, so a failure here leaves the sidecar's
        // content as it was.
        if (auto moved = lock.movedAway())
            return makeUnexpected(XMPRatingFailure(std::move(*moved)));
        // The whole record is read and written back with only the basic part changed, so that the
        // label and the other groups are carried over. An image without XMP starts from an empty
        // record.
        XMPMetadata metadata = m_xmpManager.readMetadata(imagePath).value_or(XMPMetadata());
        BasicXMPMetadata basic = metadata.basic.value_or(BasicXMPMetadata());
        basic.rating = rating;
        basic.modifyDate = Clock::wallNow();
        basic.metadataDate = Clock::wallNow();
        metadata.basic = basic;
        // Must come before the write, while the sidecar still holds its old content.
        SidecarUndoHook::willModify(imagePath);
        if (auto written = XMPWriter::writeSidecar(metadata, imagePath); !written)
            return makeUnexpected(XMPRatingFailure(std::move(written).error()));
        // Done while the lock is still held, so the next change made through this service reads
        // the file just written.
        m_xmpManager.invalidateCache(sidecar);
    }

    // 1 gives "Rating: 1 star"; 0 and 3 give "Rating: 0 stars" and "Rating: 3 stars".
    XMPOperationsLog::log(QStringLiteral("SET_RATING"), path::lastComponent(imagePath),
        QStringLiteral("Rating: %1 star%2")
            .arg(rating)
            .arg(rating == 1 ? QString() : QStringLiteral("s")));
    NotificationCenter::defaultCenter().post(notification::XMPRatingChanged, nullptr,
        { { userInfoKey::imageURL, imagePath }, { userInfoKey::rating, rating } });
    return {};
}

QHash<QString, qint64> XMPRatingService::ratings(const QStringList &imagePaths)
{
    QHash<QString, qint64> result;
    // A path listed twice is read once, and the result holds one entry for it.
    for (const QString &imagePath : imagePaths) {
        if (!result.contains(imagePath))
            result.insert(imagePath, rating(imagePath));
    }
    return result;
}

// Gives the stored text with its case kept, not limited to the five known colours;
// colorLabelFromXMPLabel does that mapping.
std::optional<QString> XMPRatingService::colorLabel(const QString &imagePath)
{
    const std::optional<XMPMetadata> metadata = m_xmpManager.readMetadata(imagePath);
    if (!metadata || !metadata->basic || !metadata->basic->label)
        return std::nullopt;
    QString label = metadata->basic->label->trimmed();
    if (label.isEmpty())
        return std::nullopt;
    return label;
}

XMPWriteResult XMPRatingService::setColorLabel(
    const std::optional<QString> &label, const QString &imagePath)
{
    if (const auto refused = XMPWriteGuard::ensureWritable(imagePath))
        return makeUnexpected(XMPWriteError::fromGuard(*refused));
    std::optional<QString> newLabel;
    if (label && !label->trimmed().isEmpty())
        newLabel = label->trimmed();

    const QString sidecar = XMPWriter::sidecarURL(imagePath);
    {
        const XMPWriter::SidecarLock lock(sidecar, imagePath);
        if (auto moved = lock.movedAway())
            return makeUnexpected(std::move(*moved));
        // Compared inside the lock, so that the old label cannot be outdated by another change of
        // this sidecar. The early returns below report success without a write, log entry or
        // notification.
        const std::optional<QString> oldLabel = colorLabel(imagePath);
        if (!oldLabel && !newLabel)
            return {};
        // Stored "Red" and requested " Red " are equal after trimming, while "red" differs in case
        // and is written.
        if (oldLabel && newLabel && *oldLabel == *newLabel)
            return {};
        // A label that only the embedded packet holds is not in a sidecar we would write.
        if (oldLabel && !newLabel && !QFileInfo::exists(sidecar))
            return {};

        XMPMetadata metadata = m_xmpManager.readMetadata(imagePath).value_or(XMPMetadata());
        BasicXMPMetadata basic = metadata.basic.value_or(BasicXMPMetadata());
        // None clears the field, which is how a label is removed.
        basic.label = newLabel;
        basic.modifyDate = Clock::wallNow();
        basic.metadataDate = Clock::wallNow();
        metadata.basic = basic;
        SidecarUndoHook::willModify(imagePath);
        if (auto written = XMPWriter::writeSidecar(metadata, imagePath); !written) {
            XMPSidecarManager::invalidateMemo(imagePath);
            return written;
        }
        m_xmpManager.invalidateCache(sidecar);
    }

    XMPOperationsLog::log(QStringLiteral("SET_LABEL"), path::lastComponent(imagePath),
        QStringLiteral("Label: ") + newLabel.value_or(QStringLiteral("none")));
    // A removed label is posted as an empty string, whereas the log line above says "none".
    NotificationCenter::defaultCenter().post(notification::XMPLabelChanged, nullptr,
        { { userInfoKey::imageURL, imagePath },
            { userInfoKey::label, newLabel.value_or(QString()) } });
    XMPSidecarManager::invalidateMemo(imagePath);
    return {};
}

} // namespace fq
