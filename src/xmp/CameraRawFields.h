// Module-private table of the CameraRawSettings fields and their crs names, shared by the record,
// the parser and the tests, so that each name is spelled once.
#pragma once

#include "xmp/CameraRawSettings.h"

#include <QtCore/QLatin1String>

#include <variant>
#include <vector>

namespace fq::detail {

using CameraRawMember = std::variant<std::optional<QString> CameraRawSettings::*,
    std::optional<qint64> CameraRawSettings::*, std::optional<double> CameraRawSettings::*,
    bool CameraRawSettings::*, std::optional<bool> CameraRawSettings::*,
    std::optional<QList<QPointF>> CameraRawSettings::*>;

struct CameraRawField {
    QLatin1String crsName;
    CameraRawMember member;
    bool readByParser;
};

// All 166 fields in declaration order.
const std::vector<CameraRawField> &cameraRawFields();

// The field stored under the exact crs name, or null.
const CameraRawField *cameraRawFieldNamed(QStringView crsName);

// The field the parser reads for a local name, accepting both the listed name and its form with
// the first letter (or the "FQ" prefix) lowered; null for names the parser does not read.
const CameraRawField *parserCameraRawField(QStringView localName);

} // namespace fq::detail
