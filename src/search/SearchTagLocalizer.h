// The translated names of the analysis's labels in the search languages: kept in the search
// database's tag_names table, added to the images' searchable words, and used to turn words typed
// in another search language back into the English labels.
#pragma once

#include "browser/SearchQuery.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class SearchIndex;
class SearchIndexer;

// What translates labels from English into one language, with dictionaries already on this
// computer only (DictionaryTranslation.h; src/app sets it). Until one is set every pair answers
// "not installed".
class TagTranslationBackend
{
public:
    virtual ~TagTranslationBackend() = default;
    virtual bool isInstalled(const QString &source, const QString &target) const = 0;
    // (label, translation) pairs, or nothing with the error's text. A translation may hold several
    // senses of the label, separated by SearchTagLocalizer::kSenseSeparator.
    virtual std::optional<QList<std::pair<QString, QString>>> translate(
        const QStringList &labels, const QString &target, QString *error) = 0;
    // What translates into the language now, as it is (for dictionaries: their files with their
    // sizes and times). A label it did not translate is not asked again until this changes.
    virtual QString source(const QString &target) const
    {
        Q_UNUSED(target);
        return {};
    }
};

// Process-wide; every field is guarded by `lock`. Lookups may be called from any thread.
class SearchTagLocalizer
{
public:
    static SearchTagLocalizer &shared();
    // Between the senses of one stored translation ("canal|emisora|estación"): each is a
    // translation of its own to the lookups and to the words typed in a search.
    static constexpr char16_t kSenseSeparator = u'|';
    // A localizer over the given index and indexer (the shared ones when null), for tests.
    SearchTagLocalizer(SearchIndex *index, SearchIndexer *indexer);

    void setBackend(std::unique_ptr<TagTranslationBackend> backend);

    // The languages labels are translated into: the search languages (English and Italian always
    // among them, see readingLanguages) other than English.
    static QStringList translationTargets();

    // Starts a translation run into the translation targets, unless one
    // runs, or unless `force` is false, the languages are those of the last run and it began less
    // than 300 s ago. Returns at once; the run ends on a utility queue.
    void refresh(bool force);
    // The next lookup reloads the translations from the database.
    void invalidate();
    // Waits for a run started by refresh (tests).
    void waitForRefreshForTesting();

    // Adds the English labels of words typed in a search language to the query's terms.
    void expandQuery(SearchQuery &query);
    QStringList translations(const QString &label);
    QHash<QString, QStringList> translationsByLabel(const QStringList &labels);
    QHash<QString, QStringList> allTranslations();

    // Text compared without case and diacritics, trimmed.
    static QString folded(const QString &text);

    std::mutex lock;
    bool loaded = false;
    bool refreshing = false;
    std::optional<Clock::TimePoint> lastRefreshStart;
    QStringList lastTargets;

private:
    SearchIndex &index() const;
    void ensureLoaded();
    void runRefresh(const QStringList &targets);
    int translateMissingLabels(const QString &target);
    static void logOnce(const QString &message);

    SearchIndex *m_index = nullptr;
    SearchIndexer *m_indexer = nullptr;
    // Guarded by lock:
    QHash<QString, QHash<QString, QString>> m_names; // language → label → text
    QStringList m_languages;
    QHash<QString, QString> m_reverse; // folded text → label
    QStringList m_reverseKeys; // sorted
    std::shared_ptr<TagTranslationBackend> m_backend; // called outside the lock
    DispatchQueue m_runs; // the translation runs, one at a time
};

} // namespace fq
