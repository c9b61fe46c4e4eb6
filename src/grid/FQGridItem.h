// One cell of the thumbnail grid: the model object the bridge builds and the grid view draws.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>

#include <cstdint>
#include <memory>
#include <optional>

namespace fq {

// Main thread. The bridge creates an item; the view keeps it in its list and changes only
// subCount, rating, editsMask, hasEdits, hasXMP and labelColor in place.
struct FQGridItem {
    QString fileType;                  // short type label of an image, empty for none
    std::uint32_t fileTypeColor = 0;   // ARGB colour of the type label
    QString itemID;                    // "folder-" + path or "image-" + the image's identifier
    QString url;                       // absolute path of the file or folder
    QString name;                      // display name of the cell
    bool isFolder = false;
    qint64 subCount = -1;              // entries of a folder; negative while unknown
    bool hasXMP = false;
    bool hasEdits = false;
    std::uint64_t editsMask = 0;
    qint64 rating = 0;
    bool isAlias = false;
    QString aliasOriginURL;            // the file an alias points to, empty for none
    bool isHDR = false;
    bool isWebPublished = false;
    bool isWebUploading = false;
    bool isOriginalMissing = false;
    bool isPreviewSource = false;
    bool isSharedFolder = false;
    std::optional<QColor> labelColor;
};

using FQGridItemPtr = std::shared_ptr<FQGridItem>;

} // namespace fq
