// Label translation with the bilingual dictionaries of Apertium that Debian ships, looked up by
// lttoolbox's library (in fenquill-model-check, see translate()): every sense a dictionary gives an
// English noun (or adjective, or verb) is kept, so "station" is found as "estación", "emisora" or
// "comisaría". A language is reached from English directly or, lacking that, through Spanish
// ("apertium-eng-spa" then "apertium-spa-ita", asked with every tag of the Spanish sense). The installed pairs are the modes of Apertium's modes folder, each naming
// its ".autobil.bin".
#pragma once

#include "search/SearchTagLocalizer.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace fq {

// One installed bilingual dictionary.
struct DictionaryPair {
    QString source; // search-language code ("en", "es")
    QString target; // search-language code
    QString file; // its ".autobil.bin"
    QString package; // the Debian package that holds it ("apertium-eng-spa"); "" when unknown
    bool operator==(const DictionaryPair &) const = default;
};

// How English labels reach one language: one dictionary, or English→Spanish then Spanish→it.
struct DictionaryRoute {
    QList<DictionaryPair> steps;
    QStringList packages() const;
};

namespace dictionaries {

// "$FQ_APERTIUM_MODES" when set, else Debian's "/usr/share/apertium/modes".
QString modesFolder();
// The pairs of the folder's modes named "<source>-<target>.mode" after two language codes (variants
// such as "eng-cat_valencia" or "en-eo-bytecode" are other pipelines over the same dictionaries),
// whose ".autobil.bin" exists; "hbs" (Serbo-Croatian) gives Croatian, Bosnian and Serbian in Latin.
QList<DictionaryPair> installedPairs(const QString &folder = modesFolder());
// English→target when installed, else English→Spanish→target; nothing when neither is.
std::optional<DictionaryRoute> route(const QList<DictionaryPair> &pairs, const QString &target);
// The languages some route reaches, without English.
QStringList reachableLanguages(const QList<DictionaryPair> &pairs);
// The Debian packages that give translations into the language when installed, from what Debian 12
// ships; empty for a language none reaches.
QStringList packagesFor(const QString &target);
// The languages packagesFor knows.
QStringList languagesWithPackages();

// A dictionary lookup's senses: "^perro<n><GD>$" gives perro<n><GD>; "^canal<n><f>/emisora<n><f>$"
// two; an unknown word ("^@dog<n>$") none. Each sense is its lemma (a multiword's "#" dropped), its
// part of speech and all its tags, the part of speech first; the dictionary after Spanish is asked
// with all of them.
struct Sense {
    QString lemma;
    QString partOfSpeech;
    QStringList tags;
    bool operator==(const Sense &) const = default;
};
QList<Sense> parseLookup(const QString &output);

// Loads the dictionaries (English→X, or English→Spanish then Spanish→X) here and writes, for each
// label that reaches the last one, "label\ttranslation" lines (senses joined with
// SearchTagLocalizer::kSenseSeparator); modelcheck::kOpening and the file before each load, and
// modelcheck::kOpened once all loaded. The exit status for fenquill-model-check: kRefused, after
// the reason's line, when one does not load. Its reader may also crash or never return there.
int translateHere(const QStringList &files, const QStringList &labels, const std::function<void(const QByteArray &)> &write);

} // namespace dictionaries

class DictionaryTranslationBackend : public TagTranslationBackend
{
public:
    // The lookups of one call, the dictionaries' loading included, are given up after the limit.
    explicit DictionaryTranslationBackend(
        QString modesFolder = dictionaries::modesFolder(), std::chrono::seconds lookupLimit = std::chrono::seconds(120));

    // English into a language some installed dictionary route reaches; the folder is read each time,
    // so a dictionary installed while the program runs is used by the next run.
    bool isInstalled(const QString &source, const QString &target) const override;
    // Each label's senses joined with SearchTagLocalizer::kSenseSeparator; labels a dictionary does
    // not hold, or with characters other than letters, digits, blanks, "-", "'" and ".", are left
    // out. The dictionaries are loaded and looked up only in fenquill-model-check, as lttoolbox's
    // reader crashes on a damaged file; the call fails as a whole when one does not load, and a
    // dictionary that took the checking program down is not opened again until it changes.
    std::optional<QList<std::pair<QString, QString>>> translate(
        const QStringList &labels, const QString &target, QString *error) override;
    // The route's dictionary files with their sizes and times.
    QString source(const QString &target) const override;

private:
    QString m_modesFolder;
    std::chrono::seconds m_lookupLimit;
};

} // namespace fq
