// The editor view's draw snapshot: copies of everything the panel, header, status line, overlays
// and preview drawing read, refreshed before every drawing pass and accessibility query, so one
// pass sees one consistent state. Main thread; plain values and shared images.
#pragma once

#include "develop/core/DevelopInputs.h"
#include "editor/FQRawLayout.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace fq {

struct FQRawEditState {
    QString fileName;
    bool fileNameIsPreview = false;
    QString previewNote;
    std::array<float, 12> adjust {};
    FQColorWheels wheels;
    bool wheelsEnabled = false;
    std::vector<float> hslPoints;
    bool hslOn = false;
    bool hslEnabled = false;
    bool preserveHighlights = false;
    bool preserveColors = false;
    bool printSimulation = false;
    bool cmykSimulation = false;
    bool denoise = false;
    int32_t cmykDebug = 0;
    int32_t lutDomain = 0;
    QString presetName;
    QString presetLabel; // "Preset: " and the name, or "—"
    QString lutName;
    bool haveLUTImage = false;
    bool lutEnabled = false;
    QString ofxIdentifier;
    QString ofxLabel;
    int32_t ofxParamCount = 0;
    bool ofxBusy = false;
    bool ofxEnabled = false;
    QStringList profileNames;
    std::vector<uint8_t> profileBad;
    int32_t profileIndex = 0;
    bool profileActive = false; // a proof conversion is in use
    FQImage proofLattice;
    bool profileOpen = false;
    int32_t profileHover = -1;
    float profileScroll = 0;
    int32_t dragIndex = -1;
    int32_t pressedButton = 0;
    QString activeToolID;
    float zoom = 1;
    float panX = 0, panY = 0;
    int32_t shownW = 0, shownH = 0;
    bool cropMode = false;
    bool cropOverlayReady = false;
    float dragCropL = 0, dragCropT = 0, dragCropR = 1, dragCropB = 1;
    bool cropRotating = false;
    bool cropRotHold = false;
    float cropRotDelta = 0;
    float cropRotStartDeg = 0;
    float cropRotationTotalDeg = 0;
    bool lineActive = false;
    float lineX1 = 0, lineY1 = 0, lineX2 = 0, lineY2 = 0;
    QString status;
    QString cameraLine;
    QString probePixel;
    bool saving = false;
    float saveProgress = -1;
    int32_t imageWidth = 0, imageHeight = 0;
    bool haveFullRaster = false;
    int32_t fullRasterW = 0, fullRasterH = 0;
    bool deepColorActive = false;
    bool edrActive = false;
    FQImage shown;
    FQImage displayImage;
    bool embeddedLinear = false;
    FQImage ofxImage;
    float backingScale = 2;
    QString colorGradingSummary;
    QString hslCurvesSummary;
    bool scopeSlotEnabled = false;
    bool hostPrimaryAction = false;
    bool interacting = false;

    // The shown image is developed (a raster or a linear quick preview); otherwise it is drawn
    // as it is (a cached render or an unconverted JPEG).
    bool shownIsDeveloped() const { return displayImage || embeddedLinear; }
    // The plug-in's result replaces the developed image.
    bool showsPluginResult() const
    {
        return ofxEnabled && !ofxIdentifier.isEmpty() && ofxImage && displayImage;
    }
    // The profile's display name with its invalid mark; "sRGB" outside the list.
    QString profileDisplayName(int index) const;
};

// The status line's text: crop hint, save progress or status, else the size line.
QString FQStatusLineText(const FQRawEditState &state);

} // namespace fq
