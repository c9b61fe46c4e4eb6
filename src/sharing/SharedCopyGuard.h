// Every file this computer writes, removes or moves inside the local copies goes through these:
// the target must lie strictly below "Shared" or "From My Devices", whatever names peers sent, and
// no link below those roots is ever followed, whoever planted it and when.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace fq::sharedcopies {

// The root ("Shared" or "From My Devices") the path lies strictly below, lexically; none otherwise.
std::optional<QString> copyRootOf(const QString &base, const QString &path);
// Whether the path lies strictly below one of the two roots, each component an ordinary name and
// no folder on the way a symbolic link (a check ahead of the work; the work itself is confined).
bool isInsideCopyRoots(const QString &base, const QString &path);
// Removes a file or a folder with its content (links inside as links); false (and nothing
// touched) outside the roots or through a link.
bool removeInsideCopyRoots(const QString &base, const QString &path);
// Moves a file or folder; both places must lie inside the roots. The error's text on failure.
std::optional<QString> moveInsideCopyRoots(const QString &base, const QString &from, const QString &to);
// Makes the folder with the ones above it below its root. The error's text on failure.
std::optional<QString> makeFoldersInsideCopyRoots(const QString &base, const QString &folder);
// Writes the file whole in its existing folder; a link at its name is replaced, never followed.
// The error's text on failure.
std::optional<QString> writeInsideCopyRoots(const QString &base, const QString &file, const QByteArray &bytes);
// The file's text (UTF-8, else Latin-1, as the record kit reads a sidecar) when it is an ordinary
// file below the roots; a link is not read. None otherwise.
std::optional<QString> readInsideCopyRoots(const QString &base, const QString &file);
// Removes an empty folder below the roots; false otherwise.
bool removeEmptyFolderInsideCopyRoots(const QString &base, const QString &folder);

} // namespace fq::sharedcopies
