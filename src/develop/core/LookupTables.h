// ".cube" lookup tables: parsed into the 2-D atlas the develop program samples (node r, g, b at
// column b·N + r, row g), cached per path and modification time, and the ACEScct input detection.
#pragma once

#include "develop/core/HalfImage.h"

#include <QByteArray>
#include <QString>

namespace fq {

// The table through the process-wide cache; size receives N (0 on failure). Failed reads are
// cached too, until the file's modification time changes.
FQImage FQLoadCubeLUT(const QString &path, int &size);

// The reader itself, without the cache.
FQImage FQParseCubeLUT(const QString &path, int &size);

// 3 when the file's "# Input:" line within its first 4096 bytes names ACEScct, else −1.
int FQDetectLUTDomain(const QString &path);

// The whole file when it is a regular file of 1 byte to 64 MiB, read without ever blocking on a
// FIFO or device. On failure bytes is empty.
bool FQReadFileBytes(const QString &path, QByteArray &bytes);

} // namespace fq
