// Opening an image's metadata through Exiv2, for every module that reads it.
#pragma once

#include <QtCore/QString>

#include <memory>

namespace Exiv2 {
class Image;
}

namespace fq {

// The image's metadata read through Exiv2 (initialising it first if launch has not), or null for
// a path that is not a regular file, an unknown format or a damaged file. Callers include
// <exiv2/exiv2.hpp> to use the result.
std::unique_ptr<Exiv2::Image> openExiv2Image(const QString &path);

} // namespace fq
