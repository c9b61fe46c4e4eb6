// The path from the search field's text to the grid: the grammar's search off the main thread,
// answers overtaken by newer text dropped, the survivors shown through the browsing model, and the
// field's help text saying how the shown search was understood.
#pragma once

#include "browser/SearchResultSet.h"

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
    };

    explicit GridSearchField(Hooks hooks, QObject *parent = nullptr);

    // The field's debounced change: trims, takes a generation, then clears or searches.
    void searchTextChanged(const QString &text);
    void focusChanged(bool focused);
    bool isFocused() const { return m_focused; }
    QString helpText() const;

    // Whether a model reading may follow the grammar's answer (never here: no model is available).
    static bool shouldAskModel(const QString &text, const SearchQuery &query);

Q_SIGNALS:
    void focusedChanged(bool focused);
    // An answer reached the grid (or the grid left the search).
    void searchApplied();

private:
    void applySearchResult(qint64 generation, const QString &text, const std::optional<SearchResultSet> &result);

    Hooks m_hooks;
    bool m_focused = false;
};

} // namespace fq
