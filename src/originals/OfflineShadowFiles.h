// Reading sidecars for the offline shadow: its copies and the disk's own files (internal to the
// originals module).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace fq::offline_shadow {

void log(const QString &line);
// The whole file, none when it cannot be read or is over 16 MB: sidecars are small text files,
// and anything larger is not copied into the shadow.
std::optional<QByteArray> readSmallFile(const QString &path);
// The whole file, none when it cannot be read.
std::optional<QByteArray> readWholeFile(const QString &path);
// The sidecar's text: UTF-8, else ISO Latin-1 (which every byte sequence is), as sidecars are
// read everywhere else.
QString decodeText(const QByteArray &bytes);
// SHA-256, in hex.
QString digestOf(const QByteArray &bytes);

} // namespace fq::offline_shadow
