// The search languages: codes, names, the defaults and the languages the user adds.
#include "search/SearchLanguages.h"

#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "search/SearchWordStemmer.h"

#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Checks how search languages are normalised, named, stored and matched to text data and stemmers.
// The languages a user adds are kept in Defaults under TWSearchLanguages;
// currentSearchLanguages(), textEngineLanguages() and WordStemmer::snowball() without arguments
// follow that list, so the tests that use it install a store of their own first. The built-in
// languages come on top of the list and are not stored in it.
TEST(SearchLanguagesTest, CodesFromLanguageIdentifiers)
{
    // Blanks around the code go, case is evened out and a region is dropped, as in pt-BR to pt.
    // Where a language has two scripts the code keeps one: plain zh becomes zh-Hans, zh_TW becomes
    // zh-Hant by its region, and plain sr becomes sr-Cyrl. Blank text gives an empty code.
    const struct {
        const char *text;
        const char *code;
    } cases[] = {
        { "it", "it" },
        { " pt-BR\n", "pt" },
        { "EN", "en" },
        { "zh", "zh-Hans" },
        { "zh-Hant", "zh-Hant" },
        { "zh_TW", "zh-Hant" },
        { "sr-Latn", "sr-Latn" },
        { "sr", "sr-Cyrl" },
        { "   ", "" },
    };
    for (const auto &each : cases)
        EXPECT_EQ(normalizedSearchLanguageCode(QString::fromUtf8(each.text)),
            QString::fromUtf8(each.code))
            << each.text;
}

// Languages are named in the user's language, with a capital first letter.
TEST(SearchLanguagesTest, NamesInTheUsersLanguage)
{
    // Fixed locales keep the expected names independent of the machine's language. The table below
    // holds references to them, so they have to outlive it.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale italian(QLocale::Italian, QLocale::Italy);
    const QLocale german(QLocale::German, QLocale::Germany);
    // The same code is tried in several languages. Italian writes language names in lower case, so
    // "Tedesco" shows the capital being added. An unknown code such as qqq comes back unchanged,
    // and an empty one stays empty.
    const struct {
        const char *code;
        const QLocale &in;
        const char *name;
    } cases[] = {
        { "it", english, "Italian" },
        { "de", english, "German" },
        { "zh-Hant", english, "Chinese (Traditional)" },
        { "de", italian, "Tedesco" },
        { "it", italian, "Italiano" },
        { "fr", italian, "Francese" },
        { "zh-Hans", italian, "Cinese (semplificato)" },
        { "sr-Latn", italian, "Serbo (latino)" },
        { "it", german, "Italienisch" },
        { "qqq", italian, "qqq" },
        { "", italian, "" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(searchLanguageDisplayName(QString::fromUtf8(c.code), c.in), QString::fromUtf8(c.name))
            << c.code << " in " << c.in.name().toStdString();
    // The C locale reads English.
    EXPECT_EQ(searchLanguageDisplayName(QStringLiteral("de"), QLocale::c()), QStringLiteral("German"));
    // Without a language given, the user's own.
    EXPECT_EQ(searchLanguageDisplayName(QStringLiteral("de")), searchLanguageDisplayName(QStringLiteral("de"), QLocale()));
}

TEST(SearchLanguagesTest, AddedLanguagesAreStoredAndAnnouncedOnce)
{
    QTemporaryDir dir;
    Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    int posted = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QString(notification::TWSearchLanguagesChanged), nullptr,
        [&](const Notification &) { ++posted; });

    const QStringList defaults = defaultSearchLanguages();
    ASSERT_EQ(defaults.first(), QStringLiteral("en"));
    // English is a default everywhere, and Italian joins it only when the user's locale is
    // Italian, so the count depends on where the test runs.
    EXPECT_EQ(defaults.size(), QLocale().language() == QLocale::Italian ? 2 : 1);
    setSearchLanguageEnabled(QStringLiteral("en"), false);
    EXPECT_EQ(posted, 0) << "a default language cannot be switched";

    // Normalised to "de" before it is stored. The next call therefore finds the language already
    // there and posts nothing, and ja brings the second notification.
    setSearchLanguageEnabled(QStringLiteral(" de-AT "), true);
    setSearchLanguageEnabled(QStringLiteral("de"), true);
    setSearchLanguageEnabled(QStringLiteral("ja"), true);
    EXPECT_EQ(posted, 2) << "de once, ja once";
    // Only the added languages are stored, in the order they came. The defaults are put in front
    // when the current list is read.
    EXPECT_EQ(Defaults::shared().stringList(QStringLiteral("TWSearchLanguages")),
        QStringList({ QStringLiteral("de"), QStringLiteral("ja") }));
    EXPECT_EQ(currentSearchLanguages(), defaults + QStringList({ "de", "ja" }));

    setSearchLanguageEnabled(QStringLiteral("de"), false);
    EXPECT_EQ(posted, 3);
    EXPECT_EQ(currentSearchLanguages(), defaults + QStringList({ "ja" }));
    // The callback writes to a local counter, so it has to be removed before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}

// What Tesseract and Snowball call a language, and which of them read and stem the search
// languages: the built-in two always, an added one once its data is installed.
TEST(SearchLanguagesTest, TextDataAndStemmersOfTheReadingLanguages)
{
    // Text data goes by names of its own, which are not always a longer form of the code: nb uses
    // nor, and the script is part of srp_latn and chi_sim. An unknown language gives an empty
    // name.
    const struct {
        const char *code;
        const char *data;
    } names[] = { { "de", "deu" }, { "fr", "fra" }, { "it", "ita" }, { "nb", "nor" }, { "sr-Latn", "srp_latn" },
        { "zh-Hans", "chi_sim" }, { "el", "ell" }, { "qqq", "" } };
    for (const auto &each : names)
        EXPECT_EQ(textDataName(QString::fromUtf8(each.code)), QString::fromUtf8(each.data)) << each.code;
    for (const char *code : { "de", "fr", "nb", "sr-Latn", "el", "en", "it" })
        EXPECT_TRUE(WordStemmer::hasSnowballStemmer(QString::fromUtf8(code))) << code;
    for (const char *code : { "ja", "zh-Hans", "qqq", "" })
        EXPECT_FALSE(WordStemmer::hasSnowballStemmer(QString::fromUtf8(code))) << code;

    QTemporaryDir dir;
    Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    // The environment is shared by the whole process, so the value is kept and put back at the
    // end.
    const QByteArray previous = qgetenv("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", QFile::encodeName(dir.path()));
    // Empty files are enough, because only their presence is looked at here.
    for (const char *name : { "eng", "ita", "deu" })
        QFile(dir.filePath(QString::fromUtf8(name) + QStringLiteral(".traineddata"))).open(QIODevice::WriteOnly);
    // German data is installed too, but German has not been added, so it stays out.
    EXPECT_EQ(textEngineLanguages(), QStringLiteral("ita+eng"));
    EXPECT_EQ(readingLanguages().mid(0, 2), QStringList({ "en", "it" }));
    Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { "fr", "de" });
    EXPECT_EQ(textEngineLanguages(), QStringLiteral("ita+eng+deu")) << "no French data";
    // A language is offered when it has text data or a stemmer. French and Russian have no data
    // file here and qualify by their stemmers alone.
    const QStringList candidates = searchLanguageCandidates(dir.path());
    for (const char *code : { "de", "fr", "en", "it", "ru" })
        EXPECT_TRUE(candidates.contains(QString::fromUtf8(code))) << code;
    EXPECT_FALSE(candidates.contains(QStringLiteral("ja"))) << "neither data nor stemmer";
    qputenv("TESSDATA_PREFIX", previous);
}

// A word typed in an added language finds its other forms; before it is added it does not.
TEST(SearchLanguagesTest, AnAddedLanguageStemsItsWords)
{
    // An empty list leaves the built-in English and Italian, neither of which ties the German
    // plural to its singular.
    EXPECT_FALSE(WordStemmer::snowball({})->inflects(QStringLiteral("häuser"), QStringLiteral("haus")));
    EXPECT_TRUE(WordStemmer::snowball({ QStringLiteral("de") })->inflects(QStringLiteral("häuser"), QStringLiteral("haus")));
    EXPECT_TRUE(WordStemmer::snowball({ QStringLiteral("de") })->inflects(QStringLiteral("gatti"), QStringLiteral("gatto")))
        << "Italian stays";
    // Adding French must not change how an Italian word is reduced, so the lemma has to equal the
    // one found without it.
    EXPECT_EQ(WordStemmer::snowball({ QStringLiteral("fr") })->lemma(QStringLiteral("spiagge")),
        WordStemmer::snowball({})->lemma(QStringLiteral("spiagge")));

    QTemporaryDir dir;
    Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    EXPECT_FALSE(WordStemmer::snowball()->inflects(QStringLiteral("häuser"), QStringLiteral("haus")));
    // Written straight to the store, not through setSearchLanguageEnabled(). The next call to
    // snowball() has to pick up the new list even so, and must not hand back the stemmer made
    // before.
    Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { "de" });
    EXPECT_TRUE(WordStemmer::snowball()->inflects(QStringLiteral("häuser"), QStringLiteral("haus")));
}

} // namespace
} // namespace fq
