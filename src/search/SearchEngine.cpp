// Running searches against the index; see SearchEngine.h.
#include "search/SearchEngine.h"

#include "platform/files/FilePath.h"
#include "search/FeaturePrint.h"
#include "search/GridSearchField.h"
#include "search/ModelSessionBox.h"
#include "search/SearchGrammar.h"
#include "search/SearchIndex.h"
#include "search/SearchTagLocalizer.h"
#include "search/SearchWords.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

namespace fq {

QString loggable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

SearchEngine::SearchEngine()
    : m_index(SearchIndex::shared())
    , m_localizer(&SearchTagLocalizer::shared())
    , m_equipment(std::shared_ptr<EquipmentNames>(std::shared_ptr<EquipmentNames>(), &EquipmentNames::shared()))
{
}

// Reads the equipment names from the index given here instead of the shared ones. `localizer` may
// be null; searches then go without expansion.
SearchEngine::SearchEngine(SearchIndex &index, SearchTagLocalizer *localizer)
    : m_index(index)
    , m_localizer(localizer)
    , m_equipment(std::make_shared<EquipmentNames>(EquipmentNames::indexSource(index)))
{
}

// Nothing means the text held no query; a search that ran and matched no image still returns a
// set, an empty one.
std::optional<SearchResultSet> SearchEngine::run(const QString &text) const
{
    SearchGrammarContext context = SearchGrammarContext::current();
    // The callback holds its own reference to the names, so it does not depend on the engine
    // staying alive.
    context.equipmentNames = [equipment = m_equipment] { return equipment->names(); };
    SearchQuery query = parseSearchText(text, context);
    if (m_localizer) {
        m_localizer->expandQuery(query);
        // After the expansion: names it loads serve the next search.
        m_localizer->refresh(false);
    }
    if (query.isEmpty()) {
        BufferedLogger::shared().log(
            QStringLiteral("🔎 search: «") + loggable(text) + QStringLiteral("» → query vuota, nessuna ricerca"));
        return std::nullopt;
    }
    return resultSet(query);
}

std::optional<SearchResultSet> SearchEngine::runWithModel(
    const QString &text, const SearchQuery &grammar, const ModelReading &reading) const
{
    // The box is tested first because the availability is read through it.
    if (!reading.box || !GridSearchField::shouldAskModel(text, grammar, reading.box->model()->availability()))
        return std::nullopt;
    // Copied so that the equipment source can be filled in; one the caller has set is kept.
    ModelReading withEquipment = reading;
    // The model's camera or lens is checked against the same names the grammar knows.
    if (!withEquipment.equipment)
        withEquipment.equipment = [equipment = m_equipment] { return equipment->names(); };
    std::optional<SearchQuery> query = interpretWithModel(text, withEquipment);
    if (!query)
        return std::nullopt;
    if (m_localizer)
        m_localizer->expandQuery(*query);
    // The model may answer with nothing to search for; that counts as no result, not as a search
    // for everything.
    if (query->isEmpty())
        return std::nullopt;
    return resultSet(*query);
}

SearchResultSet SearchEngine::resultSet(const SearchQuery &query) const
{
    // search() takes the index's queue itself.
    const QList<SearchHit> hits = m_index.search(query, resultLimit);
    // One new id for each result set, shared by all its images.
    const QUuid folderID = QUuid::createUuid();
    SearchResultSet set;
    set.query = query;
    set.images.reserve(hits.size());
    // The index keeps the time in seconds with a fraction, so 12.5 becomes 12500 ms. It is taken
    // from the hit, not asked of the file system as imageFile() does.
    for (const SearchHit &hit : hits)
        set.images.append(ImageFile::make(hit.path, folderID,
            QDateTime::fromMSecsSinceEpoch(qint64(hit.mtime * 1000), Qt::UTC), std::nullopt));
    set.total = int(set.images.size());
    set.preservesOrder = false;
    return set;
}

// Tells apart an image without a feature print, one with no neighbour near enough, and a set of
// results.
SearchEngine::SimilarOutcome SearchEngine::findSimilar(const QString &imagePath) const
{
    const QString path = path::standardized(imagePath);
    const std::optional<SearchIndex::IndexedImage> row = m_index.indexedImage(path);
    if (!row || !row->hasFeaturePrint)
        return NotAnalyzed {};
    QList<std::pair<QString, float>> neighbours
        = m_index.similarByFeaturePrint(path, neighbourCount, &featureprint::distance);
    // Nearest first: the unrelated tail begins at the first one past the limit.
    const auto tail = std::find_if(neighbours.cbegin(), neighbours.cend(),
        [](const std::pair<QString, float> &n) { return n.second > similarDistanceLimit; });
    // A distance equal to the limit stays; only a greater one starts the tail. The cut relies on
    // the list being sorted by distance.
    neighbours.erase(tail, neighbours.cend());
    if (neighbours.isEmpty())
        return NothingFound {};
    // This query is not run; it only carries the texts that describe the result.
    SearchQuery query;
    query.rawText = QCoreApplication::translate("SearchQuery", "similar to %1").arg(QFileInfo(path).fileName());
    query.explanation.append(
        QCoreApplication::translate("SearchQuery", "sorted by visual similarity (on-device analysis)"));
    const QUuid folderID = QUuid::createUuid();
    SearchResultSet set;
    set.query = query;
    // The image itself comes first, so five neighbours make a total of six.
    set.images.append(imageFile(path, folderID));
    for (const auto &[neighbour, distance] : neighbours)
        set.images.append(imageFile(neighbour, folderID));
    set.total = int(set.images.size());
    // The order is the nearness found above, so it must survive; resultSet() leaves its images
    // free to be sorted.
    set.preservesOrder = true;
    return set;
}

ImageFile SearchEngine::imageFile(const QString &path, const QUuid &folderID)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    // A file that is gone since it was indexed has no valid time, and the current one stands in
    // for it.
    return ImageFile::make(path, folderID, modified.isValid() ? modified : QDateTime::currentDateTime(), std::nullopt);
}

} // namespace fq
