// Module-private: writing a packet into an image file's own metadata.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QString>

namespace fq::detail {

// Puts the packet into the image's metadata without re-encoding its pixels and replaces the file
// in one rename; on failure the image is untouched and no temporary is left. The error is a
// short reason.
Expected<void, QString> embedPacketInImage(const QString &imagePath, const QString &packet);

} // namespace fq::detail
