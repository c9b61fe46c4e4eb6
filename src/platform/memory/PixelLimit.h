// The largest picture the program decodes, develops or renders whole: past it one full-size
// float buffer alone would not fit in a desktop's memory.
#pragma once

namespace fq {

constexpr long long kMaxPicturePixels = 150'000'000;

} // namespace fq
