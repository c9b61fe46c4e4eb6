// What the XMP Data tab shows of an image's develop settings and rating: the develop rows with
// their bars, the look chips, the stars. Pure functions, tested without a view.
#pragma once

#include "xmp/CameraRawSettings.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct XMPDevelopRow {
    QString label;
    QString value;
    std::optional<double> bar; // a signed fraction; the view clamps it to [-1, 1]
};

struct XMPLookChip {
    QString label;
    QString value;
    bool on = true;
};

namespace xmpDataFormat {

QList<XMPDevelopRow> developRows(const CameraRawSettings &settings);
QList<XMPLookChip> lookChips(const CameraRawSettings &settings);
// "★★★☆☆"; a rating above five shows five filled stars, none below one.
QString starsText(qint64 rating);
// The number of lines of a sidecar's text: its parts split at each line feed.
qsizetype lineCount(const QString &text);
// "Develop settings version … · process …", or nothing when neither version is set.
std::optional<QString> versionFooter(const CameraRawSettings &settings);

} // namespace xmpDataFormat
} // namespace fq
