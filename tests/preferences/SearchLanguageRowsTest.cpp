// The search languages' rows (their order and what each has or lacks) and the section that lets
// the user add and remove the languages this computer can read and stem.
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "preferences/SearchLanguageRows.h"
#include "preferences/SearchLanguagesPreference.h"
#include "search/SearchLanguages.h"
#include "search/SearchTagLocalizer.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Fills a row from plain literals. The package name is derived from the id through textDataName,
// so "fr" yields tesseract-ocr-fra. The default arguments describe a language that has everything
// and is not locked, so a test spells out just what is missing. The braces follow the struct's
// field order, where locked comes before textData although it is the last parameter here.
SearchLanguageRow row(const char *id, const char *name, bool textData = true, bool stemmer = true, bool locked = false)
{
    return { QString::fromUtf8(id), QString::fromUtf8(name), locked, textData,
        QStringLiteral("tesseract-ocr-") + textDataName(QString::fromUtf8(id)), stemmer };
}

// Starts from row() with the id doubling as the name and the stemmer left at its default of true,
// so the status texts expected of these rows speak of text data and translations but not of a
// stemmer.
SearchLanguageRow translatedRow(const char *id, bool textData, bool installed, const QStringList &packages)
{
    SearchLanguageRow translated = row(id, id, textData);
    translated.translation = installed;
    translated.translationPackages = packages;
    return translated;
}

TEST(SearchLanguageRowsTest, PinnedFirstThenByName)
{
    const QStringList pinned { QStringLiteral("en"), QStringLiteral("it") };
    const SearchLanguageRow en = row("en", "English"), it = row("it", "Italian"), de = row("de", "German"),
                            fr = row("fr", "French");
    using searchlanguagerows::rowOrder;
    // Between two pinned rows the position in the pinned list decides, whatever the names are.
    // Each pair is asked both ways round, because an order that answered true for both would be no
    // order at all.
    EXPECT_TRUE(rowOrder(en, it, pinned));
    EXPECT_FALSE(rowOrder(it, en, pinned));
    // A pinned row beats one that is not pinned even against the alphabet: German sorts before
    // Italian by name, yet Italian comes first here.
    EXPECT_TRUE(rowOrder(it, de, pinned));
    EXPECT_FALSE(rowOrder(de, it, pinned));
    // Neither row is pinned, so the names decide. The ids would give the opposite result, since
    // "de" sorts before "fr" while French sorts before German.
    EXPECT_TRUE(rowOrder(fr, de, pinned));
    EXPECT_FALSE(rowOrder(de, fr, pinned));
    // A strict ordering, as standard sorting algorithms demand of a comparator, has to answer
    // false for a row compared with itself.
    EXPECT_FALSE(rowOrder(de, de, pinned));
}

TEST(SearchLanguageRowsTest, StatusSaysWhatIsMissing)
{
    // The expected texts fix both the parts and their order: text data, then a missing stemmer,
    // then translations, joined by "; ". The word "installed" gives way as soon as data or stemmer
    // is lacking, so Japanese with data but no stemmer says just "no stemmer for it". The packages
    // are named in both translation forms: "from" when they are there, "need" when they are not.
    const struct {
        SearchLanguageRow row;
        const char *text;
    } cases[] = {
        { row("de", "German"), "installed" },
        { row("fr", "French", /*textData=*/false), "needs the package tesseract-ocr-fra" },
        { row("ja", "Japanese", true, /*stemmer=*/false), "no stemmer for it" },
        { row("ja", "Japanese", false, false), "needs the package tesseract-ocr-jpn; no stemmer for it" },
        { row("nb", "Norwegian Bokmål", false), "needs the package tesseract-ocr-nor" },
        { translatedRow("es", true, true, { "apertium-eng-spa" }), "installed; translations from apertium-eng-spa" },
        { translatedRow("it", true, false, { "apertium-eng-spa", "apertium-spa-ita" }),
            "installed; translations need apertium-eng-spa, apertium-spa-ita" },
        { translatedRow("ca", false, true, { "apertium-eng-cat" }),
            "needs the package tesseract-ocr-cat; translations from apertium-eng-cat" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(searchlanguagerows::statusText(c.row), QString::fromUtf8(c.text)) << c.text;
}

TEST(SearchLanguageRowsTest, OneRowPerLanguageThePinnedOnesAlwaysThere)
{
    // Two regional variants give one row; the pinned languages come first whatever is installed.
    const QList<SearchLanguageRow> rows = searchlanguagerows::build({ "fr-FR", "de", "fr-CA", "en-US", "ja" },
        { "en", "it" }, [](const QString &code) { return code != u"ja"; }, [](const QString &code) { return code != u"ja"; });
    QStringList ids;
    for (const SearchLanguageRow &each : rows)
        ids.append(each.id);
    // The others follow by their names in the user's language (French, German, Japanese here;
    // francese, giapponese, tedesco in Italian).
    ASSERT_EQ(ids.size(), 5);
    // Neither English nor Italian needs text data or a stemmer of its own to be listed; "it" is
    // not among the languages passed in at all and still gets its row.
    EXPECT_EQ(ids.mid(0, 2), QStringList({ "en", "it" }));
    // Compared as a set because the order of these three depends on the language the names are
    // shown in. Their order is checked separately below, against the names themselves.
    EXPECT_EQ(QSet<QString>(ids.begin() + 2, ids.end()), QSet<QString>({ "fr", "de", "ja" }));
    EXPECT_TRUE(QString::localeAwareCompare(rows[2].name, rows[3].name) < 0 && QString::localeAwareCompare(rows[3].name, rows[4].name) < 0)
        << rows[2].name.toStdString() << ", " << rows[3].name.toStdString() << ", " << rows[4].name.toStdString();
    EXPECT_TRUE(rows[0].locked && rows[1].locked);
    EXPECT_FALSE(rows[2].locked);
    // French is the third row in both orders named above, and both predicates answer true for it.
    EXPECT_TRUE(rows[2].ready());
    // Both predicates answer false for "ja". Its row is found by id because its position changes
    // with the language: last in English, in the middle in Italian.
    EXPECT_FALSE(rows[ids.indexOf(u"ja")].ready());

    // A language labels are translated into can be switched on without text data or a stemmer.
    EXPECT_TRUE(translatedRow("ja", false, true, { "apertium-eng-jpn" }).ready());
    // Knowing which packages would translate a language is not enough: with neither text data nor
    // the translation installed, the row is not ready.
    EXPECT_FALSE(translatedRow("ja", false, false, { "apertium-eng-jpn" }).ready());
}

// Tesseract's data folder with the languages given (empty files do for listing them).
class SearchLanguagesSectionTest : public ::testing::Test
{
protected:
    // Sends what the section reads (the defaults, Tesseract's data folder and the Apertium modes)
    // into the temporary folder. This has to happen before a section is constructed, which is why
    // the tests create m_section themselves, after adding any defaults or dictionaries of their
    // own.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_previous = qgetenv("TESSDATA_PREFIX");
        qputenv("TESSDATA_PREFIX", QFile::encodeName(m_dir.path()));
        // No dictionaries: what the rows say of translations is tested on its own.
        m_previousModes = qgetenv("FQ_APERTIUM_MODES");
        qputenv("FQ_APERTIUM_MODES", QFile::encodeName(m_dir.filePath(QStringLiteral("modes"))));
        // The names are Tesseract's three-letter codes. English and Italian serve the pinned rows,
        // German is a language with data and a stemmer, and Japanese one with data but no stemmer.
        // French is left out on purpose: the tests rely on its data being absent.
        for (const char *name : { "eng", "ita", "deu", "jpn" })
            QFile(m_dir.filePath(QString::fromUtf8(name) + QStringLiteral(".traineddata"))).open(QIODevice::WriteOnly);
    }
    void TearDown() override
    {
        qputenv("TESSDATA_PREFIX", m_previous);
        qputenv("FQ_APERTIUM_MODES", m_previousModes);
    }

    // Looks inside one of the two lists only, so a result also tells which list the language is
    // in; null means that the list or the box is not there. After a change the tests call this
    // again instead of keeping a pointer, because the row moves to the other list.
    QCheckBox *box(const char *list, const char *code)
    {
        QWidget *parent = m_section->findChild<QWidget *>(QString::fromUtf8(list));
        return parent ? parent->findChild<QCheckBox *>(QStringLiteral("searchLanguage_") + QString::fromUtf8(code)) : nullptr;
    }
    QString status(const char *code)
    {
        const auto *label = m_section->findChild<QLabel *>(QStringLiteral("searchLanguageStatus_") + QString::fromUtf8(code));
        return label ? label->text() : QStringLiteral("<none>");
    }

    QTemporaryDir m_dir;
    QByteArray m_previous;
    QByteArray m_previousModes;
    // Still alive during TearDown, which runs before the fixture's members are destroyed. Being
    // declared last, it is destroyed first, while the temporary folder still exists.
    std::unique_ptr<SearchLanguagesPreference> m_section;
};

TEST_F(SearchLanguagesSectionTest, ALanguageWithDataAndStemmerIsAddedAndRemoved)
{
    m_section = std::make_unique<SearchLanguagesPreference>(nullptr);
    for (const char *code : { "en", "it" }) {
        QCheckBox *on = box("searchLanguagesOn", code);
        ASSERT_NE(on, nullptr) << code;
        EXPECT_TRUE(on->isChecked());
        EXPECT_FALSE(on->isEnabled()) << "always on";
    }
    QCheckBox *german = box("searchLanguagesOthers", "de");
    ASSERT_NE(german, nullptr);
    EXPECT_TRUE(german->isEnabled());
    EXPECT_EQ(status("de"), QStringLiteral("installed"));
    QCheckBox *french = box("searchLanguagesOthers", "fr");
    ASSERT_NE(french, nullptr);
    EXPECT_FALSE(french->isEnabled()) << "no text data";
    // No direct English to French dictionary is expected: the way leads over Spanish, so both
    // packages of the chain are named.
    EXPECT_EQ(status("fr"), QStringLiteral("needs the package tesseract-ocr-fra; translations need apertium-eng-spa, apertium-fr-es"));
    ASSERT_NE(box("searchLanguagesOthers", "ja"), nullptr) << "Tesseract reads it";
    EXPECT_FALSE(box("searchLanguagesOthers", "ja")->isEnabled());
    EXPECT_EQ(status("ja"), QStringLiteral("no stemmer for it"));
    // The section is never shown, so isVisible() would be false for any child. isVisibleTo() asks
    // whether the button would appear if the section did.
    EXPECT_TRUE(m_section->findChild<QToolButton *>(QStringLiteral("searchLanguagesAddAnother"))->isVisibleTo(m_section.get()));

    int posted = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QString(notification::TWSearchLanguagesChanged), nullptr, [&](const Notification &) { ++posted; });
    // The notification is counted right after the click, without pumping the queue, so it has to
    // be posted while the click is handled. The stored list holds the added language alone; the
    // pinned ones appear in textEngineLanguages() without being stored.
    german->click();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(Defaults::shared().stringList(QStringLiteral("TWSearchLanguages")), QStringList { QStringLiteral("de") });
    EXPECT_EQ(textEngineLanguages(), QStringLiteral("ita+eng+deu"));
    // The row changes lists later than the setting does, so the main queue has to run before the
    // box can be found in its new place.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return box("searchLanguagesOn", "de") != nullptr; }));
    EXPECT_TRUE(box("searchLanguagesOn", "de")->isChecked());
    EXPECT_TRUE(box("searchLanguagesOn", "de")->isEnabled());

    box("searchLanguagesOn", "de")->click();
    EXPECT_EQ(posted, 2);
    EXPECT_TRUE(Defaults::shared().stringList(QStringLiteral("TWSearchLanguages")).isEmpty());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return box("searchLanguagesOthers", "de") != nullptr; }));
    EXPECT_EQ(textEngineLanguages(), QStringLiteral("ita+eng"));
    // The observer's lambda holds a reference to the local counter, so it must be gone before the
    // test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SearchLanguagesSectionTest, AnAddedLanguageWhoseDataWentCanStillBeRemoved)
{
    // Stored before the section is built, as if French had been added while its data was still
    // there.
    Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { QStringLiteral("fr") });
    m_section = std::make_unique<SearchLanguagesPreference>(nullptr);
    QCheckBox *french = box("searchLanguagesOn", "fr");
    ASSERT_NE(french, nullptr);
    EXPECT_TRUE(french->isChecked());
    // The same row among the others would be disabled for lack of data. Here it stays enabled, or
    // the user could not get rid of the language.
    EXPECT_TRUE(french->isEnabled());
    EXPECT_EQ(status("fr"), QStringLiteral("needs the package tesseract-ocr-fra; translations need apertium-eng-spa, apertium-fr-es"));
    EXPECT_EQ(textEngineLanguages(), QStringLiteral("ita+eng")) << "nothing to read French with";
    french->click();
    EXPECT_TRUE(Defaults::shared().stringList(QStringLiteral("TWSearchLanguages")).isEmpty());
}

TEST_F(SearchLanguagesSectionTest, ALanguageADictionaryReachesCanBeAdded)
{
    // English→Spanish and Spanish→French installed: French labels without French text data.
    QDir(m_dir.path()).mkpath(QStringLiteral("modes"));
    // The second dictionary runs from Spanish to French but lives in a package named the other way
    // round, apertium-fr-es. That name appears here only in the folder the dictionary lies in, and
    // the status below is expected to give it.
    for (const char *pair : { "eng-spa", "es-fr" }) {
        const QString package = QStringLiteral("apertium-") + (QString::fromUtf8(pair) == u"es-fr" ? QStringLiteral("fr-es") : QString::fromUtf8(pair));
        QDir(m_dir.path()).mkpath(package);
        const QString dictionary = m_dir.filePath(package + u'/' + QString::fromUtf8(pair) + QStringLiteral(".autobil.bin"));
        QFile(dictionary).open(QIODevice::WriteOnly);
        QFile mode(m_dir.filePath(QStringLiteral("modes/") + QString::fromUtf8(pair) + QStringLiteral(".mode")));
        ASSERT_TRUE(mode.open(QIODevice::WriteOnly));
        // The mode file quotes the dictionary's full path. The dictionary itself can stay empty,
        // since no label is translated here.
        mode.write("lt-proc -b '" + QFile::encodeName(dictionary) + "'");
    }
    m_section = std::make_unique<SearchLanguagesPreference>(nullptr);
    EXPECT_EQ(status("fr"), QStringLiteral("needs the package tesseract-ocr-fra; translations from apertium-eng-spa, apertium-fr-es"));
    EXPECT_EQ(status("es"), QStringLiteral("needs the package tesseract-ocr-spa; translations from apertium-eng-spa"));
    // The whole chain is named even though apertium-eng-spa is present; what Italian lacks is the
    // step from Spanish.
    EXPECT_EQ(status("it"), QStringLiteral("installed; translations need apertium-eng-spa, apertium-spa-ita"));
    QCheckBox *french = box("searchLanguagesOthers", "fr");
    ASSERT_NE(french, nullptr);
    EXPECT_TRUE(french->isEnabled());
    french->click();
    EXPECT_EQ(Defaults::shared().stringList(QStringLiteral("TWSearchLanguages")), QStringList { QStringLiteral("fr") });
    // English is absent from the targets, being the language translated from. Italian is listed
    // although its own dictionary is missing.
    EXPECT_EQ(SearchTagLocalizer::translationTargets(), QStringList({ "it", "fr" }));
}

} // namespace
} // namespace fq
