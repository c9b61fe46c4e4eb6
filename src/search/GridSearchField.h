// The path from the search field's text to the grid: the grammar's search off the main thread,
// answers overtaken by newer text dropped, the survivors shown through the browsing model, and the
// field's help text saying how the shown search was understood.
#pragma once

#include "browser/SearchResultSet.h"
#include "search/SearchModelInterpretation.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq {

// Takes the next number of the process-wide count of text changes.
qint64 nextSearchGeneration();
qint64 currentSearchGeneration();

// Main thread.
class GridSearchField : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        // Blocks; run on a background queue. Nothing when the text holds no search.
        std::function<std::optional<SearchResultSet>(const QString &)> run;
        std::function<void(const SearchResultSet &)> presentSearch;
        std::function<void()> clearSearch;
        // The search the grid shows.
        std::function<std::optional<SearchResultSet>()> searchResults;
        // Asks for the translated tag names to be loaded again, not forced.
        std::function<void()> refreshTagNames;
        // The language model's reading of the text (blocks; nothing when it cannot help). Asked only
        // while a model is available, after the grammar's answer is shown.
        std::function<std::optional<SearchResultSet>(const QString &, const SearchQuery &)> runWithModel;
        // The model's availability; modelSearchAvailability() when unset.
        std::function<ModelSearchAvailability()> modelAvailability;
        // Readies the model for the first search (blocks; run on a background queue). Asked when
        // the field takes the focus while the model may read and can.
        std::function<void()> prewarmModel;
    };

    explicit GridSearchField(Hooks hooks, QObject *parent = nullptr);

    // The field's debounced change: trims, takes a generation, then clears or searches.
    void searchTextChanged(const QString &text);
    // Another folder was opened: answers to the searches in flight no longer reach the grid.
    void cancelPendingSearches();
    void focusChanged(bool focused);
    bool isFocused() const { return m_focused; }
    QString helpText() const;

    // Whether a model reading may follow the grammar's answer: the switch is on, the model
    // available, and the text has free words, at least 3 words and at most 400 characters.
    static bool shouldAskModel(const QString &text, const SearchQuery &query, ModelSearchAvailability availability);

Q_SIGNALS:
    void focusedChanged(bool focused);
    // An answer reached the grid (or the grid left the search).
    void searchApplied();

private:
    void applySearchResult(qint64 generation, const QString &text, const std::optional<SearchResultSet> &result);
    void runModelSearch(qint64 generation, const QString &text, const SearchResultSet &grammar);
    ModelSearchAvailability modelAvailability() const;

    Hooks m_hooks;
    bool m_focused = false;
};

} // namespace fq
