/*
 * Builds for each target image a record that mixes the copied settings with the image's own and
 * hands it to a writer. pasteInBackground supplies the sidecar reader and the clipboard writer on
 * a global queue; pasteFamilies runs the loop of reading, merging and writing inside one undo
 * transaction. The checked families are kept in the defaults as the texts of rawValue, so saving
 * and restoring depend on the same table.
 */
#include "commands/PasteSpecial.h"

#include "develop/DevelopClipboard.h"
#include "develop/EditHistoryStore.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "utils/Log.h"
#include "xmp/SidecarUndoHook.h"

#include <QtCore/QCoreApplication>

namespace fq::pastespecial {

const QList<PasteSpecialFamily> &allFamilies()
{
    using F = PasteSpecialFamily;
    // Restoring, saving and logging walk this list: a family left out of it would be dropped from
    // all three without a message.
    static const QList<F> families { F::basic, F::toneCurve, F::filmSimulation, F::printSimulation, F::lut, F::ofx,
        F::straighten, F::crop };
    return families;
}

QString rawValue(PasteSpecialFamily family)
{
    // Indexed by the enum's numeric value, so the order must follow the declaration: lut is 4 and
    // takes the fifth text. The texts are also what the defaults hold; changing one makes lists
    // stored earlier lose that family.
    static const char *const names[] = { "basic", "toneCurve", "filmSimulation", "printSimulation", "lut", "ofx",
        "straighten", "crop" };
    return QString::fromLatin1(names[int(family)]);
}

QString title(PasteSpecialFamily family)
{
    // The same indexing as in rawValue, but these texts go through translation and are not stored,
    // so their wording can change freely.
    static const char *const titles[] = { "Basic controls (sliders, profile, color grading, HSL curves)", "Tone curve",
        "Film simulation", "Print simulation", "LUT (file, domain, on/off)", "OpenFX (plugin, parameters, on/off)",
        "Straighten", "Crop" };
    return QCoreApplication::translate("PasteSpecial", titles[int(family)]);
}

RawDevelopClipboard::Payload mergedPayload(const RawDevelopClipboard::Payload &copied,
    const RawDevelopClipboard::Payload &current, const QSet<PasteSpecialFamily> &families)
{
    using F = PasteSpecialFamily;
    // Starting from the target's record keeps every unchecked family as it is. A field that no
    // branch below assigns also keeps the target's value.
    RawDevelopClipboard::Payload merged = current;
    if (families.contains(F::basic)) {
        merged.values = copied.values;
        merged.profileName = copied.profileName;
        merged.preserveHighlights = copied.preserveHighlights;
        merged.preserveColors = copied.preserveColors;
        merged.colorWheels = copied.colorWheels;
        merged.hslCurves = copied.hslCurves;
        merged.wheelsEnabled = copied.wheelsEnabled;
        merged.hslEnabled = copied.hslEnabled;
        merged.denoise = copied.denoise;
    }
    if (families.contains(F::toneCurve))
        merged.toneCurve = copied.toneCurve;
    // The editor's wording: the film simulation is the record's print switch, the print
    // simulation its CMYK switch.
    if (families.contains(F::filmSimulation))
        merged.printSimulation = copied.printSimulation;
    if (families.contains(F::printSimulation))
        merged.cmykSimulation = copied.cmykSimulation;
    // The file, its name, its domain and the switch travel together; a path from one record with
    // the domain of another would describe a LUT that neither image had.
    if (families.contains(F::lut)) {
        merged.lutPath = copied.lutPath;
        merged.lutName = copied.lutName;
        merged.lutDomain = copied.lutDomain;
        merged.lutEnabled = copied.lutEnabled;
    }
    if (families.contains(F::ofx)) {
        merged.ofxPlugin = copied.ofxPlugin;
        merged.ofxParams = copied.ofxParams;
        merged.ofxEnabled = copied.ofxEnabled;
    }
    if (families.contains(F::straighten))
        merged.straighten = copied.straighten;
    if (families.contains(F::crop))
        merged.crop = copied.crop;
    return merged;
}

QSet<PasteSpecialFamily> rememberedFamilies()
{
    const std::optional<QStringList> stored = Defaults::shared().storedStringList(defaultsKey);
    // No stored list means every family, but a stored empty list gives an empty set, so unchecking
    // everything is remembered too.
    if (!stored)
        return QSet<PasteSpecialFamily>(allFamilies().begin(), allFamilies().end());
    QSet<PasteSpecialFamily> families;
    // Texts that match no family are skipped and repeats collapse in the set: "lut", "lut",
    // "other" gives just lut.
    for (const QString &each : *stored)
        for (PasteSpecialFamily family : allFamilies())
            if (rawValue(family) == each)
                families.insert(family);
    return families;
}

void rememberFamilies(const QSet<PasteSpecialFamily> &families)
{
    // Walks the fixed list instead of the set, whose iteration order is unspecified, so the same
    // choice is stored as the same list each time.
    QStringList values;
    for (PasteSpecialFamily family : allFamilies())
        if (families.contains(family))
            values << rawValue(family);
    Defaults::shared().setValue(defaultsKey, values);
}

QString headerText(int targetCount)
{
    if (targetCount == 1)
        return QCoreApplication::translate("PasteSpecial", "Paste the copied RAW settings onto 1 image:");
    return QCoreApplication::translate("PasteSpecial", "Paste the copied RAW settings onto %1 images:").arg(targetCount);
}

void pasteFamilies(const QStringList &targets, const RawDevelopClipboard::Payload &copied, const Reader &reader,
    const QSet<PasteSpecialFamily> &families, const Writer &writer)
{
    SidecarUndoHook::Transaction transaction = SidecarUndoHook::makeTransaction(
        QCoreApplication::translate("BrowserUndo", "Paste Settings"));
    SidecarUndoHook::withTransaction(transaction, [&] {
        // The writer is called once per target because each merged record holds that image's own
        // unchecked settings; one record for all targets would spread the first image's values to
        // the others.
        for (const QString &target : targets)
            writer(mergedPayload(copied, reader(target), families), { target });
    });
    if (transaction)
        transaction->finish();
    QStringList names;
    for (PasteSpecialFamily family : allFamilies())
        if (families.contains(family))
            names << rawValue(family);
    BufferedLogger::shared().log(QStringLiteral("📋 Paste Special: [%1] → %2 file(s)").arg(names.join(QStringLiteral(", "))).arg(targets.size()));
}

void pasteInBackground(const RawDevelopClipboard::Payload &copied, const QSet<PasteSpecialFamily> &families,
    const QStringList &targets, const std::optional<CameraRawSettings> &copiedSettings)
{
    // Leaves before any work is queued, so an empty paste makes no undo transaction and no log
    // line.
    if (targets.isEmpty())
        return;
    // The basic controls go in as the copied sidecar holds them, when that family is pasted.
    const std::optional<CameraRawSettings> basicControls
        = families.contains(PasteSpecialFamily::basic) ? copiedSettings : std::nullopt;
    // Everything is captured by value, since the caller's arguments may be gone by the time the
    // queue runs this.
    DispatchQueue::global(QoS::UserInitiated).async([copied, families, targets, basicControls] {
        pasteFamilies(
            targets, copied, [](const QString &image) { return RawEditHistory::currentPayload(image); }, families,
            [basicControls](const RawDevelopClipboard::Payload &payload, const QStringList &images) {
                RawDevelopClipboard::applyPayload(payload, images, QStringLiteral("APPLY_DEVELOP"), QString(), basicControls);
            });
    });
}

} // namespace fq::pastespecial
