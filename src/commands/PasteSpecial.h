// Pasting chosen families of the copied develop settings onto the target images as one undo step
// "Paste Settings"; the families checked last time are remembered.
#pragma once

#include "develop/DevelopSettings.h"
#include "xmp/CameraRawSettings.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>

namespace fq {

enum class PasteSpecialFamily { basic, toneCurve, filmSimulation, printSimulation, lut, ofx, straighten, crop };

namespace pastespecial {

inline const QString defaultsKey = QStringLiteral("FQPasteSpecialFamilies");

// In declaration order.
const QList<PasteSpecialFamily> &allFamilies();
QString rawValue(PasteSpecialFamily family);
QString title(PasteSpecialFamily family);

// The record with each checked family's fields from `copied` and every other field from
// `current`; list fields and the crop's four edges travel whole.
RawDevelopClipboard::Payload mergedPayload(const RawDevelopClipboard::Payload &copied,
    const RawDevelopClipboard::Payload &current, const QSet<PasteSpecialFamily> &families);

// Every family without a stored list (or with a value that is no list of texts).
QSet<PasteSpecialFamily> rememberedFamilies();
void rememberFamilies(const QSet<PasteSpecialFamily> &families);

// "Paste the copied RAW settings onto 1 image:" and the plural form.
QString headerText(int targetCount);

using Reader = std::function<RawDevelopClipboard::Payload(const QString &imageURL)>;
using Writer = std::function<void(const RawDevelopClipboard::Payload &, const QStringList &imageURLs)>;
// One transaction "Paste Settings" around every target's merged write, on the calling thread.
void pasteFamilies(const QStringList &targets, const RawDevelopClipboard::Payload &copied, const Reader &reader,
    const QSet<PasteSpecialFamily> &families, const Writer &writer);
// The same on the global user-initiated queue with the sidecar reader and the clipboard writer;
// `copiedSettings` (the copied sidecar's, when known) gives the basic family's controls exactly.
void pasteInBackground(const RawDevelopClipboard::Payload &copied, const QSet<PasteSpecialFamily> &families,
    const QStringList &targets, const std::optional<CameraRawSettings> &copiedSettings = std::nullopt);

} // namespace pastespecial
} // namespace fq
