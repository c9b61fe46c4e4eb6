// The keys and values of a record as deterministic JSON bytes, the form in which stores keep them.
// Files are kept by a store-chosen name (a content hash), never by a path.
#pragma once

#include "platform/cloud/CloudValue.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <optional>

namespace fq::cloudcodec {

using Fields = std::map<QString, CloudValue>;

// References keep their owner as the store names users; the callers translate the owner name by
// which a user calls their own zones.
// Nothing when a value cannot be stored (a number that is not finite, a file the store has no
// name for).
std::optional<QByteArray> encode(const Fields &fields, const std::function<std::optional<QString>(const CloudAsset &)> &assetName);
// Nothing for bytes this codec did not write.
std::optional<Fields> decode(const QByteArray &bytes, const std::function<CloudAsset(const QString &)> &assetFile);

} // namespace fq::cloudcodec
