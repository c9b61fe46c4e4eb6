// A language model's reading of a search text; see SearchModelQuery.h.
#include "search/SearchModelQuery.h"

#include "search/SearchIndex.h"
#include "search/SearchWords.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>

namespace fq {

// Carries a typed sentence through a language model and back. schema() names the answer's fields;
// jsonSchema() turns them into the shape for the answer, and makeModelInstructions() writes the
// prompt around the library's tags and equipment. fromContent() then accepts an answer only when
// every field is there with the right type, and searchQueryFromModel() checks the values and
// builds the SearchQuery. The field names are repeated in schema(), fromContent() and content(),
// so a new field must be added to all three.
const QList<ModelSearchQuery::Property> &ModelSearchQuery::schema()
{
    static const QList<Property> properties {
        { "terms", "array<string>",
            "Search words in ENGLISH, lowercase, translated to the vocabulary of tags listed in the instructions. Never "
            "include words already expressed by another field (no ratings, colors, years, formats here). Empty when the "
            "phrase is only filters." },
        { "dateFrom", "string",
            "Start of the date range as yyyy-MM-dd, or empty when the phrase says nothing about time." },
        { "dateTo", "string", "End of the date range as yyyy-MM-dd, inclusive, or empty. Must be the same as or later than dateFrom." },
        { "hourFrom", "integer",
            "First hour of the day being asked for, 0 to 23, or -1 when the phrase says nothing about the time of day. "
            "Night wraps: 22 to 4 is legal." },
        { "hourTo", "integer", "Last hour of the day being asked for, 0 to 23, or -1." },
        { "minRating", "integer", "Minimum star rating asked for, 1 to 5, or 0 when the phrase says nothing about ratings." },
        { "colorLabel", "string",
            "Color label, exactly one of: Red, Yellow, Green, Blue, Purple. Empty when the phrase says nothing about labels." },
        { "orientation", "string",
            "One of: portrait, landscape, square. Empty when the phrase says nothing about the shape of the photo." },
        { "kinds", "array<string>",
            "File families asked for, each one of: raw, jpeg, png, tiff, heic, psd, document. Empty when the phrase says "
            "nothing about the format." },
        { "fileExtensions", "array<string>",
            "File extensions asked for by name, lowercase and without the dot, such as nef or cr3. Empty when none is named." },
        { "isoMin", "integer", "Lowest ISO asked for, or 0 when the phrase says nothing about sensitivity." },
        { "isoMax", "integer", "Highest ISO asked for, or 0." },
        { "aperture", "number", "Aperture f-number asked for, such as 1.4, or 0 when none is named." },
        { "focalMM", "number", "Focal length in millimetres asked for, such as 50, or 0 when none is named." },
        { "cameraOrLens", "string",
            "A camera or lens named in the phrase, copied from the equipment list in the instructions. Empty when the "
            "phrase names none, or names one that is not in that list." },
        { "hasText", "boolean", "True only when the phrase asks for photos that have text written inside them." },
        { "hasFaces", "boolean", "True only when the phrase asks for photos with people or faces in them." },
        { "explanation", "array<string>",
            "What was understood, as three to six very short pieces in the language the user wrote in, one per "
            "criterion, such as: dog, beach, June-August 2025." },
    };
    return properties;
}

namespace {

// Copies one field of the answer, refusing a missing key or a wrong type instead of using a
// default. A refused list or number may already have changed `out`, so the caller must discard the
// object when this returns false.
template <class T> bool read(const QVariantMap &content, const char *name, T &out)
{
    const auto it = content.constFind(QString::fromLatin1(name));
    if (it == content.cend())
        return false;
    const QVariant &value = *it;
    if constexpr (std::is_same_v<T, QString>) {
        // The exact type is tested because QVariant would readily turn a number into text.
        if (value.typeId() != QMetaType::QString)
            return false;
        out = value.toString();
    } else if constexpr (std::is_same_v<T, QStringList>) {
        // Parsed JSON holds arrays as QVariantList, while content() stores QStringList; both are
        // accepted.
        if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList)
            return false;
        out.clear();
        for (const QVariant &item : value.toList()) {
            // One item that is not a string refuses the whole list.
            if (item.typeId() != QMetaType::QString)
                return false;
            out.append(item.toString());
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.typeId() != QMetaType::Bool)
            return false;
        out = value.toBool();
    } else if constexpr (std::is_same_v<T, double>) {
        bool ok = false;
        out = value.toDouble(&ok);
        // Whole numbers are welcome here, so 50 is read as 50.0. The text "50" and true would
        // convert as well, and the type tests refuse them.
        return ok && value.typeId() != QMetaType::QString && value.typeId() != QMetaType::Bool;
    } else {
        bool ok = false;
        out = value.toLongLong(&ok);
        // toLongLong() would round 2.7 to 3, so a Double is refused, even one with a whole value.
        return ok && value.typeId() != QMetaType::QString && value.typeId() != QMetaType::Bool
            && value.typeId() != QMetaType::Double;
    }
    return true;
}

} // namespace

std::optional<ModelSearchQuery> ModelSearchQuery::fromContent(const QVariantMap &c)
{
    ModelSearchQuery q;
    // Stops at the first field that fails. Keys outside the schema are not looked at.
    const bool complete = read(c, "terms", q.terms) && read(c, "dateFrom", q.dateFrom) && read(c, "dateTo", q.dateTo)
        && read(c, "hourFrom", q.hourFrom) && read(c, "hourTo", q.hourTo) && read(c, "minRating", q.minRating)
        && read(c, "colorLabel", q.colorLabel) && read(c, "orientation", q.orientation) && read(c, "kinds", q.kinds)
        && read(c, "fileExtensions", q.fileExtensions) && read(c, "isoMin", q.isoMin) && read(c, "isoMax", q.isoMax)
        && read(c, "aperture", q.aperture) && read(c, "focalMM", q.focalMM) && read(c, "cameraOrLens", q.cameraOrLens)
        && read(c, "hasText", q.hasText) && read(c, "hasFaces", q.hasFaces) && read(c, "explanation", q.explanation);
    if (!complete)
        return std::nullopt;
    return q;
}

QByteArray ModelSearchQuery::jsonSchema()
{
    // Written by hand: a QJsonObject would sort the properties, and their order is the answer's.
    const auto quoted = [](const char *text) {
        // The text is wrapped in an array because a JSON document holds an array or an object at
        // its top. isoMin becomes ["isoMin"], and cutting the two brackets leaves the quoted and
        // escaped string.
        const QByteArray array = QJsonDocument(QJsonArray { QString::fromUtf8(text) }).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    QByteArray properties;
    QByteArray required;
    for (const Property &property : schema()) {
        const QByteArray type(property.type);
        // Only array<string> needs translating; the other types in schema() are JSON Schema's own
        // words and go in unchanged.
        const QByteArray shape = type == "array<string>" ? QByteArray(R"("type":"array","items":{"type":"string"})")
                                                         : R"("type":")" + type + '"';
        // Both lists grow together, so one test places the commas of both.
        if (!properties.isEmpty()) {
            properties += ',';
            required += ',';
        }
        properties += quoted(property.name) + ":{" + shape + R"(,"description":)" + quoted(property.description) + '}';
        // Every field is required because fromContent() refuses an answer that lacks one; "nothing
        // asked" is expressed by an empty value, 0 or -1.
        required += quoted(property.name);
    }
    return R"({"type":"object","properties":{)" + properties + R"(},"required":[)" + required
        + R"(],"additionalProperties":false})";
}

QVariantMap ModelSearchQuery::content() const
{
    // The keys are those fromContent() reads. A QVariantMap sorts them, so the order of schema()
    // is not kept here.
    return { { "terms", terms }, { "dateFrom", dateFrom }, { "dateTo", dateTo }, { "hourFrom", hourFrom },
        { "hourTo", hourTo }, { "minRating", minRating }, { "colorLabel", colorLabel }, { "orientation", orientation },
        { "kinds", kinds }, { "fileExtensions", fileExtensions }, { "isoMin", isoMin }, { "isoMax", isoMax },
        { "aperture", aperture }, { "focalMM", focalMM }, { "cameraOrLens", cameraOrLens }, { "hasText", hasText },
        { "hasFaces", hasFaces }, { "explanation", explanation } };
}

ModelLibrary ModelLibrary::of(SearchIndex &index)
{
    ModelLibrary library;
    // Both take the index's queue themselves: never called on it.
    library.tags = index.topVisionLabels(250);
    // Joined as they come; makeModelInstructions() removes blanks and repeats for the prompt.
    library.equipment = index.distinctValues(QStringLiteral("camera_model")) + index.distinctValues(QStringLiteral("lens"));
    return library;
}

QString makeModelInstructions(
    const ModelLibrary &library, const QDate &today, const QString &timeZoneId, const QString &languageName)
{
    // Limited here as well, since a library need not come from ModelLibrary::of().
    QStringList tags = library.tags.mid(0, 250);
    QSet<QString> unique;
    for (const QString &value : library.equipment) {
        if (const QString trimmed = trimmedBlanks(value); !trimmed.isEmpty())
            unique.insert(trimmed);
    }
    QStringList equipment(unique.cbegin(), unique.cend());
    // A QSet has no stable order. Sorting before the cut to 60 keeps the same names, and so the
    // same prompt, from one run to the next.
    std::sort(equipment.begin(), equipment.end()); // code-point order, no locale
    equipment = equipment.mid(0, 60);
    QString text = QStringLiteral(
        "You turn one sentence typed into a photo browser's search field into a structured query, and nothing else. "
        "Answer only with the structure.\n\nTODAY IS ");
    // Written as yyyy-MM-dd, the form the date fields of the answer must have.
    text += today.toString(Qt::ISODate);
    text += QStringLiteral(" and the user's time zone is ") + timeZoneId;
    text += QStringLiteral(". Work out every relative date from that day: \"last summer\", \"yesterday\", \"two years ago\"");
    text += QStringLiteral(
        ". Seasons are northern-hemisphere: spring is March to May, summer June to August, autumn September to "
        "November, winter December to February.\n\nThe user writes in ");
    text += languageName;
    text += QStringLiteral(
        ". Search words must come out in ENGLISH, because the photo tags in this library are English. Translate them, "
        "and prefer a word that appears in the tag list below over a more accurate synonym that does not: a tag that is "
        "not in the library finds nothing.\n\nLeave a field empty (or 0, or -1, as its description says) whenever the "
        "sentence does not mention it. Do not guess, do not fill a field to be helpful: an invented filter takes photos "
        "away from the answer.");
    // An empty list leaves out its heading too, so the prompt never announces tags or equipment
    // that do not follow.
    if (!tags.isEmpty())
        text += QStringLiteral("\n\nTHE TAGS THAT EXIST IN THIS LIBRARY (use these words):\n") + tags.join(QStringLiteral(", "));
    if (!equipment.isEmpty())
        text += QStringLiteral("\n\nTHE CAMERAS AND LENSES IN THIS LIBRARY (copy one of these, or leave empty):\n")
            + equipment.join(QStringLiteral(", "));
    return text;
}

std::optional<QDateTime> parseModelDay(const QString &text, const SearchCalendar &calendar)
{
    const QString day = text.trimmed();
    // Refuses short forms such as "2025-6-1" and dates with a time attached.
    if (day.size() != 10)
        return std::nullopt;
    const QDate date = QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
    // Next year is still accepted: when today is in 2025, years 1826 to 2026 pass.
    if (!date.isValid() || date.year() < 1826 || date.year() > calendar.today().year() + 1)
        return std::nullopt;
    // startOfDay() gives the first moment that exists on that day, which is later than 00:00 where
    // a clock change skips midnight.
    const QDateTime midnight = date.startOfDay(calendar.zone);
    return midnight.isValid() ? std::optional(midnight) : std::nullopt;
}

QString normalizeModelWord(const QString &text)
{
    QString out;
    const QString lower = text.toLower();
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower[i];
        // A character outside the basic plane takes two code units and is judged as one. Taken
        // singly, neither half is a letter, and the character would turn into spaces.
        if (c.isHighSurrogate() && i + 1 < lower.size()) {
            const char32_t code = QChar::surrogateToUcs4(c, lower[i + 1]);
            out += QChar::isLetterOrNumber(code) ? lower.mid(i, 2) : QStringLiteral(" ");
            ++i;
            continue;
        }
        out += c.isLetterOrNumber() ? c : QChar(u' ');
    }
    // Runs of spaces collapse and the ends are trimmed: "Golden-Retriever!" becomes "golden
    // retriever".
    return out.split(u' ', Qt::SkipEmptyParts).join(u' ');
}

std::optional<SearchQuery> searchQueryFromModel(
    const ModelSearchQuery &a, const QString &rawText, const QStringList &equipment, const SearchCalendar &calendar)
{
    // A value that fails its check costs only its own criterion; the rest of the answer is still
    // used.
    SearchQuery q;
    q.rawText = rawText;
    // The limit applies to the terms as received, so blanks and repeats use up places. Repeats are
    // found after normalizing: "Dog" and "dog!" give one term.
    for (const QString &term : a.terms.mid(0, 8)) {
        const QString word = normalizeModelWord(term);
        const qsizetype length = graphemeCount(word);
        if (length >= 2 && length <= 40 && !q.terms.contains(word))
            q.terms.append(word);
    }
    // Without a readable first day there is no range, whatever dateTo says.
    if (const auto from = parseModelDay(a.dateFrom, calendar)) {
        // A last day that is missing, unreadable or before the first falls back to the first,
        // which makes the range a single day.
        const QDateTime to = std::max(*from, parseModelDay(a.dateTo, calendar).value_or(*from));
        // The end is exclusive: June 1 to August 31 ends at the start of September 1. A calendar
        // day is added rather than 24 hours, because days with a clock change are shorter or
        // longer.
        const QDateTime end = to.toTimeZone(calendar.zone).date().addDays(1).startOfDay(calendar.zone);
        if (end.isValid() && *from < end)
            q.dateRange = std::pair { *from, end };
    }
    // Both hours must be valid, so one -1 drops the span. Their order is not checked, since 22 to
    // 4 runs past midnight.
    if (a.hourFrom >= 0 && a.hourFrom <= 23 && a.hourTo >= 0 && a.hourTo <= 23)
        q.hourRange = SearchQuery::HourSpan { int(a.hourFrom), int(a.hourTo) };
    if (a.minRating >= 1 && a.minRating <= 5)
        q.minRating = int(a.minRating);
    const QString label = a.colorLabel.trimmed();
    for (const XMPColorLabel candidate : allColorLabels()) {
        if (!label.isEmpty() && label.compare(rawValue(candidate), Qt::CaseInsensitive) == 0) {
            q.colorLabel = candidate;
            break;
        }
    }
    // Any other word, or none, leaves the orientation unset.
    const QString orientation = trimmedBlanks(a.orientation.toLower());
    if (orientation == QStringLiteral("portrait"))
        q.orientation = SearchOrientation::Portrait;
    else if (orientation == QStringLiteral("landscape"))
        q.orientation = SearchOrientation::Landscape;
    else if (orientation == QStringLiteral("square"))
        q.orientation = SearchOrientation::Square;
    for (const QString &kind : a.kinds.mid(0, 8)) {
        // Unknown families are skipped without affecting the others.
        if (const auto parsed = searchKindFromRawValue(trimmedBlanks(kind.toLower())); parsed && !q.kinds.contains(*parsed))
            q.kinds.append(*parsed);
    }
    for (const QString &extension : a.fileExtensions.mid(0, 8)) {
        // Removes the dot and inner spaces, so ".NEF" becomes "nef".
        const QString joined = normalizeModelWord(extension).remove(u' ');
        const qsizetype length = graphemeCount(joined);
        if (length >= 2 && length <= 5 && !q.extensions.contains(joined))
            q.extensions.append(joined);
    }
    if (a.isoMin > 0 || a.isoMax > 0) {
        // A bound that was not given takes the other's value: 3200 and 0 give 3200 to 3200. Both
        // are capped at 1000000.
        qint64 lower = std::min<qint64>(a.isoMin > 0 ? a.isoMin : a.isoMax, 1000000);
        qint64 upper = std::min<qint64>(a.isoMax > 0 ? a.isoMax : a.isoMin, 1000000);
        // Reversed bounds are not swapped; the upper one is raised to the lower, so 800 and 400
        // give 800 to 800.
        q.isoRange = std::pair { lower, std::max(upper, lower) };
    }
    // The 0 that stands for "none named" lies outside the range and leaves the field unset, as it
    // does for the focal length below.
    if (a.aperture >= 0.7 && a.aperture <= 64)
        q.aperture = a.aperture;
    if (a.focalMM >= 4 && a.focalMM <= 2000)
        q.focalMM = a.focalMM;
    const QString gear = a.cameraOrLens.trimmed().toLower();
    // The gear must be part of a name in the library, so an invented camera cannot empty the
    // results. contains() heeds case and gear is lower-case, so the names passed in have to be
    // lower-case to match. Two characters are the least, because a single letter would fit almost
    // any name.
    if (graphemeCount(gear) >= 2
        && std::any_of(equipment.cbegin(), equipment.cend(), [&](const QString &name) { return name.contains(gear); }))
        q.cameraOrLens = gear;
    q.hasText = a.hasText;
    q.hasFaces = a.hasFaces;
    for (QString piece : a.explanation.mid(0, 6)) {
        // Line breaks become spaces so that each piece stays on one line.
        piece = piece.replace(u'\n', u' ').trimmed();
        if (piece.isEmpty())
            continue;
        // Cuts at 80 visible characters rather than code units, so an emoji or a letter with
        // combining accents is never split. A shorter piece keeps its full length.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, piece);
        int count = 0;
        qsizetype cut = piece.size();
        while (finder.toNextBoundary() > 0) {
            if (++count == 80) {
                cut = finder.position();
                break;
            }
        }
        q.explanation.append(piece.left(cut));
    }
    // A complete answer can still leave nothing once the checks have dropped its values; the
    // caller then gets no query instead of an empty one.
    if (q.isEmpty())
        return std::nullopt;
    return q;
}

} // namespace fq
