// The search-language list's rows: one per language English can be translated into, the default
// languages first, then the others by name, each with its status text.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace fq {

struct SearchLanguageRow {
    QString id; // search-language code
    QString name; // display name
    bool installed = false; // the translation pack from English is installed
    bool locked = false; // a default language: always on
    bool supported = false; // English can be translated into it
    bool operator==(const SearchLanguageRow &) const = default;
};

namespace searchlanguagerows {

enum class PackStatus { installed, supported, unsupported };

// The rows of a translation engine's languages (identifiers in its order) with the pack status
// it reports for each: one row per code (the first language that yields it wins), no row for an
// unsupported one, English always installed, every default language present (locked, and marked
// unsupported when the engine does not list it); sorted by rowOrder.
QList<SearchLanguageRow> build(const QStringList &engineLanguages,
    const std::function<PackStatus(const QString &code)> &statusOf);

// True when `a` goes before `b`: default languages first in their own order, then by name in
// the file manager's order.
bool rowOrder(const SearchLanguageRow &a, const SearchLanguageRow &b, const QStringList &defaults);

// "no translation available", "downloading…" (while its pack is being prepared), "installed" or
// "download needed", in that order of precedence.
QString statusText(const SearchLanguageRow &row, const std::optional<QString> &downloading);

} // namespace searchlanguagerows

} // namespace fq
