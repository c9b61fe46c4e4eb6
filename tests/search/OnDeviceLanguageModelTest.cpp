// The language model on llama.cpp, with tiny models written by the test: the answer held to the
// schema by the grammar, a session that starts from what the last one read, a missing or damaged
// model file, a model that never stops, and the road from a phrase typed in the field to the grid.
#include "search/OnDeviceLanguageModel.h"

#include "search/GridSearchField.h"
#include "search/ModelFileChecks.h"
#include "search/SearchEngine.h"
#include "search/SearchIndex.h"

#include "ProgramLog.h"
#include "SearchTestDatabase.h"
#include "TinyLlamaModel.h"
#include "support/MainQueuePump.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;
using test::TinyLlamaModel;


// Writes tiny GGUF files into a temporary folder and has OnDeviceLanguageModel load and run them,
// first through sessions and ModelSessionBox, then through SearchEngine and GridSearchField up to
// the photos shown. The text made here is both what the sessions are given and the source of the
// words written into each model file, so the two stay in step. Tests steer the outcome by the file
// they write, damage or replace and by the context size and time limit they pass. The order
// matters: a file must be in its final state before the request meant to read it.
QString instructions()
{
    ModelLibrary library;
    library.tags = { QStringLiteral("dog"), QStringLiteral("beach") };
    // Date, time zone and language are fixed, so each call gives the same text; a box starts a new
    // session when the instructions differ.
    return makeModelInstructions(library, QDate(2025, 6, 15), QStringLiteral("Europe/Rome"), QStringLiteral("English"));
}

// Gives each test its own temporary folder, with the models in a subfolder that does not exist
// until write() makes it. The test without a model relies on that.
class OnDeviceLanguageModelTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString folder() const { return m_dir.filePath(QStringLiteral("models")); }
    // Puts the words of the instructions into the spec, replacing any the caller set, and returns
    // the path. With the default name a second call gives the same path, which the tests use to
    // replace a model in place. It checks with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    QString write(TinyLlamaModel spec, const QString &name = QStringLiteral("tiny.gguf"))
    {
        QDir().mkpath(folder());
        const QString path = folder() + u'/' + name;
        spec.words = TinyLlamaModel::wordsOf(instructions());
        EXPECT_TRUE(spec.write(path));
        return path;
    }
    // One thread, as on a loaded two-core machine.
    std::shared_ptr<OnDeviceLanguageModel> model(int contextSize = 8192) const
    {
        // Each call makes a new object on the same folder, so what one has loaded is not shared
        // through it. The tests pass 1200 to make the context fill up quickly and 32768 to leave
        // room for a long run.
        return std::make_shared<OnDeviceLanguageModel>(folder(), OnDeviceLanguageModel::Options { 1, contextSize });
    }

    // Deletes the folder when the fixture is destroyed, with the model files and, in the derived
    // fixture, the database.
    QTemporaryDir m_dir;
};

TEST_F(OnDeviceLanguageModelTest, TheAnswerFollowsTheSchemaAndTheNextSessionStartsFromTheLast)
{
    EXPECT_NE(OnDeviceLanguageModel::grammar().find("root ::="), std::string::npos);
    write({});
    const auto llama = model();
    ASSERT_EQ(llama->availability(), ModelSearchAvailability::available);
    EXPECT_FALSE(llama->availabilityMessage());
    ModelSessionBox box(llama);
    box.prewarm(instructions());
    const auto answer = box.respond(QStringLiteral("photos of my pet at the seaside"), instructions(), 10min);
    ASSERT_TRUE(answer);
    const auto *query = std::get_if<ModelSearchQuery>(&*answer);
    // The text after << is evaluated when the check fails, and by then the answer is one of the
    // two error types, so std::get picks the one it holds.
    ASSERT_TRUE(query) << (std::holds_alternative<LanguageModel::GenerationError>(*answer)
            ? std::get<LanguageModel::GenerationError>(*answer).name.toStdString()
            : std::get<LanguageModel::OtherError>(*answer).description.toStdString());
    EXPECT_EQ(query->terms, QStringList { "dog" });
    // Fields the tiny model leaves out come back as "not asked for": -1 for the hour, since 0
    // would be a real hour, and empty text or lists for the rest.
    EXPECT_EQ(query->hourFrom, -1);
    EXPECT_EQ(query->colorLabel, QString());
    EXPECT_EQ(query->kinds, QStringList());
    EXPECT_FALSE(query->hasFaces);
    EXPECT_EQ(query->explanation, QStringList());

    // A new session takes over the context the last one read the instructions into; the answer
    // does not depend on it.
    const auto again = box.respond(QStringLiteral("my pet"), instructions(), 10min);
    ASSERT_TRUE(again && std::holds_alternative<ModelSearchQuery>(*again));
    EXPECT_EQ(std::get<ModelSearchQuery>(*again).terms, QStringList { "dog" });
    // With other instructions the context read so far no longer fits the new session as it stands;
    // the answer must still be the same.
    const auto other = box.respond(QStringLiteral("my pet"), QStringLiteral("Other rules."), 10min);
    ASSERT_TRUE(other && std::holds_alternative<ModelSearchQuery>(*other));
    EXPECT_EQ(std::get<ModelSearchQuery>(*other).terms, QStringList { "dog" });
}

TEST_F(OnDeviceLanguageModelTest, WithoutAModelTheFolderIsNamed)
{
    EXPECT_EQ(model()->availability(), ModelSearchAvailability::modelNotReady);
    QDir().mkpath(folder());
    // A folder with files in it is not enough: a text file does not count as a model.
    QFile notes(folder() + QStringLiteral("/labels.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    EXPECT_EQ(model()->availability(), ModelSearchAvailability::modelNotReady);
    EXPECT_TRUE(model()->availabilityMessage().value_or(QString()).contains(folder())) << "the message names the folder";
    // A session can be made without a model; the failure comes back as an answer. The temporary
    // model and flag live until the end of the full expression, so both outlast the call.
    const auto answer = model()->makeSession(instructions())->respond(QStringLiteral("dogs"), std::atomic_bool(false));
    ASSERT_TRUE(std::holds_alternative<LanguageModel::OtherError>(answer));
}

TEST_F(OnDeviceLanguageModelTest, ADamagedModelIsLoggedOnceAndReadAgainWhenReplaced)
{
    // Each case damages a freshly written model in its own way. The reason is a part of the error
    // text that the request, and later the next start, must give.
    const struct {
        const char *name;
        std::function<void(const QString &)> damage;
        const char *reason; // part of it
    } cases[] = {
        { "truncated", [](const QString &path) { QFile(path).resize(QFile(path).size() * 3 / 5); }, "" },
        { "text", [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("not a model at all\n");
         }, "" },
        // 65,282 blocks: llama.cpp stops the process that reads it.
        { "block count", [](const QString &path) {
             // Opened without Truncate, so the bytes can be read, changed and written back over
             // themselves at the same length.
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             QByteArray bytes = file.readAll();
             // The key stands in the file as plain text, so searching for it finds the count. The
             // byte changed below is the second lowest of the four: 255 × 256 = 65,280, and with
             // the 2 in the lowest byte that makes 65,282.
             const QByteArray key("llama.block_count");
             const qsizetype at = bytes.indexOf(key);
             ASSERT_GT(at, 0);
             // After the key, its type (4 bytes), then the count as 32 bits, little-endian.
             bytes[at + key.size() + 4 + 1] = char(0xff);
             // readAll left the position at the end; without going back the write would append a
             // second copy and leave the damage out of the first.
             file.seek(0);
             file.write(bytes);
         }, "its reader ended the process that opened it (Aborted)" },
    };
    for (const auto &c : cases) {
        // The last case's file has another name and would still be in the folder, so the model
        // could pick that one.
        QDir(folder()).removeRecursively();
        const QString path = write({}, QString::fromLatin1(c.name) + QStringLiteral(".gguf"));
        c.damage(path);
        const auto llama = model();
        const QString line = QStringLiteral("🔮 Search AI: modello «%1.gguf» non caricato — ").arg(c.name);
        // Counted after the model object is made and before its first request, so the one new line
        // must come from the two requests below.
        const qsizetype before = test::timesLogged(line);
        ModelSessionBox box(llama);
        const auto answer = box.respond(QStringLiteral("dogs on the beach"), instructions(), 10min);
        ASSERT_TRUE(answer && std::holds_alternative<LanguageModel::OtherError>(*answer)) << c.name;
        EXPECT_FALSE(std::get<LanguageModel::OtherError>(*answer).description.isEmpty()) << c.name;
        EXPECT_EQ(llama->availability(), ModelSearchAvailability::modelNotReady) << c.name;
        EXPECT_TRUE(llama->availabilityMessage().value_or(QString()).contains(QStringLiteral("could not be loaded")))
            << c.name;
        EXPECT_TRUE(std::get<LanguageModel::OtherError>(*answer).description.contains(QString::fromUtf8(c.reason))) << c.name;
        // Taken after the failed load. Any further opening of the file for a check would raise it,
        // which is what the comparison after the restart looks for.
        const int runs = ModelFileChecks::shared().runs();
        box.respond(QStringLiteral("dogs on the beach"), instructions(), 10min);
        EXPECT_EQ(test::timesLogged(line), before + 1) << c.name << ": the same file is not read again";

        // The next start knows before the field prewarms the model, and never opens the file.
        test::reopenSettingsAsAtNextStart();
        // A new object has none of the failure in memory, so its matching message comes from what
        // was stored in the settings.
        const auto next = model();
        EXPECT_EQ(next->availability(), ModelSearchAvailability::modelNotReady) << c.name;
        EXPECT_EQ(next->failedFileMessage(), llama->failedFileMessage()) << c.name;
        EXPECT_TRUE(next->availabilityMessage().value_or(QString()).contains(QString::fromUtf8(c.reason))) << c.name;
        const auto later = ModelSessionBox(next).respond(QStringLiteral("dogs on the beach"), instructions(), 10min);
        EXPECT_TRUE(later && std::holds_alternative<LanguageModel::OtherError>(*later)) << c.name;
        EXPECT_EQ(ModelFileChecks::shared().runs(), runs) << c.name << ": not opened again";

        // The same name with new contents: the stored failure must belong to the file that failed,
        // not to its path. The model object and box from before the replacement are used on
        // purpose, as a running program would.
        ASSERT_TRUE(QFile::remove(path));
        write({}, QString::fromLatin1(c.name) + QStringLiteral(".gguf"));
        EXPECT_EQ(llama->availability(), ModelSearchAvailability::available) << c.name;
        const auto replaced = box.respond(QStringLiteral("dogs on the beach"), instructions(), 10min);
        EXPECT_TRUE(replaced && std::holds_alternative<ModelSearchQuery>(*replaced)) << c.name;
    }
}

// A session held after an error goes on with the model file that replaced the one it was made with.
TEST_F(OnDeviceLanguageModelTest, AReplacedModelFileIsReadByTheSessionHeldAfterAnError)
{
    // The file allows 32768 tokens but the model is opened with 1200, so the endless answer soon
    // fills the context. That is a GenerationError, after which the box keeps its session.
    TinyLlamaModel endless;
    endless.behaviour = TinyLlamaModel::Behaviour::neverStops;
    endless.contextLength = 32768;
    const QString path = write(endless);
    ModelSessionBox box(model(1200));
    const auto full = box.respond(QStringLiteral("dogs on the beach"), instructions(), 10min);
    ASSERT_TRUE(full && std::holds_alternative<LanguageModel::GenerationError>(*full));
    // The rest depends on this: with no session held, the next request would make a new one and
    // show nothing about an old one.
    ASSERT_TRUE(box.holdsSession());

    ASSERT_TRUE(QFile::remove(path));
    write({});
    const auto answer = box.respond(QStringLiteral("dogs on the beach"), instructions(), 10min);
    ASSERT_TRUE(answer && std::holds_alternative<ModelSearchQuery>(*answer)) << "the new model answers";
    EXPECT_EQ(std::get<ModelSearchQuery>(*answer).terms, QStringList { "dog" });
}

// The rows fit the smallest of half the cores, the free cores and four, but at least one. The
// running count includes the asking thread: with 8 cores and 6 running, 8 - 5 = 3 are free, below
// the half of 4, so 3. With 15 running nothing is free, so 1; a single core has a half of 0, so
// also 1.
TEST(OnDeviceLanguageModelThreadsTest, AReadingTakesTheFreeCoresUpToHalfOfThemAndFour)
{
    const struct {
        int cores, running, threads;
    } cases[] = {
        { 8, 1, 4 }, // idle: half the cores
        { 16, 1, 4 }, // four at most
        { 4, 2, 2 },
        { 8, 6, 3 }, // five others running: three cores free
        { 8, 15, 1 }, // more runnable than cores: one thread, which waits for no other
        { 8, 40, 1 },
        { 2, 1, 1 },
        { 1, 1, 1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(OnDeviceLanguageModel::threadsFor(c.cores, c.running), c.threads) << c.cores << " cores, " << c.running << " running";
    // This asks about the real machine and its load at the moment, so the lower bound is all that
    // can be checked.
    EXPECT_GE(OnDeviceLanguageModel::threadsNow(), 1);
}

TEST_F(OnDeviceLanguageModelTest, AModelThatNeverStopsEndsAtItsContextOrItsTimeLimit)
{
    TinyLlamaModel endless;
    endless.behaviour = TinyLlamaModel::Behaviour::neverStops;
    endless.contextLength = 32768;
    write(endless);
    // Asked without a box, so there is no time limit, and the flag stays false: the full context
    // is what ends the answer.
    const auto full = model(1200)->makeSession(instructions())->respond(QStringLiteral("dogs"), std::atomic_bool(false));
    ASSERT_TRUE(std::holds_alternative<LanguageModel::GenerationError>(full));
    EXPECT_EQ(std::get<LanguageModel::GenerationError>(full).name, QStringLiteral("context window"));

    // With room for many seconds of text, the limit ends it: the request is cancelled.
    ModelSessionBox box(model(32768));
    // No answer at all marks the time limit, unlike the error above, and the session is let go
    // where an error would have kept it.
    EXPECT_FALSE(box.respond(QStringLiteral("dogs on the beach"), instructions(), 300ms));
    EXPECT_FALSE(box.holdsSession());
}

// A phrase typed in the field: the grammar's answer is shown, then the model's replaces it when it
// found photos; a model that fails or runs out of time leaves the grammar's, and the index keeps
// every row.
class ModelReadingRoadTest : public OnDeviceLanguageModelTest
{
protected:
    void SetUp() override
    {
        OnDeviceLanguageModelTest::SetUp();
        const QString database = m_dir.filePath(QStringLiteral("search.sqlite"));
        m_index = std::make_unique<SearchIndex>(database, true);
        m_index->upsertFiles({ { "/p/dog.jpg", "/p", 1000, 1 }, { "/p/cat.jpg", "/p", 1000, 1 } });
        // The rows must exist first, as an UPDATE that matches none changes nothing. Now dog.jpg
        // alone has the keyword, so a search for "dog" tells the two photos apart.
        RawDatabase(database).execute("UPDATE images SET keywords_text = 'dog' WHERE name = 'dog.jpg'");
        m_engine = std::make_unique<SearchEngine>(*m_index, nullptr);
    }

    // What the grid showed, one entry per answer: who read it and the photos.
    QStringList type(const std::shared_ptr<OnDeviceLanguageModel> &llama, const QString &text,
        std::chrono::milliseconds limit, const QString &lastLine)
    {
        const auto box = std::make_shared<ModelSessionBox>(llama);
        const ModelReading reading { box, [] { return instructions(); }, {}, limit };
        QStringList shown;
        GridSearchField::Hooks hooks;
        hooks.run = [this](const QString &typed) { return m_engine->run(typed); };
        hooks.presentSearch = [&](const SearchResultSet &set) {
            QStringList names;
            for (const ImageFile &image : set.images)
                names.append(image.name());
            // An answer without photos leaves the bare prefix, so "grammar:" means the grammar was
            // shown and found nothing.
            shown.append((set.query.interpretedByModel ? "model:" : "grammar:") + names.join(u','));
        };
        hooks.modelAvailability = [llama] { return llama->availability(); };
        hooks.runWithModel = [this, reading](const QString &typed, const SearchQuery &grammar) {
            return m_engine->runWithModel(typed, grammar, reading);
        };
        GridSearchField field(hooks);
        // Taken before typing, or a line left by an earlier call would end the wait at once.
        const qsizetype before = test::timesLogged(lastLine);
        field.searchTextChanged(text);
        EXPECT_TRUE(test::pumpMainQueueUntil([&] { return test::timesLogged(lastLine) > before; }, 5min)) << lastLine.toStdString();
        // The condition is never true, so the queue runs for the full 200 ms. An answer that
        // reaches the grid after the log line, wanted or not, still gets into the list.
        test::pumpMainQueueUntil([] { return false; }, 200ms);
        return shown;
    }

    // Members are destroyed in reverse order: the engine, which was given a reference to the
    // index, goes first, then the index, and last the base's folder that holds the database.
    std::unique_ptr<SearchIndex> m_index;
    std::unique_ptr<SearchEngine> m_engine;
};

TEST_F(ModelReadingRoadTest, APhraseReachesTheGridThroughTheModel)
{
    write({});
    const QString text = QStringLiteral("photos of my pet at the seaside");
    // The grammar finds no photo for this phrase; the tiny model answers "dog", which matches the
    // one keyword, so its single row replaces the empty result.
    EXPECT_EQ(type(model(), text, 10min, QStringLiteral("» → 1 righe, sostituisce la grammatica")),
        QStringList({ "grammar:", "model:dog.jpg" }));
}

TEST_F(ModelReadingRoadTest, AFailingOrSlowModelLeavesTheGrammarsReading)
{
    const QString text = QStringLiteral("a dog or a cat");
    const QStringList grammarOnly { "grammar:dog.jpg" };

    const QString damaged = write({});
    // Cut to 100 bytes, the file cannot be loaded, so the reading ends as an error and not as a
    // refusal.
    QFile(damaged).resize(100);
    EXPECT_EQ(type(model(), text, 10min, QStringLiteral("» non interpretata — ")), grammarOnly);

    // All the models here share the default name, so this path stays right for each later removal.
    QFile::remove(damaged);
    TinyLlamaModel garbage;
    // This answer still keeps to the schema, but nothing of it is left after validation, so there
    // is no search to replace the grammar's.
    garbage.word = "x";
    write(garbage);
    EXPECT_EQ(type(model(), text, 10min, QStringLiteral("» → struct vuota dopo la validazione (")), grammarOnly);

    QFile::remove(damaged);
    TinyLlamaModel endless;
    endless.behaviour = TinyLlamaModel::Behaviour::neverStops;
    endless.contextLength = 32768;
    write(endless);
    // One file, two endings: with 32768 tokens of room the 300 ms run out first, with 1200 the
    // context fills long before the 10 minutes.
    EXPECT_EQ(type(model(32768), text, 300ms, QStringLiteral("» oltre i 300 ms, resta la grammatica")), grammarOnly);
    EXPECT_EQ(type(model(1200), text, 10min, QStringLiteral("» rifiutata dal modello — context window")), grammarOnly);

    EXPECT_EQ(m_index->rowCount(), 2) << "nothing indexed is lost";
}

} // namespace
} // namespace fq
