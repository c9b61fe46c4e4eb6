// The search-language rows; see SearchLanguageRows.h.
#include "preferences/SearchLanguageRows.h"

#include "browser/GridSort.h"
#include "search/DictionaryTranslation.h"
#include "search/SearchLanguages.h"
#include "search/SearchWordStemmer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSet>

#include <algorithm>

namespace fq::searchlanguagerows {

// Assembles the search languages with what each one has or lacks, sorts them and words their
// status lines. The building step gets its answers about installed data, stemmers and translations
// from functions passed in; the step for this computer gathers the real codes and lookups and
// hands them over. The status text is worked out later from a finished row alone.
QList<SearchLanguageRow> build(const QStringList &candidates, const QStringList &pinned,
    const std::function<bool(const QString &code)> &hasTextData, const std::function<bool(const QString &code)> &hasStemmer,
    const std::function<TranslationState(const QString &code)> &translation)
{
    QSet<QString> seen;
    QList<SearchLanguageRow> rows;
    const auto add = [&](const QString &code) {
        if (code.isEmpty() || seen.contains(code))
            return;
        seen.insert(code);
        // An empty data name leaves the package field empty too, and statusText then says there is
        // no data instead of naming a package.
        const QString data = textDataName(code);
        // English is the labels' own language.
        const TranslationState translated = translation && code != u"en" ? translation(code) : TranslationState {};
        rows.append({ code, searchLanguageDisplayName(code), pinned.contains(code), hasTextData(code),
            data.isEmpty() ? QString() : QStringLiteral("tesseract-ocr-") + data, hasStemmer(code), translated.installed,
            translated.packages });
    };
    // Pinned codes go in as given, unlike the candidates below, so they must already be normalised
    // for a candidate of the same language to count as a duplicate.
    for (const QString &code : pinned)
        add(code);
    for (const QString &candidate : candidates)
        add(normalizedSearchLanguageCode(candidate));
    // Codes are unique by now, so pinned rows never tie. Two unpinned rows that compare equal by
    // name may come out in either order, as std::sort is not stable.
    std::sort(rows.begin(), rows.end(),
        [&](const SearchLanguageRow &a, const SearchLanguageRow &b) { return rowOrder(a, b, pinned); });
    return rows;
}

QList<SearchLanguageRow> rowsOfThisComputer()
{
    QStringList pinned = defaultSearchLanguages();
    // The defaults keep their places and the missing built-in languages follow them; the locked
    // rows are shown in this order.
    for (const QString &code : builtInSearchLanguages()) {
        if (!pinned.contains(code))
            pinned.append(code);
    }
    const QString folder = textDataFolder();
    const QList<DictionaryPair> dictionaries = dictionaries::installedPairs();
    const QStringList candidates = searchLanguageCandidates(folder) + dictionaries::reachableLanguages(dictionaries)
        + dictionaries::languagesWithPackages();
    // The lookups borrow the folder and the dictionaries by reference, which holds because build
    // calls them before it returns and keeps none of them.
    return build(candidates, pinned,
        [&folder](const QString &code) { return hasTextData(code, folder); },
        [](const QString &code) { return WordStemmer::hasSnowballStemmer(code); },
        [&dictionaries](const QString &code) {
            if (const std::optional<DictionaryRoute> route = dictionaries::route(dictionaries, code))
                return TranslationState { true, route->packages() };
            return TranslationState { false, dictionaries::packagesFor(code) };
        });
}

bool rowOrder(const SearchLanguageRow &a, const SearchLanguageRow &b, const QStringList &pinned)
{
    const qsizetype aPinned = pinned.indexOf(a.id);
    const qsizetype bPinned = pinned.indexOf(b.id);
    // An unpinned language has index -1. With en and it pinned, fr against it compares -1 with 1
    // and gives false; it against fr passes this test and gives true at the next one.
    if (bPinned >= 0)
        return aPinned >= 0 && aPinned < bPinned;
    if (aPinned >= 0)
        return true;
    return finderCompare(a.name, b.name) < 0;
}

QString statusText(const SearchLanguageRow &row)
{
    // Free functions have no tr of their own, so the translation context is named here.
    const auto text = [](const char *source) { return QCoreApplication::translate("SearchLanguages", source); };
    QStringList parts;
    if (row.textData && row.stemmer)
        parts.append(text("installed"));
    if (!row.textData) {
        parts.append(row.textPackage.isEmpty() ? text("no text data for it")
                                               : text("needs the package %1").arg(row.textPackage));
    }
    if (!row.stemmer)
        parts.append(text("no stemmer for it"));
    // This part is added whatever the text data and stemmer are, so a row can say both that it is
    // installed and that translations need a package.
    if (!row.translationPackages.isEmpty()) {
        const QString packages = row.translationPackages.join(QStringLiteral(", "));
        parts.append(row.translation ? text("translations from %1").arg(packages) : text("translations need %1").arg(packages));
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace fq::searchlanguagerows
