// Writing an editor window's develop state into the image's sidecar: the camera-raw attributes the
// editor owns and the two dates change, everything else in the sidecar (other applications'
// values, rating, label, keywords) stays. Writes of one kind of window run one at a time, in the
// order they were asked for, on that kind's serial queue.
#pragma once

#include "develop/DevelopSettings.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QString>

#include <functional>

namespace fq {

// The program's own editor, or its twin on LibRaw's own processing.
enum class RawEditWindowKind { Own, Platform };

// "fenquill.rawedit.xmp" or "fenquill.rawedit.apple.xmp", created on first use and shared by all
// windows of that kind.
DispatchQueue rawEditSidecarQueue(RawEditWindowKind kind);

// Nothing in the state needs a sidecar: every value below 0.0001, no profile beyond the default,
// print and CMYK simulation and denoise off, the identity curve, no straighten, the full frame,
// no lookup table or plug-in, neutral colour wheels and HSL curves. Preserve switches and the
// enabled switches play no part.
bool isNeutralDevelopState(const RawDevelopClipboard::Payload &payload);

struct RawEditWriteOutcome {
    enum class Kind { Written, SkippedNeutral, Failed };
    Kind kind = Kind::Failed;
    QString error; // Failed: the writer's description

    bool keepsSidecarInStep() const { return kind != Kind::Failed; }
};

// Runs on the caller's thread (the window kind's queue). A neutral state of an image without a
// sidecar writes nothing; otherwise the image's XMP (a new one when it has none, with settings
// that hold no value) gets the state's camera-raw attributes and the modify and metadata dates,
// and goes through the writer. Logs
// "💾 sidecar written: " with the sidecar's name, or "⚠️ sidecar WRITE FAILED for " with the
// image's name and the error.
RawEditWriteOutcome writeDevelopSidecar(const QString &imageURL,
    const RawDevelopClipboard::Payload &payload, const std::function<void(const QString &)> &log);

// Cancel on an image that opened without develop settings: the develop settings the editor wrote
// since go from its sidecar, and a sidecar the editor made (`sidecarIsNew`) that then holds no
// rating, label, keywords, orientation or other values is removed whole. Answers whether the
// sidecar changed. Runs on the caller's thread (the window kind's queue).
bool removeDevelopSidecarSettings(
    const QString &imageURL, bool sidecarIsNew, const std::function<void(const QString &)> &log);

} // namespace fq
