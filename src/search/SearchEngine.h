// From typed text or one image to the images the grid shows: the grammar's reading run against the
// search index, and find-similar over the stored feature prints. No state of its own.
#pragma once

#include "browser/SearchResultSet.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <memory>
#include <optional>
#include <variant>

namespace fq {

class EquipmentNames;
struct ModelReading;
class SearchIndex;
class SearchTagLocalizer;

// A text value made safe for one log line: CR, LF and other control characters are escaped.
QString loggable(const QString &text);

// Blocks while the index works: call from a background queue, never from the index's own queue.
class SearchEngine
{
public:
    static constexpr int resultLimit = 5000;
    static constexpr int neighbourCount = 200;
    // Feature-print distance beyond which an image no longer looks like the reference (0 is the
    // same picture, 2 the farthest): measured between near-duplicates (a softer, brighter,
    // recropped or smaller copy) and unrelated pictures.
    static constexpr float similarDistanceLimit = 0.8f;

    struct NotAnalyzed {};
    struct NothingFound {};
    using SimilarOutcome = std::variant<SearchResultSet, NotAnalyzed, NothingFound>;

    // The shared index, its camera and lens names, and the shared tag localizer.
    SearchEngine();
    // Over another index (its own name cache); no tag expansion without a localizer.
    SearchEngine(SearchIndex &index, SearchTagLocalizer *localizer);

    // Nothing when the text holds no search; `text` is trimmed by the caller.
    std::optional<SearchResultSet> run(const QString &text) const;
    // The language model's reading run in place of the grammar's, when the model can help.
    std::optional<SearchResultSet> runWithModel(
        const QString &text, const SearchQuery &grammar, const ModelReading &reading) const;
    // The index's hits of a query as images of one new folder id.
    SearchResultSet resultSet(const SearchQuery &query) const;
    // The image first, then its nearest neighbours, nearest first.
    SimilarOutcome findSimilar(const QString &imagePath) const;
    // An image of a path on disk; its modification date read now (now when unreadable).
    static ImageFile imageFile(const QString &path, const QUuid &folderID);

private:
    SearchIndex &m_index;
    SearchTagLocalizer *m_localizer;
    std::shared_ptr<EquipmentNames> m_equipment;
};

} // namespace fq
