// The parsed search; see SearchQuery.h.
#include "browser/SearchQuery.h"

#include <QtCore/QLocale>

namespace fq {

// Gives a parsed search its text forms: the stored name of each file kind, the full-text match
// expression and a one-line summary. ftsMatchExpression passes the words of terms and
// fileNameTerms through ftsTerm and joins the results, while the other criteria stay out of it.
// summary lists every criterion that isEmpty tests, so a new criterion has to be added to both.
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

// Matching is exact and case-sensitive. A new kind must join this list as well as rawValue, or its
// text will not be read back.
std::optional<SearchKind> searchKindFromRawValue(const QString &text)
{
    for (const SearchKind kind : { SearchKind::Raw, SearchKind::Jpeg, SearchKind::Png, SearchKind::Tiff,
             SearchKind::Heic, SearchKind::Psd, SearchKind::Document, SearchKind::Other }) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

// The optional criteria are tested for presence, not value: a minRating of 0 still makes the query
// non-empty.
bool SearchQuery::isEmpty() const
{
    return terms.isEmpty() && fileNameTerms.isEmpty() && !dateRange && !hourRange && !cameraOrLens && !minRating
        && !colorLabel && !orientation && kinds.isEmpty() && extensions.isEmpty() && !isoRange && !aperture
        && !focalMM && !hasText && !hasFaces;
}

// The quotes make the search engine read operators such as AND or * inside a word as plain text,
// so quotes in the word itself are removed first. "beach" becomes "beach"* and also finds
// "beaches"; "100%" stays closed as "100%". A word of only quotes and spaces gives an empty
// result, which the caller drops.
QString SearchQuery::ftsTerm(QString word)
{
    word = word.remove(u'"').trimmed();
    if (word.isEmpty())
        return {};
    // A word that ends in a sign ("100%", "f/2") ends its last token there: as a prefix "100%"
    // would find "1000".
    const bool open = word.back().isLetterOrNumber() || word.back().isMark();
    return u'"' + word + (open ? QStringLiteral("\"*") : QStringLiteral("\""));
}

// Every word must match: terms beach and 100% with the file name term img give "beach"* AND "100%"
// AND "img"*. The result is nullopt when no usable word remains, which can happen although
// isEmpty() is false, for example when only a rating is set.
std::optional<QString> SearchQuery::ftsMatchExpression() const
{
    QStringList parts;
    for (const QStringList *words : { &terms, &fileNameTerms }) {
        for (const QString &word : *words) {
            if (const QString term = ftsTerm(word); !term.isEmpty())
                parts.append(term);
        }
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" AND "));
}

namespace {

// The shortest text that reads back as the same double, with ".0" for whole numbers.
QString shortestDecimal(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 50 becomes "50.0" and 2.8 stays as it is. The letter tests leave exponents, nan and inf
    // without a suffix.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

QString orientationName(SearchOrientation orientation)
{
    switch (orientation) {
    case SearchOrientation::Portrait: return QStringLiteral("portrait");
    case SearchOrientation::Landscape: return QStringLiteral("landscape");
    case SearchOrientation::Square: break;
    }
    return QStringLiteral("square");
}

} // namespace

QString SearchQuery::summary() const
{
    QStringList parts;
    if (!terms.isEmpty())
        parts.append(QStringLiteral("terms=[%1]").arg(terms.join(u' ')));
    if (!fileNameTerms.isEmpty())
        parts.append(QStringLiteral("names=[%1]").arg(fileNameTerms.join(u' ')));
    // Days are printed in UTC, so a range starting at midnight on 1 May at UTC+2 shows 30 April.
    if (dateRange)
        parts.append(QStringLiteral("date=") + dateRange->first.toUTC().date().toString(Qt::ISODate) + QChar(0x2026)
            + dateRange->second.toUTC().date().toString(Qt::ISODate));
    if (hourRange)
        parts.append(QStringLiteral("hours=%1-%2").arg(hourRange->from).arg(hourRange->to));
    if (minRating)
        parts.append(QStringLiteral("rating>=%1").arg(*minRating));
    if (colorLabel)
        parts.append(QStringLiteral("label=") + rawValue(*colorLabel));
    if (orientation)
        parts.append(QStringLiteral("orientation=") + orientationName(*orientation));
    if (!kinds.isEmpty()) {
        QStringList names;
        for (const SearchKind kind : kinds)
            names.append(rawValue(kind));
        // Sorting keeps the text the same whatever order the kinds are held in.
        names.sort(); // code-point order: no locale
        parts.append(QStringLiteral("kinds=[%1]").arg(names.join(u' ')));
    }
    if (!extensions.isEmpty())
        parts.append(QStringLiteral("ext=[%1]").arg(extensions.join(u' ')));
    if (isoRange)
        parts.append(QStringLiteral("iso=%1-%2").arg(isoRange->first).arg(isoRange->second));
    if (aperture)
        parts.append(QStringLiteral("f/") + shortestDecimal(*aperture));
    if (focalMM)
        parts.append(shortestDecimal(*focalMM) + QStringLiteral("mm"));
    if (cameraOrLens)
        parts.append(QStringLiteral("gear=") + *cameraOrLens);
    if (hasText)
        parts.append(QStringLiteral("hasText"));
    if (hasFaces)
        parts.append(QStringLiteral("hasFaces"));
    // A rating of 3, aperture 2.8 and focal length 50 give "rating>=3 f/2.8 50.0mm"; a query with
    // no criteria gives a single dash.
    return parts.isEmpty() ? QString(QChar(0x2014)) : parts.join(u' ');
}

} // namespace fq
