// Every file this computer removes or moves inside the local copies goes through these: the target
// must lie strictly below "Shared" or "From My Devices", whatever names peers sent.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq::sharedcopies {

// Whether the path lies strictly below one of the two roots, each component an ordinary name and
// no folder on the way a symbolic link.
bool isInsideCopyRoots(const QString &base, const QString &path);
// Removes a file or a folder with its content; false (and nothing touched) outside the roots.
bool removeInsideCopyRoots(const QString &base, const QString &path);
// Moves a file or folder; both places must lie inside the roots. The error's text on failure.
std::optional<QString> moveInsideCopyRoots(const QString &base, const QString &from, const QString &to);

} // namespace fq::sharedcopies
