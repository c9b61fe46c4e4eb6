// The search-language rows; see SearchLanguageRows.h.
#include "preferences/SearchLanguageRows.h"

#include "browser/GridSort.h"
#include "search/SearchLanguages.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSet>

#include <algorithm>

namespace fq::searchlanguagerows {

QList<SearchLanguageRow> build(const QStringList &engineLanguages,
    const std::function<PackStatus(const QString &code)> &statusOf)
{
    const QStringList defaults = defaultSearchLanguages();
    const auto isDefault = [&](const QString &code) {
        return defaults.contains(normalizedSearchLanguageCode(code));
    };
    QSet<QString> seen;
    QList<SearchLanguageRow> rows;
    for (const QString &language : engineLanguages) {
        const QString code = normalizedSearchLanguageCode(language);
        if (code.isEmpty() || seen.contains(code))
            continue;
        seen.insert(code);
        if (code == u"en") {
            rows.append({ code, searchLanguageDisplayName(code), true, isDefault(code), true });
            continue;
        }
        const PackStatus status = statusOf(code);
        if (status == PackStatus::unsupported)
            continue;
        rows.append({ code, searchLanguageDisplayName(code), status == PackStatus::installed,
            isDefault(code), true });
    }
    for (const QString &code : defaults) {
        if (seen.contains(code))
            continue;
        seen.insert(code);
        rows.append({ code, searchLanguageDisplayName(code), false, true, false });
    }
    std::sort(
        rows.begin(), rows.end(), [&](const SearchLanguageRow &a, const SearchLanguageRow &b) {
            return rowOrder(a, b, defaults);
        });
    return rows;
}

bool rowOrder(const SearchLanguageRow &a, const SearchLanguageRow &b, const QStringList &defaults)
{
    const qsizetype aDefault = defaults.indexOf(a.id);
    const qsizetype bDefault = defaults.indexOf(b.id);
    if (bDefault >= 0)
        return aDefault >= 0 && aDefault < bDefault;
    if (aDefault >= 0)
        return true;
    return finderCompare(a.name, b.name) < 0;
}

QString statusText(const SearchLanguageRow &row, const std::optional<QString> &downloading)
{
    const auto text
        = [](const char *source) { return QCoreApplication::translate("SearchLanguages", source); };
    if (!row.supported)
        return text("no translation available");
    if (downloading == row.id)
        return text("downloading…");
    if (row.installed)
        return text("installed");
    return text("download needed");
}

} // namespace fq::searchlanguagerows
