// The lookup-table library: ".cube" files in "Fenquill/LUTs", refilled from the tables the program
// ships, and the resolution of a stored table reference (name, path) to a file on this machine.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

// "<Application Support>/LUTs".
QString lutLibraryFolder();

// The tables shipped in the data folder ("BaseLUTs", else "Resources/BaseLUTs", else its top).
QStringList shippedLUTURLs();

// Installs missing shipped tables, then lists the library's ".cube" files sorted by file name
// (localised, case-insensitive).
QStringList lutLibraryURLs();

// Normalised name → file, built once per process (library copies win over shipped files).
QHash<QString, QString> lutIndex();

// Trimmed, a ".cube" extension (any case) removed, lower-cased.
QString normalizedLUTName(const QString &text);

// Whether the table file is the one the stored name (else the stored path's file name) names.
bool lutNameMatches(const QString &tableURL, const std::optional<QString> &lutName,
    const std::optional<QString> &lutPath);

namespace RawDevelopClipboard {

// By name in the library, then the stored path when a file exists there, then the path's file
// name in the library.
std::optional<QString> resolveLUTURL(
    const std::optional<QString> &lutName, const std::optional<QString> &lutPath);

} // namespace RawDevelopClipboard

void resetLUTIndexForTesting();

} // namespace fq
