// One image's XMP packet as a value: member records per namespace, each absent until the packet
// held a property of that namespace, plus facts about the packet itself.
#pragma once

#include "xmp/CameraRawSettings.h"

#include <QtCore/QDateTime>
#include <QtCore/QHashFunctions>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

// Where a packet was read from.
enum class XMPSource {
    None, // no packet read, or the reader set no origin
    Embedded, // inside the image file
    Sidecar, // a sidecar with the extension "xmp" (any case)
    AcrSidecar, // a sidecar with the extension "acr" (any case)
};

inline size_t qHash(XMPSource source, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(source), seed);
}

// Properties of the XMP basic namespace ("xmp").
struct BasicXMPMetadata {
    std::optional<QDateTime> createDate;
    std::optional<QDateTime> modifyDate;
    std::optional<QDateTime> metadataDate;
    std::optional<QString> creatorTool;
    std::optional<QString> format; // never filled by the parser
    std::optional<qint64> rating; // star rating; the rating service writes 0 to 5
    std::optional<QString> label; // colour label by name
};

// Properties of the Dublin Core namespace ("dc").
struct DublinCoreMetadata {
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QStringList> subject; // the keyword bag, in document order
    std::optional<QString> creator;
    std::optional<QString> rights;
    std::optional<QString> format; // never filled by the parser
};

// Properties of the IPTC Core namespace ("Iptc4xmpCore").
struct IPTCMetadata {
    std::optional<QStringList> keywords;
    std::optional<QString> headline;
    std::optional<QString> caption;
    std::optional<QString> byline; // never filled by the parser
    std::optional<QString> copyright; // "CopyrightNotice"
    std::optional<QString> location;
    std::optional<QString> city;
    std::optional<QString> state;
    std::optional<QString> country;
    std::optional<QString> category; // never filled by the parser
};

// Properties of the Photoshop namespace ("photoshop").
struct PhotoshopMetadata {
    std::optional<QString> colorMode;
    std::optional<QString> iccProfile;
    std::optional<QString> documentID;
    std::optional<QString> originalDocumentID;
    std::optional<QStringList> history; // never filled by the parser
    std::optional<QStringList> textLayers; // never filled by the parser
    std::optional<QString> credit;
    std::optional<QString> source;
};

// A plain value type: copies are independent; readers on background queues build one and hand
// copies to other threads. Shared views of one parse go through a reference that holds a record,
// never through mutation of one record from two threads.
struct XMPMetadata {
    // Present as soon as the parser applied any property of the packet; starts from the defaults.
    std::optional<CameraRawSettings> cameraRawSettings;
    std::optional<PhotoshopMetadata> photoshop;
    std::optional<IPTCMetadata> iptc;
    std::optional<DublinCoreMetadata> dublinCore;
    std::optional<BasicXMPMetadata> basic;
    XMPSource source = XMPSource::None;
    std::optional<QString> rawXML; // the complete packet text that was parsed
    std::optional<QDateTime> metadataDate; // same value as basic->metadataDate after a parse
    std::optional<QString> twAssetID; // library identity, trimmed, never empty after a parse
    std::optional<qint64> tiffOrientation; // EXIF orientation code 1 to 8
};

} // namespace fq
