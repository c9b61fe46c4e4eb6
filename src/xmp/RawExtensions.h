// The process-wide sets of camera raw extensions that every module compares a file's lower-cased
// extension against.
#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>

namespace fq {

// "cr2", "cr3", "nef", "arw", "raf", "dng", "orf", "rw2", "pef", "srw", "kdc".
const QSet<QString> &rawExtensions();
// Raw files recognised but not decoded: "x3f".
const QSet<QString> &unsupportedRawExtensions();

// The path's extension, lower-cased, is in rawExtensions().
bool isRawFile(const QString &path);

} // namespace fq
