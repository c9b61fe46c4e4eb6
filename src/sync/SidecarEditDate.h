// When a sidecar was last edited: its "xmp:ModifyDate", or, for a text another program wrote
// without one, the time its file was last written.
#pragma once

#include "librarykit/TWXMPDocument.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace fq {

// Nothing only when the text has no date and the file cannot be read.
std::optional<QDateTime> sidecarEditDate(const TWXMPDocument &document, const QString &sidecarPath);

} // namespace fq
