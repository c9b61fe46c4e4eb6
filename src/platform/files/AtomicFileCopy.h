// Puts a copy of a file at a destination in one step: the destination holds its former content or
// the whole new file, never part of it. The source stays.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq {

// Nothing on success, else the failure's text; the destination is then as it was.
std::optional<QString> copyItemAtomically(const QString &source, const QString &destination);

} // namespace fq
