// Translated label names: stored from a translation run, looked up, typed words turned back into
// labels, and runs started one at a time and not more often than the throttle allows.
#include "search/SearchTagLocalizer.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "search/SearchIndex.h"
#include "search/SearchIndexer.h"
#include "search/SearchLanguages.h"
#include "utils/LogCapture.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace fq {
namespace {

// Answers from a table; can hold a run inside its availability check until released.
class TableTranslation : public TagTranslationBackend
{
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable released;
        bool holding = false;
        std::atomic<int> checks { 0 }; // of the targets other than Italian
        std::atomic<int> batches { 0 };
        QStringList lastBatch;
        QString source; // what translates, as source() gives it
    };
    TableTranslation(std::shared_ptr<Shared> shared, bool installed, QHash<QString, QString> table)
        : m_shared(std::move(shared))
        , m_installed(installed)
        , m_table(std::move(table))
    { }
    bool isInstalled(const QString &source, const QString &target) const override
    {
        // Italian, a target of every run, is left out of the count of the languages added.
        if (target != u"it")
            ++m_shared->checks;
        std::unique_lock lock(m_shared->mutex);
        m_shared->released.wait(lock, [this] { return !m_shared->holding; });
        return m_installed && source == u"en";
    }
    std::optional<QList<std::pair<QString, QString>>> translate(
        const QStringList &labels, const QString &, QString *) override
    {
        ++m_shared->batches;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->lastBatch = labels;
        }
        QList<std::pair<QString, QString>> pairs;
        for (const QString &label : labels)
            pairs.append({ label, m_table.value(label) });
        return pairs;
    }
    QString source(const QString &) const override
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->source;
    }

private:
    std::shared_ptr<Shared> m_shared;
    bool m_installed;
    QHash<QString, QString> m_table;
};

class SearchTagLocalizerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { QStringLiteral("it") });
        m_index = std::make_unique<SearchIndex>(m_dir.filePath(QStringLiteral("search.sqlite")));
        m_indexer = std::make_unique<SearchIndexer>(m_index.get());
        m_localizer = std::make_unique<SearchTagLocalizer>(m_index.get(), m_indexer.get());
    }
    void TearDown() override
    {
        m_localizer->waitForRefreshForTesting();
        m_localizer.reset();
        m_indexer.reset();
        m_index.reset();
    }
    // Images tagged with the labels, the first label on the most images.
    void tag(const QStringList &labels)
    {
        QList<SearchFileStub> files;
        QList<std::pair<QString, SearchVisionRecord>> results;
        for (qsizetype i = 0; i < labels.size(); ++i) {
            for (qsizetype n = 0; n < labels.size() - i; ++n) {
                const QString path = QStringLiteral("/p/%1-%2.jpg").arg(i).arg(n);
                files.append({ path, "/p", 1, 1 });
                SearchVisionRecord record;
                record.tags = { { labels[i], 0.9 } };
                results.append({ path, record });
            }
        }
        m_index->upsertFiles(files);
        m_index->writeVisionResults(results, kSearchVisionVersion);
    }
    void useBackend(bool installed, QHash<QString, QString> table = {})
    {
        m_localizer->setBackend(std::make_unique<TableTranslation>(m_backend, installed, std::move(table)));
    }
    SearchQuery expanded(const QStringList &terms)
    {
        SearchQuery query;
        query.terms = terms;
        m_localizer->expandQuery(query);
        return query;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SearchIndex> m_index;
    std::unique_ptr<SearchIndexer> m_indexer;
    std::unique_ptr<SearchTagLocalizer> m_localizer;
    std::shared_ptr<TableTranslation::Shared> m_backend = std::make_shared<TableTranslation::Shared>();
};

TEST_F(SearchTagLocalizerTest, TranslationsAreStoredLowerCasedAndTypedWordsFindTheirLabels)
{
    ASSERT_TRUE(currentSearchLanguages().contains(QStringLiteral("it")));
    tag({ "beach", "dog", "sunset", "car", "mountain", "blank", "table" });
    useBackend(true,
        { { "beach", "  Spiaggia \n" }, { "dog", "Cane" }, { "sunset", "tramonto del sole" }, { "car", "CAR" },
            { "mountain", "monte alto" }, { "table", "tavolo da cucina" } }); // "blank" gets no translation
    m_localizer->refresh(true);
    m_localizer->waitForRefreshForTesting();

    const QHash<QString, QString> stored = m_index->tagNames(QStringLiteral("it"));
    EXPECT_EQ(stored.value("beach"), "spiaggia");
    EXPECT_EQ(stored.value("car"), "car") << "kept, so the label is not sent again";
    EXPECT_EQ(stored.value("blank"), "blank") << "without a translation: known as its own word, not sent again";
    EXPECT_EQ(stored.size(), 7);

    EXPECT_EQ(m_localizer->translations("beach"), QStringList { "spiaggia" });
    EXPECT_TRUE(m_localizer->translations("car").isEmpty()) << "the same word apart from case";
    EXPECT_TRUE(m_localizer->translationsByLabel({}).isEmpty());
    const auto byLabel = m_localizer->translationsByLabel({ "beach", "car", "dog" });
    EXPECT_EQ(byLabel.size(), 2);
    EXPECT_EQ(byLabel.value("dog"), QStringList { "cane" });
    EXPECT_EQ(m_localizer->allTranslations().size(), 5);

    const struct {
        QStringList terms;
        QStringList added;
    } cases[] = {
        { { "spiaggia" }, { "beach" } },
        { { "spi" }, { "beach" } }, // three characters: a prefix of a translated word
        { { "sp" }, {} }, // two are too few
        { { "Càne" }, { "dog" } }, // case and diacritics folded
        { { "cane", "dog" }, {} }, // the label is already a term
        { { "tramonto", "sole" }, { "sunset" } }, // words of 4 or more letters of a phrase; added once
        { { "del" }, {} }, // a short word of a phrase stands for nothing
        { { "alto" }, { "mountain" } },
        { { "car" }, {} }, // only a translation that differs from its label is a key
        { { "zebra" }, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.terms.join(u' ').toStdString());
        const SearchQuery query = expanded(c.terms);
        EXPECT_EQ(query.terms, c.terms + c.added);
        EXPECT_EQ(query.explanation.isEmpty(), c.added.isEmpty());
        if (!c.added.isEmpty())
            EXPECT_EQ(query.explanation.last(), QStringLiteral("index words: ") + c.added.join(QStringLiteral(", ")));
    }

    EXPECT_TRUE(m_localizer->translations("blank").isEmpty());
    EXPECT_TRUE(expanded({ "blank" }).explanation.isEmpty());

    // Every label is known: a forced run sends nothing…
    m_localizer->refresh(true);
    m_localizer->waitForRefreshForTesting();
    EXPECT_EQ(m_backend->batches, 1);
    // …until what translates changes (other dictionaries): the labels known as their own word are
    // sent again.
    {
        const std::lock_guard lock(m_backend->mutex);
        m_backend->source = QStringLiteral("other dictionaries");
    }
    m_localizer->refresh(true);
    m_localizer->waitForRefreshForTesting();
    EXPECT_EQ(m_backend->batches, 2);
    {
        const std::lock_guard lock(m_backend->mutex);
        EXPECT_EQ(m_backend->lastBatch, QStringList({ "car", "blank" }));
    }
    EXPECT_EQ(m_localizer->translations("beach"), QStringList { "spiaggia" }) << "translations stay";
    m_localizer->refresh(true);
    m_localizer->waitForRefreshForTesting();
    EXPECT_EQ(m_backend->batches, 2);
}

TEST_F(SearchTagLocalizerTest, RunsStartOneAtATimeAndUnforcedOnesAtMostEveryFiveMinutes)
{
    tag({ "beach" });
    Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { "de" });
    useBackend(false);
    const test::LogCapture log;
    ManualClock clock;
    const auto runs = [this] {
        m_localizer->waitForRefreshForTesting();
        return m_backend->checks.load();
    };

    // Callers that come together while a run is held start nothing more, forced or not.
    {
        std::lock_guard lock(m_backend->mutex);
        m_backend->holding = true;
    }
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([this, i] { m_localizer->refresh(i % 2 == 0); });
    for (std::thread &caller : callers)
        caller.join();
    {
        std::lock_guard lock(m_backend->mutex);
        m_backend->holding = false;
    }
    m_backend->released.notify_all();
    EXPECT_EQ(runs(), 1);

    m_localizer->refresh(false);
    EXPECT_EQ(runs(), 1) << "the same languages within 300 s";
    clock.advance(std::chrono::seconds(299));
    m_localizer->refresh(false);
    EXPECT_EQ(runs(), 1);
    m_localizer->refresh(true);
    EXPECT_EQ(runs(), 2) << "forced";
    Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { "de", "fr" });
    m_localizer->refresh(false);
    EXPECT_EQ(runs(), 4) << "a language added: at once, both languages";
    clock.advance(std::chrono::seconds(301));
    m_localizer->refresh(false);
    EXPECT_EQ(runs(), 6);

    // The missing language pack is told once per language however many runs meet it.
    EXPECT_EQ(log.text().count(QStringLiteral("no installed “en → de” language pack")), 1);
    EXPECT_EQ(log.text().count(QStringLiteral("no installed “en → fr” language pack")), 1);
    EXPECT_EQ(m_backend->batches, 0);
    EXPECT_TRUE(m_index->tagNames(QStringLiteral("de")).isEmpty());
}

} // namespace
} // namespace fq
