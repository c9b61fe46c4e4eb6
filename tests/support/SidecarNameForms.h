// A folder holding images beside sidecars in every name form the lookup knows: plain and
// qualified, any letter case, several candidates for one image, "acr" files, stems that begin
// other stems, and sidecars that are directories or links, dangling or not. Generated from a seed.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>

namespace fq::test {

struct SidecarFormsFolder {
    QStringList images; // the image files written
    QStringList queries; // every image name the folder could hold, written or not
};

// Writes the folder (created when missing); whatever the seed, it holds one sidecar of no image,
// "zz_orphan.xmp", and two raw images whose "acr" sidecars are a dangling link and a directory.
SidecarFormsFolder writeSidecarFormsFolder(const QString &folder, std::uint32_t seed);

} // namespace fq::test
