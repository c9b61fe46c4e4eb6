// Label translation over Apertium-style dictionaries compiled here with lt-comp: the installed
// pairs read from mode files, every sense kept, Italian reached through Spanish, and dictionaries
// that do not load reported without taking the program down.
#include "search/DictionaryTranslation.h"

#include "search/ModelFileChecks.h"
#include "search/SearchIndex.h"
#include "search/SearchIndexer.h"
#include "search/SearchTagLocalizer.h"
#include "platform/defaults/Defaults.h"
#include "support/OnDeviceModelFiles.h"
#include "utils/LogCapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

using test::ApertiumDictionaries;

// English→Italian, for a language reached directly.
const char *kEnglishItalian = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary><alphabet/>
<sdefs><sdef n="n"/><sdef n="m"/></sdefs>
<section id="main" type="standard">
<e><p><l>dog<s n="n"/></l><r>cane<s n="n"/><s n="m"/></r></p></e>
</section></dictionary>)";

QString translated(const QList<std::pair<QString, QString>> &pairs, const QString &label)
{
    for (const auto &[from, to] : pairs) {
        if (from == label)
            return to;
    }
    return QStringLiteral("<none>");
}

// Checks the parsing alone, on strings in the form lt-proc writes, so no dictionary is compiled or
// opened here.
TEST(DictionaryTranslationTest, LookupsGiveEverySenseItsLemmaAndPartOfSpeech)
{
    using dictionaries::Sense;
    // Each Sense holds the lemma, its first tag as the part of speech, and the whole tag list with
    // that first tag in it. For "^take<vblex># out$" the part after the "#" belongs to the lemma,
    // which gives "take out" with the one tag vblex. Senses are dropped as duplicates only when
    // lemma and tags both agree: the three readings of "pas" give two, since the third repeats the
    // first while the second has "ma" as well. An escaped slash stays in the lemma and does not
    // start another sense.
    const struct {
        const char *output;
        QList<Sense> senses;
    } cases[] = {
        { "^perro<n><GD>$", { { "perro", "n", { "n", "GD" } } } },
        { "^canal<n><f>/emisora<n><f>/estación<n><f>$",
            { { "canal", "n", { "n", "f" } }, { "emisora", "n", { "n", "f" } }, { "estación", "n", { "n", "f" } } } },
        { "^@dog<n>$", {} }, // not in the dictionary
        { "^árbol# de Navidad<n><m>$", { { "árbol de Navidad", "n", { "n", "m" } } } },
        { "^take<vblex># out$", { { "take out", "vblex", { "vblex" } } } },
        { "^pas<n>/pas<n><ma>/pas<n>$", { { "pas", "n", { "n" } }, { "pas", "n", { "n", "ma" } } } }, // one lemma, two tag sets
        { "^a\\/b<n>$", { { "a/b", "n", { "n" } } } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(dictionaries::parseLookup(QString::fromUtf8(c.output)), c.senses) << c.output;
}

TEST(DictionaryTranslationTest, ModesGiveThePairsAndTheRoutesThroughSpanish)
{
    // The dictionaries are installed in a directory of their own, and the test passes that
    // directory's modes, so pairs installed on the machine do not enter the expected lists.
    ApertiumDictionaries installed;
    const QString toSpanish = installed.install(QStringLiteral("apertium-eng-spa"), QStringLiteral("eng-spa"), ApertiumDictionaries::englishSpanish());
    const QString toItalian = installed.install(QStringLiteral("apertium-spa-ita"), QStringLiteral("spa-ita"), ApertiumDictionaries::spanishItalian());
    // Other pipelines over the same dictionaries, a mode without a dictionary, one from Italian.
    installed.writeMode(QStringLiteral("eng-spa_US.mode"), QStringLiteral("lt-proc -b '%1'").arg(toSpanish));
    // These modes name a dictionary that exists, so only their names can keep them out of the
    // list. In the next one the name is that of a plain pair and the missing file is what rules it
    // out.
    installed.writeMode(QStringLiteral("en-eo-bytecode.mode"), QStringLiteral("lt-proc -b '%1'").arg(toSpanish));
    installed.writeMode(QStringLiteral("eng-cat.mode"), QStringLiteral("lt-proc -b '/nonexistent/eng-cat.autobil.bin'"));
    installed.writeMode(QStringLiteral("ita-spa.mode"), QStringLiteral("lt-proc -b '%1'").arg(toItalian));

    const QList<DictionaryPair> pairs = dictionaries::installedPairs(installed.modes());
    // The three-letter codes of the mode names come out as two-letter ones, "eng-spa" as "en" and
    // "es". Each pair also carries the path of its compiled dictionary and the package it came
    // from.
    const QList<DictionaryPair> expected { { "en", "es", toSpanish, "apertium-eng-spa" }, { "es", "it", toItalian, "apertium-spa-ita" } };
    EXPECT_EQ(pairs, expected) << "only the plain pairs from English or Spanish";

    // A route lists its packages in the order they are asked. Spanish takes one step; Italian
    // takes English→Spanish and then Spanish→Italian, as no pair goes there directly.
    EXPECT_EQ(dictionaries::route(pairs, QStringLiteral("es"))->packages(), QStringList { "apertium-eng-spa" });
    EXPECT_EQ(dictionaries::route(pairs, QStringLiteral("it"))->packages(), QStringList({ "apertium-eng-spa", "apertium-spa-ita" }));
    // No pair ends in French, and English is where the routes start, so neither has a route.
    EXPECT_FALSE(dictionaries::route(pairs, QStringLiteral("fr")));
    EXPECT_FALSE(dictionaries::route(pairs, QStringLiteral("en")));
    EXPECT_EQ(dictionaries::reachableLanguages(pairs), QStringList({ "es", "it" }));
    // This takes only the language and not the installed pairs, so it can name the packages for
    // French while none of them is there: the step to Spanish and the one from Spanish to French.
    EXPECT_EQ(dictionaries::packagesFor(QStringLiteral("fr")), QStringList({ "apertium-eng-spa", "apertium-fr-es" }));

    DictionaryTranslationBackend backend(installed.modes());
    // The backend answers for whole routes: English to Italian counts as installed though it needs
    // both dictionaries. Spanish to Italian does not, even with that very pair present, because
    // the routes start from English.
    EXPECT_TRUE(backend.isInstalled(QStringLiteral("en"), QStringLiteral("it")));
    EXPECT_FALSE(backend.isInstalled(QStringLiteral("en"), QStringLiteral("fr")));
    EXPECT_FALSE(backend.isInstalled(QStringLiteral("es"), QStringLiteral("it")));
}

TEST(DictionaryTranslationTest, LabelsGetEverySenseDirectlyAndThroughSpanish)
{
    ApertiumDictionaries installed;
    installed.install(QStringLiteral("apertium-eng-spa"), QStringLiteral("eng-spa"), ApertiumDictionaries::englishSpanish());
    installed.install(QStringLiteral("apertium-spa-ita"), QStringLiteral("spa-ita"), ApertiumDictionaries::spanishItalian());
    DictionaryTranslationBackend backend(installed.modes());
    // Seven labels, of which three must get no pair: "zebra" is an unknown word, "dog^station"
    // holds the mark that opens a word in the dictionaries' stream, and the last one is empty.
    // None of them may shift or spoil the answers to the others.
    const QStringList labels { "dog", "station", "christmas tree", "outdoor", "zebra", "dog^station", "" };

    QString error;
    const auto spanish = backend.translate(labels, QStringLiteral("es"), &error);
    ASSERT_TRUE(spanish) << error.toStdString();
    EXPECT_EQ(translated(*spanish, "dog"), "perro");
    // Several senses of one label are joined with "|" in a single text, so the label still has
    // only one pair.
    EXPECT_EQ(translated(*spanish, "station"), "emisora|estación");
    EXPECT_EQ(translated(*spanish, "christmas tree"), "árbol de navidad");
    EXPECT_EQ(translated(*spanish, "outdoor"), "exterior") << "an adjective when no noun";
    EXPECT_EQ(spanish->size(), 4) << "unknown words and marks of the dictionaries' stream are left out";

    // The same labels now go through two dictionaries. "station" becomes "emisora" and "estación"
    // in Spanish; only the second has an Italian entry, so one sense is left of the two.
    // "christmas tree" has a Spanish answer but no Italian one, which brings the four pairs down
    // to three.
    const auto italian = backend.translate(labels, QStringLiteral("it"), &error);
    ASSERT_TRUE(italian) << error.toStdString();
    EXPECT_EQ(translated(*italian, "dog"), "cane");
    EXPECT_EQ(translated(*italian, "station"), "stazione") << "the sense Spanish→Italian holds";
    EXPECT_EQ(translated(*italian, "outdoor"), "esterno");
    EXPECT_EQ(italian->size(), 3) << "a multiword Spanish→Italian lacks stays English";

    // Having no route is a failure with a reason, unlike an unknown word, which is only missing
    // from a result that succeeds.
    EXPECT_FALSE(backend.translate(labels, QStringLiteral("fr"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no installed dictionary"))) << error.toStdString();
}

// Spanish→Italian entries name the gender ("coche<n><m>"), so the Spanish answer is passed on with
// every tag it has; an entry that names less than the answer ("perro<n>" for "perro<n><GD>") is
// still found.
TEST(DictionaryTranslationTest, TheSecondDictionaryIsAskedWithEveryTagOfTheFirstAnswer)
{
    ApertiumDictionaries installed;
    // The Spanish side differs in its tags on purpose of the check: "coche" and "agua" carry a
    // gender and "perro" carries GD, so each word puts another tag list to the second dictionary.
    installed.install(QStringLiteral("apertium-eng-spa"), QStringLiteral("eng-spa"),
        ApertiumDictionaries::withEntries(R"(<e><p><l>car<s n="n"/></l><r>coche<s n="n"/><s n="m"/></r></p></e>
<e><p><l>water<s n="n"/></l><r>agua<s n="n"/><s n="f"/></r></p></e>
<e><p><l>dog<s n="n"/></l><r>perro<s n="n"/><s n="GD"/></r></p></e>
)"));
    // "coche" is listed here only with n and m, so asking for "coche<n>" alone would miss it.
    // "perro" is listed with n alone, so asking for "perro<n><GD>" finds it only if an entry with
    // fewer tags is accepted.
    installed.install(QStringLiteral("apertium-spa-ita"), QStringLiteral("spa-ita"),
        ApertiumDictionaries::withEntries(R"(<e><p><l>coche<s n="n"/><s n="m"/></l><r>macchina<s n="n"/><s n="f"/></r></p></e>
<e><p><l>agua<s n="n"/><s n="f"/></l><r>acqua<s n="n"/><s n="f"/></r></p></e>
<e><p><l>perro<s n="n"/></l><r>cane<s n="n"/><s n="m"/></r></p></e>
)"));
    DictionaryTranslationBackend backend(installed.modes());
    QString error;
    // For "car" the first step gives "coche<n><m>" and the second, asked with both tags, gives
    // "macchina". For "dog" the first gives "perro<n><GD>" and the second answers from "perro<n>"
    // with "cane".
    const auto italian = backend.translate({ "car", "water", "dog" }, QStringLiteral("it"), &error);
    ASSERT_TRUE(italian) << error.toStdString();
    EXPECT_EQ(translated(*italian, "car"), "macchina");
    EXPECT_EQ(translated(*italian, "water"), "acqua");
    EXPECT_EQ(translated(*italian, "dog"), "cane");
}

TEST(DictionaryTranslationTest, DictionariesThatDoNotLoadFailTheirLanguageWithAReason)
{
    ApertiumDictionaries installed;
    const QString toSpanish = installed.install(QStringLiteral("apertium-eng-spa"), QStringLiteral("eng-spa"), ApertiumDictionaries::englishSpanish());
    QFile file(toSpanish);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The sound bytes are kept because the damaged variants are cut from them and the file is
    // mended with them at the end.
    const QByteArray good = file.readAll();
    file.close();

    // lttoolbox's reader takes a damaged count for one of billions (and crashes, or goes round
    // until stopped), throws on unknown features, and reads anything without its mark as an empty
    // dictionary.
    const QByteArray damaged = good.left(12) + QByteArray(64, char(0xff));

    // The first four bytes, the mark, stay as they are and the eight after them get every bit set.
    // The file is thus still taken for a dictionary and fails on its features.
    QByteArray unknownFeatures = good;
    for (int i = 4; i < 12; ++i)
        unknownFeatures[i] = char(0xff);
    // The reasons are looked for inside the error and need not be all of it. The damaged file asks
    // only for "load", since its reader can end in more than one way.
    const struct {
        const char *name;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        { "damaged", damaged, "load" },
        { "unknown features", unknownFeatures, "does not load" },
        { "no mark", QByteArray("hello, dictionary"), "is not an lttoolbox dictionary" },
        { "empty", QByteArray(), "is not an lttoolbox dictionary" },
    };
    // One backend serves all the cases, and it is made while the file is still sound. It must
    // notice each rewrite by itself; a verdict carried over from the case before would give the
    // wrong reason.
    DictionaryTranslationBackend backend(installed.modes(), std::chrono::seconds(5));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        // Closing writes out what QFile still buffers, so the translation below meets the whole
        // content.
        file.close();
        EXPECT_TRUE(backend.isInstalled(QStringLiteral("en"), QStringLiteral("es"))) << "installed, though damaged";
        QString error;
        EXPECT_FALSE(backend.translate({ "dog" }, QStringLiteral("es"), &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
        EXPECT_TRUE(error.contains(toSpanish)) << "the file is named";
        // Not opened again while it stays as it is.
        const int runs = ModelFileChecks::shared().runs();
        QString again;
        EXPECT_FALSE(backend.translate({ "dog" }, QStringLiteral("es"), &again));
        // The second failure repeats the first one's text, and the count of runs below stays the
        // same: the answer comes from the kept verdict, not from another attempt at the file.
        EXPECT_EQ(again, error);
        EXPECT_EQ(ModelFileChecks::shared().runs(), runs);
    }

    // Mended, it loads again: the verdict is kept per file state.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(good);
    file.close();
    QString error;
    // The same backend that failed four times on this path now translates, with no call to reset
    // it.
    const auto pairs = backend.translate({ "dog" }, QStringLiteral("es"), &error);
    ASSERT_TRUE(pairs) << error.toStdString();
    EXPECT_EQ(translated(*pairs, "dog"), "perro");
}

TEST(DictionaryTranslationTest, TheLocalizerLogsADamagedDictionaryAndTranslatesTheOtherLanguages)
{
    QTemporaryDir dir;
    // The settings go to a file in the temporary directory, so the language set below does not
    // reach other settings.
    Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { QStringLiteral("es") });
    ApertiumDictionaries installed;
    const QString toSpanish = installed.install(QStringLiteral("apertium-eng-spa"), QStringLiteral("eng-spa"), ApertiumDictionaries::englishSpanish());
    // This pair goes straight from English to Italian. Were Italian reached through Spanish, the
    // damaged dictionary would take it down too and the test could not tell the two languages
    // apart.
    installed.install(QStringLiteral("apertium-en-it"), QStringLiteral("en-it"), kEnglishItalian);
    QFile damaged(toSpanish);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The mark is right and the eight bytes after it have every bit set, so the file passes for a
    // dictionary and then fails to load, which is the wording the log is searched for.
    damaged.write("LTTB\xff\xff\xff\xff\xff\xff\xff\xff");
    damaged.close();

    // The indexer and the localizer are given pointers to what is declared above them. Locals are
    // destroyed in reverse order, so the index goes last.
    SearchIndex index(dir.filePath(QStringLiteral("search.sqlite")));
    SearchIndexer indexer(&index);
    SearchTagLocalizer localizer(&index, &indexer);
    localizer.setBackend(std::make_unique<DictionaryTranslationBackend>(installed.modes()));
    index.upsertFiles({ { QStringLiteral("/p/a.jpg"), QStringLiteral("/p"), 1, 1 } });
    SearchVisionRecord record;
    // One tag on one file is all there is to translate: "dog", which both dictionaries would know
    // were the Spanish one sound.
    record.tags = { { QStringLiteral("dog"), 0.9 } };
    index.writeVisionResults({ { QStringLiteral("/p/a.jpg"), record } }, kSearchVisionVersion);

    // The capture has to start before the refresh, or the warning would be gone by the time it is
    // looked for.
    const test::LogCapture log;
    localizer.refresh(true);
    // The checks below read the log and the index, so the refresh must have ended first.
    localizer.waitForRefreshForTesting();
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ SearchTagLocalizer: traduzione en→es fallita — %1 does not load").arg(toSpanish)))
        << log.text().toStdString();
    EXPECT_TRUE(index.tagNames(QStringLiteral("es")).isEmpty());
    EXPECT_EQ(index.tagNames(QStringLiteral("it")).value(QStringLiteral("dog")), QStringLiteral("cane"));
    EXPECT_EQ(index.visionTagsByPath({ QStringLiteral("/p/a.jpg") }).value(QStringLiteral("/p/a.jpg")).size(), 1)
        << "nothing indexed is lost";
    indexer.flushLanguagesForTesting();
}

} // namespace
} // namespace fq
