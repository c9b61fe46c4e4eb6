// The develop clipboard and applying one develop-settings record to many images' sidecars as one
// undoable step. Every apply of develop settings (paste, presets, editors, revert) ends here.
#pragma once

#include "develop/DevelopSettings.h"
#include "xmp/CameraRawSettings.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace fq {

namespace RawDevelopClipboard {

// The process's clipboard slot: main thread only, never persisted.
std::optional<Payload> &current();

// Puts the image's current sidecar settings on the clipboard (the default record when it has
// none) and logs the copy.
void copy(const QString &imageURL);

// The camera-raw settings of the sidecar the clipboard's record was copied from, while the
// clipboard still holds that record (main thread). A paste carries their basic controls exactly,
// also those the record has no field for.
std::optional<CameraRawSettings> copiedSettings();

// Writes the record into the images' sidecars; with `basicControls`, the basic controls of those
// settings go in exactly (copyBasicControls). Inside the calling thread's sidecar undo
// transaction it runs at once and joins it; otherwise it runs on the global user-initiated queue
// in a transaction of its own. An empty list does nothing.
void applyPayload(const Payload &payload, const QStringList &imageURLs, const QString &kind,
    const QString &detail = QString(), const std::optional<CameraRawSettings> &basicControls = std::nullopt);

// "Apply Preset", "Paste RAW Settings" or "Apply Develop Settings".
QString undoActionName(const QString &kind);

// Runs the work inside a new sidecar undo transaction named after the kind (or without one when
// no transaction factory is installed).
void withUndoTransaction(const QString &kind, const std::function<void()> &work);

// The batch itself, on the calling thread.
void writePayload(const QStringList &imageURLs, const Payload &payload, const QString &kind,
    const QString &detail, const std::optional<CameraRawSettings> &basicControls = std::nullopt);

// The operations log's details text for a batch of count images.
QString operationDetails(const QString &detail, qsizetype count);

} // namespace RawDevelopClipboard
} // namespace fq
