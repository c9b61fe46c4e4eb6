// The quality setting a JPEG was saved with, recovered from its quantisation tables, so that a
// file that must be encoded again keeps the quality its author chose.
#pragma once

#include <QtCore/QByteArray>

#include <optional>

namespace fq {

// The IJG quality (1 to 100) whose scaled standard luminance table is nearest (least summed
// difference) to the table the file's first component uses; the higher quality on a tie. None
// when the header or that table cannot be read. Files made with other tables get the nearest
// IJG quality.
std::optional<int> estimateJpegQuality(const QByteArray &jpeg);

} // namespace fq
