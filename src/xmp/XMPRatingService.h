// Reads and changes an image's star rating and colour label in its sidecar.
#pragma once

#include "platform/Expected.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <variant>

namespace fq {

enum class XMPColorLabel { Red, Yellow, Green, Blue, Purple };

// All labels in their fixed order.
const QList<XMPColorLabel> &allColorLabels();
// The "xmp:Label" text written for the label: "Red", "Yellow", "Green", "Blue", "Purple".
QString rawValue(XMPColorLabel label);
// Exact, case-sensitive match of a raw value.
std::optional<XMPColorLabel> colorLabelFromRawValue(const QString &text);
// The lenient reading of a sidecar's label: trimmed, any case, "violet" counts as purple.
std::optional<XMPColorLabel> colorLabelFromXMPLabel(const std::optional<QString> &text);

enum class XMPRatingError { InvalidRating, FailedToWrite };

// Why a rating change failed: a rating outside 0...5, or the writer's error (a read-only share
// included).
using XMPRatingFailure = std::variant<XMPRatingError, XMPWriteError>;

// Synchronous on the calling thread; any thread. Changes are serialised per sidecar, so two
// changes of one image at the same moment both reach the file.
class XMPRatingService
{
public:
    XMPRatingService();
    virtual ~XMPRatingService();

    static XMPRatingService &shared();

    // The stored "xmp:Rating", 0 without one.
    virtual qint64 rating(const QString &imagePath);
    // Stores 0...5 even when equal to the stored value; posts "XMPRatingChanged".
    virtual Expected<void, XMPRatingFailure> setRating(qint64 rating, const QString &imagePath);
    virtual QHash<QString, qint64> ratings(const QStringList &imagePaths);
    // The stored "xmp:Label" trimmed; none when absent or blank.
    virtual std::optional<QString> colorLabel(const QString &imagePath);
    // Stores the trimmed label, or removes it for none or blank text; posts "XMPLabelChanged".
    virtual XMPWriteResult setColorLabel(
        const std::optional<QString> &label, const QString &imagePath);

    XMPSidecarManager &xmpManager() { return m_xmpManager; }

private:
    XMPSidecarManager m_xmpManager;
};

} // namespace fq
