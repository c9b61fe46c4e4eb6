// A favourite of the sidebar: a folder, or a single photo, the user keeps at hand.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

namespace fq {

struct MappedFolder {
    QUuid id; // new for every favourite at each load; not kept across launches
    QString url; // absolute path
    bool isPhoto = false; // an existing item that is not a directory
    bool isAvailable = true; // false when missing on a disk that is not mounted

    friend bool operator==(const MappedFolder &, const MappedFolder &) = default;
};

} // namespace fq
