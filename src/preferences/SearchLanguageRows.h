// The search-language list's rows: one per language this computer can read text in or stem, the
// languages that are always on first, then the others by name, each with what it has or lacks.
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
    // Text is read in it and its words are stemmed: it can be switched on.
    bool ready() const { return textData && stemmer; }
    bool operator==(const SearchLanguageRow &) const = default;
};

namespace searchlanguagerows {

// One row per candidate code (normalised; the first of two that give one code wins), plus the
// pinned languages (those always on, in order) whatever the candidates, sorted by rowOrder.
QList<SearchLanguageRow> build(const QStringList &candidates, const QStringList &pinned,
    const std::function<bool(const QString &code)> &hasTextData, const std::function<bool(const QString &code)> &hasStemmer);
// The rows of this computer: its candidates, the always-on languages pinned (English, this
// computer's language, Italian), the installed data and Snowball's stemmers.
QList<SearchLanguageRow> rowsOfThisComputer();

// True when `a` goes before `b`: pinned languages first in their own order, then by name in the
// file manager's order.
bool rowOrder(const SearchLanguageRow &a, const SearchLanguageRow &b, const QStringList &pinned);

// "installed", or what is missing: "needs the package tesseract-ocr-fra", "no stemmer for it",
// or both.
QString statusText(const SearchLanguageRow &row);

} // namespace searchlanguagerows

} // namespace fq
