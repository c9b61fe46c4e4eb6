// Small texts and file steps of the originals exchange.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QString>

namespace fq::originals {

// A text another computer wrote, fit for one log line: control characters become "?".
QString peerText(const QString &text);

// A byte count as a file size reads: "512 byte", "1,5 MB" in the C locale's digits ("1.5 MB").
QString fileSizeText(qint64 bytes);

// Makes the staging folder, readable by this user alone.
void ensureStagingFolder(const QString &folder);
// The same, and removes what an earlier run left in it.
void prepareStagingFolder(const QString &folder);

// What placing a file came to.
enum class Placement { placed, alreadyThere };

// Copies the file to the destination through a hidden temporary beside it, renamed into place only
// when no file holds the name: a file already there is never replaced. Makes the destination's
// folder. The error text on failure.
Expected<Placement, QString> placeCopy(const QString &source, const QString &destination);

// Whether the path, with symbolic links resolved, lies below the folder (also resolved).
bool liesInside(const QString &path, const QString &folder);

} // namespace fq::originals
