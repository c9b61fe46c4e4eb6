// A parsed search: the words to match and the filters, as the search field's grammar builds it and
// the search index runs it.
#pragma once

#include "xmp/XMPRatingService.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

namespace fq {

// The kinds of image file; the index stores their raw values.
enum class SearchKind { Raw, Jpeg, Png, Tiff, Heic, Psd, Document, Other };
// "raw", "jpeg", "png", "tiff", "heic", "psd", "document", "other".
QString rawValue(SearchKind kind);
// Exactly one of the eight raw values, case-sensitive.
std::optional<SearchKind> searchKindFromRawValue(const QString &text);

enum class SearchOrientation { Portrait, Landscape, Square };

struct SearchQuery {
    QString rawText; // what the user typed

    // Hours 0-23; from greater than to wraps past midnight.
    struct HourSpan {
        int from = 0;
        int to = 23;
        bool operator==(const HourSpan &) const = default;
    };

    QStringList terms;
    // The words as typed behind the first terms, in their order, where the grammar stemmed them:
    // a stem finds the typed word's inflections, not every word that begins with it.
    QStringList typedTerms;
    QStringList fileNameTerms;
    std::optional<std::pair<QDateTime, QDateTime>> dateRange; // half-open
    std::optional<HourSpan> hourRange;
    std::optional<QString> cameraOrLens;
    std::optional<int> minRating;
    std::optional<XMPColorLabel> colorLabel;
    std::optional<SearchOrientation> orientation;
    QList<SearchKind> kinds; // a set: no kind twice
    QStringList extensions; // lower case expected
    std::optional<std::pair<qint64, qint64>> isoRange; // closed
    std::optional<double> aperture;
    std::optional<double> focalMM;
    bool hasText = false;
    bool hasFaces = false;
    QStringList explanation; // human-readable lines
    bool interpretedByModel = false; // read by a language model, not the grammar

    // Asks for nothing: no word and no filter (the text, the explanation and who read it don't count).
    bool isEmpty() const;

    // The FTS5 MATCH text: every term then every file-name term, double quotes removed, trimmed,
    // empty ones dropped, each a quoted prefix term (a quoted phrase when it ends in a sign),
    // joined with " AND "; nothing without words.
    std::optional<QString> ftsMatchExpression() const;
    // One word of it: empty for a word of quotes and blanks.
    static QString ftsTerm(QString word);
    // One line naming the words and the filters, for the log and debug text; "—" when there are none.
    QString summary() const;
};

} // namespace fq
