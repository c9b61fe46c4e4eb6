// The search-language list's rows: one per language this computer can read text in, stem or
// translate the analysis's labels into (or could, with a dictionary package), the languages that
// are always on first, then the others by name, each with what it has or lacks.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace fq {

struct SearchLanguageRow {
    QString id; // search-language code
    QString name; // display name
    bool locked = false; // always on: English, Italian and this computer's language
    bool textData = false; // Tesseract's data for it is installed
    QString textPackage; // the Debian package of that data ("tesseract-ocr-deu")
    bool stemmer = false; // Snowball has a stemmer for it
    bool translation = false; // an installed dictionary translates labels into it
    // The dictionary packages that do (installed) or would (not installed) translate into it.
    QStringList translationPackages;
    // Text is read in it and its words are stemmed, or labels are translated into it: it can be
    // switched on.
    bool ready() const { return (textData && stemmer) || translation; }
    bool operator==(const SearchLanguageRow &) const = default;
};

namespace searchlanguagerows {

// How labels reach a language: whether installed, and the dictionary packages.
struct TranslationState {
    bool installed = false;
    QStringList packages;
};

// One row per candidate code (normalised; the first of two that give one code wins), plus the
// pinned languages (those always on, in order) whatever the candidates, sorted by rowOrder.
QList<SearchLanguageRow> build(const QStringList &candidates, const QStringList &pinned,
    const std::function<bool(const QString &code)> &hasTextData, const std::function<bool(const QString &code)> &hasStemmer,
    const std::function<TranslationState(const QString &code)> &translation = {});
// The rows of this computer: its candidates and the languages its dictionaries reach or Debian's
// would, the always-on languages pinned (English, this computer's language, Italian), the
// installed data, Snowball's stemmers and the installed dictionaries.
QList<SearchLanguageRow> rowsOfThisComputer();

// True when `a` goes before `b`: pinned languages first in their own order, then by name in the
// file manager's order.
bool rowOrder(const SearchLanguageRow &a, const SearchLanguageRow &b, const QStringList &pinned);

// "installed", or what is missing: "needs the package tesseract-ocr-fra", "no stemmer for it",
// or both; then, for a language a dictionary package reaches, "translations from
// apertium-eng-spa" or "translations need apertium-eng-spa, apertium-fr-es".
QString statusText(const SearchLanguageRow &row);

} // namespace searchlanguagerows

} // namespace fq
