// Sidecar edit dates; see SidecarEditDate.h.
#include "sync/SidecarEditDate.h"

#include <QtCore/QFileInfo>

namespace fq {

// The date written inside the text wins over the file's own time.
std::optional<QDateTime> sidecarEditDate(const TWXMPDocument &document, const QString &sidecarPath)
{
    if (const auto written = document.attributeValue(QStringLiteral("xmp:ModifyDate"))) {
        // A value that does not parse counts as no date, and the file's time answers.
        if (const auto date = TWXMPDocument::parseDate(*written))
            return date;
    }
    const QFileInfo file(sidecarPath);
    if (!file.exists())
        return std::nullopt;
    return file.lastModified().toUTC();
}

} // namespace fq
