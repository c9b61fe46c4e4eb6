// The tag-name translations; see SearchTagLocalizer.h.
#include "search/SearchTagLocalizer.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "search/SearchIndex.h"
#include "search/SearchIndexer.h"
#include "search/SearchLanguages.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSet>

#include <algorithm>
#include <chrono>

namespace fq {

namespace {

// Caps how many labels translateMissingLabels looks at for one language in one run; of those, only
// the ones without a stored name go to the backend.
constexpr int kLabelsToTranslate = 300;

// Until the program sets its dictionaries.
class NoTranslationBackend : public TagTranslationBackend
{
public:
    // Answering false here makes translateMissingLabels return before it calls translate, so no
    // label is marked as unknown while this backend is in place.
    bool isInstalled(const QString &, const QString &) const override { return false; }
    std::optional<QList<std::pair<QString, QString>>> translate(const QStringList &, const QString &, QString *error) override
    {
        if (error)
            *error = QStringLiteral("no dictionaries set up");
        return std::nullopt;
    }
};

// The senses of one stored translation, trimmed, without blanks.
QStringList sensesOf(const QString &text)
{
    // Order is kept and repeats are dropped after trimming: "canal| emisora |canal" gives "canal"
    // and "emisora".
    QStringList senses;
    for (const QString &sense : text.split(QChar(SearchTagLocalizer::kSenseSeparator), Qt::SkipEmptyParts)) {
        const QString trimmed = sense.trimmed();
        if (!trimmed.isEmpty() && !senses.contains(trimmed))
            senses.append(trimmed);
    }
    return senses;
}

// Appends the senses of a translation that differ from the label and are not there yet.
void addSenses(QStringList &texts, const QString &label, const QString &translation)
{
    // A label stored with its own text as translation, the mark for "not in the dictionaries",
    // adds nothing here. For the label "dog", "Dog|cane" adds only "cane".
    for (const QString &sense : sensesOf(translation)) {
        if (sense.toLower() != label.toLower() && !texts.contains(sense))
            texts.append(sense);
    }
}

} // namespace

QStringList SearchTagLocalizer::translationTargets()
{
    // Italian is always a search language here, as it is always read and stemmed.
    QStringList targets = readingLanguages();
    // English is the source language, so it is never a target of its own.
    targets.removeAll(QStringLiteral("en"));
    return targets;
}

SearchTagLocalizer &SearchTagLocalizer::shared()
{
    // Allocated once and never deleted, so work still on its queue at exit does not meet a
    // destroyed object.
    static SearchTagLocalizer *localizer = new SearchTagLocalizer(nullptr, nullptr);
    return *localizer;
}

SearchTagLocalizer::SearchTagLocalizer(SearchIndex *index, SearchIndexer *indexer)
    : m_index(index)
    , m_indexer(indexer)
    , m_backend(std::make_unique<NoTranslationBackend>())
    , m_runs(DispatchQueue::serial(QStringLiteral("com.fenquill.search-tag-translation"), QoS::Utility))
{ }

void SearchTagLocalizer::setBackend(std::unique_ptr<TagTranslationBackend> backend)
{
    // A run that already copied the old backend's shared pointer keeps it alive and finishes that
    // language with it; the next language picks up the new one.
    const std::lock_guard guard(lock);
    m_backend = std::move(backend);
}

SearchIndex &SearchTagLocalizer::index() const
{
    // The shared index is looked up at each use, not in the constructor, so building a localizer
    // does not touch it.
    return m_index ? *m_index : SearchIndex::shared();
}

QString SearchTagLocalizer::folded(const QString &text)
{
    // Decomposition splits an accented letter into its base and a combining mark, which the loop
    // then drops: "Estación" becomes "estacion". Stored senses and typed words must both pass
    // through here, or the keys would not meet.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            result.append(c);
    }
    return result.toCaseFolded().trimmed();
}

void SearchTagLocalizer::invalidate()
{
    // Only the flag changes; the old maps stay in place until the next ensureLoaded replaces them.
    const std::lock_guard guard(lock);
    loaded = false;
}

void SearchTagLocalizer::ensureLoaded()
{
    {
        // The mutex is not recursive and is taken twice in this method, so callers must not hold
        // it. It is released in between to keep the database reads from blocking other threads;
        // two threads may therefore both load, and the later one replaces the maps whole.
        const std::lock_guard guard(lock);
        if (loaded)
            return;
    }
    const QStringList targets = translationTargets();
    QHash<QString, QHash<QString, QString>> names;
    for (const QString &target : targets)
        names.insert(target, index().tagNames(target));
    const std::lock_guard guard(lock);
    m_names = names;
    m_languages = targets;
    m_reverse.clear();
    for (const QString &language : targets) {
        const QHash<QString, QString> &map = m_names[language];
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            for (const QString &sense : sensesOf(it.value())) {
                const QString key = folded(sense);
                // Skips a sense that folds to the label itself, as the marks for untranslated
                // labels do: a typed English label needs no way back.
                if (key.isEmpty() || key == it.key())
                    continue;
                // The first label to claim a key keeps it, so a language earlier in the targets
                // wins over a later one.
                if (!m_reverse.contains(key))
                    m_reverse.insert(key, it.key());
                // Single words of a longer sense lead to its label too. "camera da letto" also
                // registers "camera" and "letto", while "da" is under four characters and is left
                // out. With fewer than two words left, nothing is added beyond the whole sense.
                QStringList pieces = key.split(u' ');
                pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const QString &p) { return p.size() < 4; }),
                    pieces.end());
                if (pieces.size() >= 2) {
                    for (const QString &piece : pieces) {
                        if (!m_reverse.contains(piece))
                            m_reverse.insert(piece, it.key());
                    }
                }
            }
        }
    }
    m_reverseKeys = m_reverse.keys();
    // expandQuery takes the first key with a given prefix, so sorting makes that choice
    // independent of the hash's order.
    std::sort(m_reverseKeys.begin(), m_reverseKeys.end());
    loaded = true;
}

void SearchTagLocalizer::expandQuery(SearchQuery &query)
{
    if (translationTargets().isEmpty() || query.terms.isEmpty())
        return;
    ensureLoaded();
    QHash<QString, QString> reverse;
    QStringList keys;
    {
        // Qt's containers share their data until one side changes, so these copies are cheap and
        // the matching below runs without the lock.
        const std::lock_guard guard(lock);
        reverse = m_reverse;
        keys = m_reverseKeys;
    }
    if (keys.isEmpty())
        return;
    QStringList added;
    for (const QString &term : std::as_const(query.terms)) {
        const QString t = folded(term);
        // One or two characters would match the start of too many keys.
        if (t.size() < 3)
            continue;
        QString match = reverse.value(t);
        if (match.isEmpty()) {
            // Without an exact match, the first key in sorted order that starts with the term
            // decides: with "montagna" and "monte" stored, "mont" takes the label of "montagna".
            const auto key = std::find_if(keys.cbegin(), keys.cend(), [&](const QString &k) { return k.startsWith(t); });
            if (key == keys.cend())
                continue;
            match = reverse.value(*key);
        }
        // Two typed words may lead to one label, or the label may have been typed as well; it is
        // added only once.
        if (query.terms.contains(match) || added.contains(match))
            continue;
        added.append(match);
    }
    if (added.isEmpty())
        return;
    query.terms.append(added);
    query.explanation.append(
        QCoreApplication::translate("SearchTagLocalizer", "index words: %1").arg(added.join(QStringLiteral(", "))));
}

QStringList SearchTagLocalizer::translations(const QString &label)
{
    // Must come before the guard, since ensureLoaded takes the same lock.
    ensureLoaded();
    const std::lock_guard guard(lock);
    QStringList result;
    for (const QString &language : std::as_const(m_languages)) {
        const auto names = m_names.constFind(language);
        if (names == m_names.cend())
            continue;
        if (const auto text = names->constFind(label); text != names->cend())
            addSenses(result, label, *text);
    }
    return result;
}

QHash<QString, QStringList> SearchTagLocalizer::translationsByLabel(const QStringList &labels)
{
    QHash<QString, QStringList> result;
    if (labels.isEmpty())
        return result;
    // Each label takes the lock separately through translations; a label without any translation
    // is left out of the result.
    for (const QString &label : labels) {
        const QStringList texts = translations(label);
        if (!texts.isEmpty())
            result.insert(label, texts);
    }
    return result;
}

QHash<QString, QStringList> SearchTagLocalizer::allTranslations()
{
    ensureLoaded();
    const std::lock_guard guard(lock);
    QHash<QString, QStringList> result;
    for (const QString &language : std::as_const(m_languages)) {
        const QHash<QString, QString> &names = m_names[language];
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            // The entry is shared by all languages, so their senses gather in one list without
            // repeats. Indexing creates it even when nothing is added, hence the removal of empty
            // ones below.
            QStringList &texts = result[it.key()];
            addSenses(texts, it.key(), it.value());
            if (texts.isEmpty())
                result.remove(it.key());
        }
    }
    return result;
}

void SearchTagLocalizer::refresh(bool force)
{
    using namespace std::chrono_literals;
    const QStringList targets = translationTargets();
    const Clock::TimePoint now = Clock::now();
    {
        // One critical section decides and claims the run, so two callers cannot both start one.
        const std::lock_guard guard(lock);
        // This holds for forced calls too: `force` lifts only the waiting time, never the limit of
        // one run at a time.
        if (refreshing)
            return;
        const bool same = targets == lastTargets;
        // Time counts from the start of the last run, not its end. An unforced call 120 s later
        // with the same languages returns here, but one with changed languages goes on.
        if (!force && same && lastRefreshStart && now - *lastRefreshStart < 300s)
            return;
        refreshing = true;
        lastRefreshStart = now;
        lastTargets = targets;
        // The loaded maps cover the former languages only. The flag is set directly because
        // invalidate would lock the mutex already held here.
        if (!same)
            loaded = false;
    }
    // The run gets its own copy of the targets, so it works on the same list that was recorded in
    // lastTargets.
    m_runs.async([this, targets] { runRefresh(targets); });
}

void SearchTagLocalizer::waitForRefreshForTesting()
{
    // The queue is serial, so this empty block gets its turn only after a run queued before it has
    // ended.
    m_runs.sync([] { });
}

void SearchTagLocalizer::runRefresh(const QStringList &targets)
{
    int total = 0;
    for (const QString &target : targets)
        total += translateMissingLabels(target);
    {
        // Cleared only after the last language, so refresh turns callers away during the whole
        // translation.
        const std::lock_guard guard(lock);
        refreshing = false;
    }
    // A changed set of search languages calls for new searchable text even when no label was newly
    // translated.
    const bool same = Defaults::shared().stringList(QStringLiteral("TWSearchLanguagesIndexed")) == currentSearchLanguages();
    if (total > 0 || !same) {
        invalidate();
        SearchIndexer &indexer = m_indexer ? *m_indexer : SearchIndexer::shared();
        indexer.scheduleVisionTextRegeneration(
            same ? QStringLiteral("%1 traduzioni nuove").arg(total) : QStringLiteral("lingue della ricerca cambiate"));
    }
}

int SearchTagLocalizer::translateMissingLabels(const QString &target)
{
    // Asking for a language pack may take its time: lookups must not wait for it on the lock.
    std::shared_ptr<TagTranslationBackend> backend;
    {
        const std::lock_guard guard(lock);
        backend = m_backend;
    }
    // Labels the last dictionaries did not hold are asked again of new ones.
    if (index().adoptTagNamesSource(target, backend->source(target)))
        invalidate();
    // Reloads the names if the source change above invalidated them, so that `known` below
    // reflects the database.
    ensureLoaded();
    const QStringList labels = index().topVisionLabels(kLabelsToTranslate);
    if (labels.isEmpty())
        return 0;
    QStringList missing;
    {
        const std::lock_guard guard(lock);
        // A language without loaded names gives an empty map here, which makes every label count
        // as missing.
        const QHash<QString, QString> known = m_names.value(target);
        for (const QString &label : labels) {
            if (!known.contains(label))
                missing.append(label);
        }
    }
    if (missing.isEmpty())
        return 0;
    QElapsedTimer timer;
    timer.start();
    // Returning before anything is saved leaves these labels missing, so a later run tries them
    // again; a failed translate below does the same.
    if (!backend->isInstalled(QStringLiteral("en"), target)) {
        logOnce(QStringLiteral("no installed “en → %1” language pack: those labels stay in English").arg(target));
        return 0;
    }
    QString error;
    const std::optional<QList<std::pair<QString, QString>>> responses = backend->translate(missing, target, &error);
    if (!responses) {
        BufferedLogger::shared().log(QStringLiteral("⚠️ SearchTagLocalizer: traduzione en→%1 fallita — %2").arg(target, error));
        return 0;
    }
    QList<std::pair<QString, QString>> pairs;
    QSet<QString> answered;
    for (const auto &[label, text] : *responses) {
        // An answer that is blank after trimming counts as none, and its label gets the mark for
        // untranslated ones below.
        const QString cleaned = text.trimmed().toLower();
        if (!label.isEmpty() && !cleaned.isEmpty()) {
            pairs.append({ label, cleaned });
            answered.insert(label);
        }
    }
    // Counted before the marks are added, because only real translations should make runRefresh
    // renew the searchable text. With 40 labels missing and one answer each for 33, 40 pairs are
    // saved and 33 is returned.
    const qsizetype translated = pairs.size();
    // A label the dictionaries do not hold is known all the same: its own text marks it, and the
    // next run does not ask for it again.
    for (const QString &label : std::as_const(missing)) {
        if (!answered.contains(label))
            pairs.append({ label, label });
    }
    index().saveTagNames(pairs, target);
    // Needed even when nothing was translated: the marks just saved must be loaded, or the next
    // run would find the same labels missing.
    invalidate();
    if (translated == 0)
        return 0;
    BufferedLogger::shared().log(QStringLiteral("🌍 SearchTagLocalizer: %1 etichette tradotte en→%2 in %3 ms")
                                     .arg(translated)
                                     .arg(target)
                                     .arg(timer.elapsed()));
    return int(translated);
}

void SearchTagLocalizer::logOnce(const QString &message)
{
    // The method is static and cannot use the instance's lock, so it has its own. The set lasts
    // for the process, and as the text names the target, each language is reported once.
    static std::mutex logged;
    static QSet<QString> &messages = *new QSet<QString>;
    {
        const std::lock_guard guard(logged);
        if (messages.contains(message))
            return;
        messages.insert(message);
    }
    BufferedLogger::shared().log(QStringLiteral("🌍 SearchTagLocalizer: ") + message);
}

} // namespace fq
