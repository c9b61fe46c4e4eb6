// What the metadata pass reads of one image: its EXIF facts through the image metadata reader and
// its sidecar's rating, label, keywords and orientation.
#pragma once

#include "search/SearchIndex.h"

#include <optional>

namespace fq {

class XMPSidecarManager;

// Nothing when the image metadata reader cannot read the file.
std::optional<SearchMetaRecord> readSearchMetadata(const QString &path, XMPSidecarManager &reader);

// A file's modification date as the index stores it, in the same conversion the listing's dates
// take (whole milliseconds).
double searchFileTime(const QDateTime &date);

} // namespace fq
