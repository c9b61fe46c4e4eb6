// Path helpers with the semantics of file URLs: inside the program a file URL is an absolute path
// QString, and these functions give the usual URL operations on it.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <ctime>
#include <optional>

namespace fq::path {

// Lexical clean-up, no filesystem access: repeated "/" collapse, "." components go, ".." removes
// the component before it ("/.." stays "/"; a relative path keeps leading ".."), and a trailing
// "/" goes (except for "/" itself). "" stays ""; a relative path that cancels out becomes ".".
QString standardized(const QString &path);

// The one form of an image's path that every module passes to the image level cache, whose
// folder names hash it: absolute (a relative path is taken against the current directory),
// lexically standardized, no trailing "/". Symbolic links are kept.
QString canonicalImagePath(const QString &path);

// The path with symbolic links resolved in every component, made absolute against the current
// directory and standardized. When the file does not exist, its nearest existing ancestor is
// resolved and the missing components are appended unchanged.
QString resolvingSymlinks(const QString &path);

// "/a/b.jpg" -> "b.jpg"; "/a/b/" -> "b"; "/" -> "/"; "" -> "".
QString lastComponent(const QString &path);

// The text after the last "." of the last component: "a.tar.gz" -> "gz"; ".hidden" -> "";
// "a." -> ""; "a" -> "". Case is kept.
QString extension(const QString &path);

// The path without "." and its extension; unchanged when extension() is empty.
QString deletingExtension(const QString &path);

// deletingExtension(path) plus "." and the new extension: "/a/b.xmp", "acr" -> "/a/b.acr";
// "/a/b", "xmp" -> "/a/b.xmp". An empty extension only deletes.
QString replacingExtension(const QString &path, const QString &newExtension);

// "/a/b" -> "/a"; "/a" -> "/"; "/" -> "/"; "a" -> "". A trailing "/" is ignored.
QString deletingLastComponent(const QString &path);

// Joins with exactly one "/" between the two parts; an empty component leaves the path as is.
QString appending(const QString &path, const QString &component);

// Modification time of the file (symbolic links followed), in full nanosecond precision.
std::optional<timespec> modificationTimespec(const QString &path);
// The same as nanoseconds since the Unix epoch.
std::optional<qint64> modificationTimeNs(const QString &path);
// The same as a QDateTime (UTC); QDateTime keeps milliseconds only, so compare the raw forms when
// a change within one millisecond matters.
std::optional<QDateTime> modificationDate(const QString &path);

// Size in bytes of the file (symbolic links followed); none when it cannot be read.
std::optional<qint64> fileSize(const QString &path);

} // namespace fq::path
