// The search field's pipeline; see GridSearchField.h.
#include "search/GridSearchField.h"

#include "platform/dispatch/DispatchQueue.h"
#include "search/SearchEngine.h"
#include "search/SearchModelInterpretation.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include <mutex>

namespace fq {

namespace {

// Runs each text of the field as a search on a background queue and brings the answer back to the
// main queue, where it is shown only if no newer number has been taken from the counter guarded
// here. The language model's reading may follow under the same number and then replaces the
// grammar's answer. The counter serves the whole process, so a change in one field also makes
// another field's searches stale.
std::mutex generationMutex;
qint64 generationCounter = 0;

QString trField(const char *source)
{
    return QCoreApplication::translate("SearchField", source);
}

} // namespace

qint64 nextSearchGeneration()
{
    // The count and the read share one lock, so two callers cannot get the same number.
    std::lock_guard lock(generationMutex);
    return ++generationCounter;
}

qint64 currentSearchGeneration()
{
    std::lock_guard lock(generationMutex);
    return generationCounter;
}

GridSearchField::GridSearchField(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{
}

// If "dog" takes number 5 and "dogs" number 6, the answer to "dog" finds 6 as the current number
// and is dropped, whichever search ends first.
void GridSearchField::searchTextChanged(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Taken for an empty text too: every search still in flight becomes stale.
    const qint64 generation = nextSearchGeneration();
    if (trimmed.isEmpty()) {
        if (m_hooks.clearSearch)
            m_hooks.clearSearch();
        Q_EMIT searchApplied();
        return;
    }
    // The field may be destroyed while the search runs, so the pointer is tested back on the main
    // queue, and the hook is copied so that the background block need not touch the field.
    QPointer<GridSearchField> self(this);
    const auto run = m_hooks.run;
    DispatchQueue::global(QoS::UserInitiated).async([self, run, trimmed, generation] {
        std::optional<SearchResultSet> result = run ? run(trimmed) : std::nullopt;
        DispatchQueue::main().async([self, trimmed, generation, result = std::move(result)] {
            if (self)
                self->applySearchResult(generation, trimmed, result);
        });
    });
}

void GridSearchField::cancelPendingSearches()
{
    // Taking a number without starting a search is enough to make those in flight stale; the grid
    // is left as it is.
    nextSearchGeneration();
}

void GridSearchField::applySearchResult(
    qint64 generation, const QString &text, const std::optional<SearchResultSet> &result)
{
    if (currentSearchGeneration() != generation) {
        BufferedLogger::shared().log(QStringLiteral("🔎 search: «") + loggable(text)
            + QStringLiteral("» scartata, nel frattempo è stato scritto altro"));
        return;
    }
    // No result means that the text holds no search, or that no run hook is set; the grid then
    // leaves the search.
    if (!result) {
        if (m_hooks.clearSearch)
            m_hooks.clearSearch();
    } else if (m_hooks.presentSearch) {
        m_hooks.presentSearch(*result);
    }
    Q_EMIT searchApplied();
    // Asked last, so the grammar's answer is already on the grid while the model reads.
    if (result && m_hooks.runWithModel && shouldAskModel(text, result->query, modelAvailability()))
        runModelSearch(generation, text, *result);
}

void GridSearchField::runModelSearch(qint64 generation, const QString &text, const SearchResultSet &grammar)
{
    QPointer<GridSearchField> self(this);
    const auto runWithModel = m_hooks.runWithModel;
    DispatchQueue::global(QoS::UserInitiated).async([self, runWithModel, generation, text, grammar] {
        const std::optional<SearchResultSet> model = runWithModel(text, grammar.query);
        if (!model)
            return;
        const QString quoted = QStringLiteral("🔮 Search AI: «") + loggable(text);
        // A reading that finds nothing does not wipe out rows the grammar found. When both are
        // empty, the model's answer still goes on to be shown.
        if (model->images.isEmpty() && !grammar.images.isEmpty()) {
            BufferedLogger::shared().log(
                quoted + QStringLiteral("» → 0 righe, resta la grammatica (%1)").arg(grammar.images.size()));
            return;
        }
        DispatchQueue::main().async([self, generation, quoted, model] {
            if (!self)
                return;
            // The number is compared again, as the text may have changed while the model was
            // reading.
            if (currentSearchGeneration() != generation) {
                BufferedLogger::shared().log(quoted + QStringLiteral("» letta ma non consegnata, la barra è cambiata"));
                return;
            }
            BufferedLogger::shared().log(
                quoted + QStringLiteral("» → %1 righe, sostituisce la grammatica").arg(model->images.size()));
            if (self->m_hooks.presentSearch)
                self->m_hooks.presentSearch(*model);
            Q_EMIT self->searchApplied();
        });
    });
}

bool GridSearchField::shouldAskModel(const QString &text, const SearchQuery &query, ModelSearchAvailability availability)
{
    if (!isModelInterpretationEnabled() || availability != ModelSearchAvailability::available)
        return false;
    // A query made up only of recognised filters has no free words left for the model to
    // interpret.
    if (query.terms.isEmpty() && query.fileNameTerms.isEmpty())
        return false;
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // "3 stars" has two words and stops here; "dogs on beach" has three and passes.
    if (text.split(whitespace, Qt::SkipEmptyParts).size() < 3)
        return false;
    return text.size() <= 400;
}

void GridSearchField::focusChanged(bool focused)
{
    if (m_focused != focused) {
        m_focused = focused;
        Q_EMIT focusedChanged(focused);
    }
    // The signal above is sent only on a change, but the steps below run on each call with focus.
    if (!focused)
        return;
    // The instructions are read into the model before the first long text arrives, outside any
    // search's time limit.
    if (m_hooks.prewarmModel && isModelInterpretationEnabled()
        && modelAvailability() == ModelSearchAvailability::available)
        DispatchQueue::global(QoS::Utility).async(m_hooks.prewarmModel);
    if (m_hooks.refreshTagNames)
        m_hooks.refreshTagNames();
}

ModelSearchAvailability GridSearchField::modelAvailability() const
{
    return m_hooks.modelAvailability ? m_hooks.modelAvailability() : modelSearchAvailability();
}

QString GridSearchField::helpText() const
{
    // The text follows the search the grid shows, not what is being typed; without one, or without
    // an explanation, the general hint is given.
    const std::optional<SearchResultSet> shown = m_hooks.searchResults ? m_hooks.searchResults() : std::nullopt;
    if (!shown || shown->query.explanation.isEmpty())
        return trField("Search (Ctrl+F). Try: with text, people, 3 stars, red, october 2019, portrait, raw, iso 3200, "
                  "f/1.4, 50mm, or part of a file name.");
    const QString prefix = shown->query.interpretedByModel ? trField("Search (Ctrl+F) — the language model understood: ")
                                                           : trField("Search (Ctrl+F) — understood: ");
    return prefix + shown->query.explanation.join(QStringLiteral(" · "));
}

} // namespace fq
