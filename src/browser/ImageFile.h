// One image file of a listing, as the browser and its views know it.
#pragma once

#include <QtCore/QString>

namespace fq {

struct ImageFile {
    QString url; // absolute path
    QString name; // last path component

    friend bool operator==(const ImageFile &, const ImageFile &) = default;
};

} // namespace fq
