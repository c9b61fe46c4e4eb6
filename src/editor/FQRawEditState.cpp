// The draw snapshot and its refresh; see FQRawEditState.h.
#include "editor/FQRawEditState.h"

#include "editor/FQRawEditView.h"

#include <QtCore/QFileInfo>

#include <cmath>

namespace fq {

// Copies the editor view's live state into one snapshot and derives display texts from it. The
// refresh reads the view's members and helpers, while the status line and the profile name read
// only the snapshot, so they are as current as the last refresh. Profile names and their invalid
// marks are filled in the same loop, so one index means the same profile in both lists. An index
// outside the names, such as -1, gives "sRGB", and a name without a mark counts as valid.
QString FQRawEditState::profileDisplayName(int index) const
{
    if (index < 0 || index >= profileNames.size())
        return QStringLiteral("sRGB");
    const bool bad = std::size_t(index) < profileBad.size() && profileBad[std::size_t(index)];
    return bad ? profileNames[index] + QStringLiteral("  (invalid)") : profileNames[index];
}

// Later cases override earlier ones: saving wins over the crop hint, which wins over the status
// text. The size line appears only when all of these leave the text empty.
QString FQStatusLineText(const FQRawEditState &s)
{
    QString text = s.status;
    if (s.cropMode && !s.saving) {
        text = QStringLiteral("Crop — drag the rect, Return applies, Esc cancels");
        if (s.cropRotating)
            text = QString::asprintf("Rotate %.1f°", double(s.cropRotationTotalDeg));
    }
    // The progress is -1 by default, so it is raised to 0 before it is shown; 0.354 reads as 35%.
    if (s.saving)
        text = QString::asprintf(
            "Saving… %d%%", int(std::lround(std::max(s.saveProgress, 0.0f) * 100)));
    // Needs a known image width. The full raster's size is preferred once there is one; until then
    // the image's recorded size stands in.
    if (text.isEmpty() && s.imageWidth > 0) {
        const int w = s.haveFullRaster ? s.fullRasterW : s.imageWidth;
        const int h = s.haveFullRaster ? s.fullRasterH : s.imageHeight;
        text = QStringLiteral("%1 × %2").arg(w).arg(h);
        if (!s.cameraLine.isEmpty())
            text += QStringLiteral("   •   ") + s.cameraLine;
        if (!s.probePixel.isEmpty())
            text += QStringLiteral("   •   ") + s.probePixel;
        // The HDR wording depends on deep colour too: edrActive alone adds nothing.
        if (s.deepColorActive)
            text += s.edrActive ? QStringLiteral("   •   10-bit P3 HDR")
                                : QStringLiteral("   •   10-bit P3");
    }
    return text;
}

// Fills the view's single snapshot in place and returns a reference to it, so the next refresh
// changes what an earlier caller still holds. A field added to the snapshot must be assigned here,
// or it keeps its old value.
const FQRawEditState &FQRawEditView::refreshEditState()
{
    FQRawEditState &s = m_drawState;
    const QString name = QFileInfo(m_url).fileName();
    s.fileName = name;
    s.fileNameIsPreview = !isPlatformVariant() && m_previewSource.has_value();
    s.previewNote.clear();
    s.adjust = m_values.adjust();
    s.wheels = m_values.wheels();
    s.wheelsEnabled = m_values.wheelsEnabled;
    s.hslPoints = m_values.hslPoints();
    s.hslOn = m_values.hslOn();
    s.hslEnabled = m_values.hslEnabled;
    s.preserveHighlights = m_values.preserveHighlights;
    s.preserveColors = m_values.preserveColors;
    s.printSimulation = m_values.printSimulation;
    s.cmykSimulation = m_values.cmykSimulation;
    s.denoise = m_values.denoise;
    s.cmykDebug = m_values.cmykDebug;
    s.lutDomain = m_values.lutDomain();
    s.presetName = m_values.presetName().value_or(QString());
    s.presetLabel = headerPresetLabel();
    const QString lutPath = m_values.lutPath().value_or(QString());
    // The file name from a path wins; the stored name is used only when there is no path, and with
    // neither the name is empty.
    s.lutName = !lutPath.isEmpty() ? QFileInfo(lutPath).fileName()
                                   : m_values.lutName().value_or(QString());
    s.haveLUTImage = bool(m_values.lutImage());
    s.lutEnabled = m_values.lutEnabled;
    s.ofxIdentifier = m_ofx.identifier.value_or(QString());
    s.ofxLabel = m_ofx.label.value_or(QString());
    s.ofxParamCount = int32_t(m_ofx.params.size());
    s.ofxBusy = m_ofx.busy;
    s.ofxEnabled = m_ofx.enabled;
    // The snapshot outlives each refresh, so both lists are emptied first; otherwise every refresh
    // would append the profiles again.
    s.profileNames.clear();
    s.profileBad.clear();
    for (int i = 0; i < m_profiles.count(); ++i) {
        s.profileNames << m_profiles.name(i);
        s.profileBad.push_back(m_profiles.isBad(i) ? 1 : 0);
    }
    s.profileIndex = m_profiles.index();
    s.profileActive = m_profiles.hasColorSpace();
    s.proofLattice = m_profiles.proofLattice();
    s.profileOpen = m_profiles.open;
    s.profileHover = m_profiles.hover;
    s.profileScroll = m_profiles.scroll;
    s.dragIndex = m_dragIndex;
    s.pressedButton = m_pressedButton;
    s.activeToolID = activeToolID();
    s.zoom = m_camera.zoom;
    s.panX = m_camera.panX;
    s.panY = m_camera.panY;
    // The image is fetched once and its size read from that same copy, so the two agree. Without
    // an image the size is 0 × 0.
    s.shown = shownPreviewImage();
    s.shownW = s.shown ? s.shown->width() : 0;
    s.shownH = s.shown ? s.shown->height() : 0;
    s.cropMode = m_cropMode;
    s.cropOverlayReady = cropOverlayReady();
    s.dragCropL = m_dragCrop.left;
    s.dragCropT = m_dragCrop.top;
    s.dragCropR = m_dragCrop.right;
    s.dragCropB = m_dragCrop.bottom;
    s.cropRotating = m_cropRotating;
    s.cropRotHold = m_cropRotHold;
    s.cropRotDelta = m_cropRotDelta;
    s.cropRotStartDeg = m_cropRotStartDeg;
    s.cropRotationTotalDeg = cropRotationTotalDeg();
    s.lineActive = m_lineActive;
    s.lineX1 = float(m_lineX1);
    s.lineY1 = float(m_lineY1);
    s.lineX2 = float(m_lineX2);
    s.lineY2 = float(m_lineY2);
    s.status = m_status;
    s.cameraLine = m_images.cameraLine;
    s.probePixel = m_probePixel;
    s.saving = m_saving;
    s.saveProgress = m_saveProgress;
    s.imageWidth = m_images.imageWidth;
    s.imageHeight = m_images.imageHeight;
    // The flag and the size come from the same raster, and the status line reads the size only
    // when the flag is set.
    s.haveFullRaster = bool(m_images.fullRaster);
    s.fullRasterW = s.haveFullRaster ? m_images.fullRaster->width() : 0;
    s.fullRasterH = s.haveFullRaster ? m_images.fullRaster->height() : 0;
    s.deepColorActive = m_deepColorActive;
    s.edrActive = m_edrActive;
    // The display image and the linear flag together decide whether the shown image counts as
    // developed. The plug-in's image replaces it only while a display image exists and the plug-in
    // is enabled.
    s.displayImage = m_images.displayImage;
    s.embeddedLinear = m_images.embeddedLinear;
    s.ofxImage = m_ofx.image;
    s.backingScale = float(backingScale());
    s.colorGradingSummary = colorGradingSummary();
    s.hslCurvesSummary = hslCurvesSummary();
    s.scopeSlotEnabled = m_scopeSlotEnabled;
    // Only whether the host supplies a title is kept, not its text.
    s.hostPrimaryAction = fqHostPrimaryActionTitle().has_value();
    s.interacting = isInteracting();
    return s;
}

} // namespace fq
