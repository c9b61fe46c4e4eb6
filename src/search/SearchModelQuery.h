// A language model's reading of a search text: the structure it is asked to fill, the instructions
// it is given, the checks every field of its answer passes, and the model behind one interface.
// No language model exists on this computer: the default model answers "unavailable" and the
// grammar reads every search alone.
#pragma once

#include "browser/SearchQuery.h"
#include "search/SearchDates.h"
#include "search/SearchModelInterpretation.h"

#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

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
};

// A language model as the search asks it.
class LanguageModel
{
public:
    struct GenerationError {
        QString name; // "refusal", "guardrail", …
    };
    struct OtherError {
        QString description;
    };
    using Answer = std::variant<ModelSearchQuery, GenerationError, OtherError>;

    virtual ~LanguageModel() = default;
    virtual ModelSearchAvailability availability() const = 0;
    // Blocks until the model answers.
    virtual Answer respond(const QString &prompt, const QString &instructions) = 0;
    virtual void prewarm(const QString &) { }

    // The program's model: none here, so always deviceNotEligible.
    static std::shared_ptr<LanguageModel> unavailable();
};

// Asks the model on a background queue and waits at most `limit`; nothing when it ran out first
// (the late answer is dropped when it comes).
std::optional<LanguageModel::Answer> respondWithin(
    const std::shared_ptr<LanguageModel> &model, const QString &prompt, const QString &instructions,
    std::chrono::milliseconds limit);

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

// The whole reading: asks, checks and logs one line per outcome; nothing when the model cannot or
// did not help.
struct ModelReading {
    std::shared_ptr<LanguageModel> model;
    std::function<QString()> instructions;
    std::function<QStringList()> equipment;
    std::chrono::milliseconds limit { 3000 };
};
std::optional<SearchQuery> interpretWithModel(const QString &text, const ModelReading &reading);

} // namespace fq
