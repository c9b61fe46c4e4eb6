// A language model's reading of a search text: the structure it is asked to fill, the instructions
// it is given and the checks every field of its answer passes. The conversation with the model is
// ModelSessionBox's; the model itself is OnDeviceLanguageModel.
#pragma once

#include "browser/SearchQuery.h"
#include "search/SearchDates.h"

#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <optional>

namespace fq {

class SearchIndex;

// The eighteen fields the model fills; empty texts and lists, 0, -1 and false mean "not asked".
struct ModelSearchQuery {
    QStringList terms;
    QString dateFrom, dateTo;
    qint64 hourFrom = -1, hourTo = -1;
    qint64 minRating = 0;
    QString colorLabel;
    QString orientation;
    QStringList kinds;
    QStringList fileExtensions;
    qint64 isoMin = 0, isoMax = 0;
    double aperture = 0;
    double focalMM = 0;
    QString cameraOrLens;
    bool hasText = false;
    bool hasFaces = false;
    QStringList explanation;

    struct Property {
        const char *name;
        const char *type; // "string", "array<string>", "integer", "number", "boolean"
        const char *description;
    };
    // In order; no property carries a guide.
    static const QList<Property> &schema();
    // From generated content: nothing when a property is missing or of another type.
    static std::optional<ModelSearchQuery> fromContent(const QVariantMap &content);
    QVariantMap content() const;
    // The schema as JSON Schema text, properties in order, every one required and no other allowed:
    // shown to the model and turned into the grammar its answer follows.
    static QByteArray jsonSchema();
};

// The library the instructions describe.
struct ModelLibrary {
    QStringList tags; // most frequent first
    QStringList equipment; // camera models and lenses
    // The shared index's, read from outside its queue.
    static ModelLibrary of(SearchIndex &index);
};
QString makeModelInstructions(const ModelLibrary &library, const QDate &today, const QString &timeZoneId,
    const QString &languageName);

// "yyyy-MM-dd", 1826 to next year; local midnight.
std::optional<QDateTime> parseModelDay(const QString &text, const SearchCalendar &calendar);
QString normalizeModelWord(const QString &text);
// The answer checked field by field; nothing when nothing usable is left.
std::optional<SearchQuery> searchQueryFromModel(const ModelSearchQuery &answer, const QString &rawText,
    const QStringList &equipment, const SearchCalendar &calendar);

} // namespace fq
