// The parsed search; see SearchQuery.h.
#include "browser/SearchQuery.h"

namespace fq {

QString rawValue(SearchKind kind)
{
    switch (kind) {
    case SearchKind::Raw: return QStringLiteral("raw");
    case SearchKind::Jpeg: return QStringLiteral("jpeg");
    case SearchKind::Png: return QStringLiteral("png");
    case SearchKind::Tiff: return QStringLiteral("tiff");
    case SearchKind::Heic: return QStringLiteral("heic");
    case SearchKind::Psd: return QStringLiteral("psd");
    case SearchKind::Document: return QStringLiteral("document");
    case SearchKind::Other: break;
    }
    return QStringLiteral("other");
}

std::optional<QString> SearchQuery::ftsMatchExpression() const
{
    QStringList parts;
    for (const QStringList *words : { &terms, &fileNameTerms }) {
        for (QString word : *words) {
            word = word.remove(u'"').trimmed();
            if (!word.isEmpty())
                parts.append(u'"' + word + QStringLiteral("\"*"));
        }
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" AND "));
}

QString SearchQuery::summary() const
{
    QStringList parts;
    if (!terms.isEmpty())
        parts.append(QStringLiteral("terms=[%1]").arg(terms.join(u',')));
    if (!fileNameTerms.isEmpty())
        parts.append(QStringLiteral("name=[%1]").arg(fileNameTerms.join(u',')));
    if (dateRange)
        parts.append(QStringLiteral("date=%1..%2")
                .arg(dateRange->first.toString(Qt::ISODate), dateRange->second.toString(Qt::ISODate)));
    if (hourRange)
        parts.append(QStringLiteral("hours=%1-%2").arg(hourRange->from).arg(hourRange->to));
    if (cameraOrLens)
        parts.append(QStringLiteral("camera=%1").arg(*cameraOrLens));
    if (minRating)
        parts.append(QStringLiteral("rating>=%1").arg(*minRating));
    if (colorLabel)
        parts.append(QStringLiteral("label=%1").arg(rawValue(*colorLabel)));
    if (orientation)
        parts.append(QStringLiteral("orientation=%1").arg(int(*orientation)));
    if (!kinds.isEmpty()) {
        QStringList names;
        for (const SearchKind kind : kinds)
            names.append(rawValue(kind));
        parts.append(QStringLiteral("kinds=[%1]").arg(names.join(u',')));
    }
    if (!extensions.isEmpty())
        parts.append(QStringLiteral("ext=[%1]").arg(extensions.join(u',')));
    if (isoRange)
        parts.append(QStringLiteral("iso=%1-%2").arg(isoRange->first).arg(isoRange->second));
    if (aperture)
        parts.append(QStringLiteral("f=%1").arg(*aperture));
    if (focalMM)
        parts.append(QStringLiteral("focal=%1mm").arg(*focalMM));
    if (hasText)
        parts.append(QStringLiteral("text"));
    if (hasFaces)
        parts.append(QStringLiteral("faces"));
    return parts.isEmpty() ? QStringLiteral("(all)") : parts.join(u' ');
}

} // namespace fq
