// The editor view's side of exporting developed images and of developed pixels: the snapshot of
// everything a full-resolution develop needs, taken on the main thread, and the save state the
// status line shows while a background job works.
#include "editor/FQRawEditView.h"

#include "editor/DevelopedExport.h"
#include "editor/DevelopedFileNames.h"

namespace fq {

// Must run on the main thread, as it reads the view's live state. The job then works from this
// snapshot, so later edits do not change which values it was given.
FQDevelopSnapshot FQRawEditView::developSnapshot()
{
    FQDevelopSnapshot s;
    s.raster = m_images.fullRaster;
    s.path = m_url;
    s.effect = FQSharedDevelopEffect();
    s.adjust = capturedAdjustValues();
    s.profileICC = m_profiles.selectedICC();
    s.preserveHighlights = m_values.preserveHighlights;
    // Without an enabled and chosen plug-in both fields keep their defaults.
    if (m_ofx.enabled && m_ofx.identifier) {
        s.ofxIdentifier = m_ofx.identifier;
        s.ofxParams = m_ofx.params;
    }
    s.straightenDeg = m_straightenDeg;
    s.cropL = m_cropL;
    s.cropT = m_cropT;
    s.cropR = m_cropR;
    s.cropB = m_cropB;
    // The platform variant passes an empty render block in place of the host's.
    s.ofxRender = isPlatformVariant() ? FQOFXRenderBlock() : fqHostOFXRenderBlock();
    return s;
}

QString FQRawEditView::developedURLWithSuffix(const QString &suffix, const QString &extension) const
{
    return fq::developedURLWithSuffix(m_url, suffix, extension);
}

void FQRawEditView::saveDevelopedInMode(int mode)
{
    // One save at a time: a call made while another save runs is ignored without a status message.
    if (m_saving)
        return;
    if (!m_images.displayImage) {
        setStatus(QStringLiteral("Still decoding…"));
        return;
    }
    m_saving = true;
    m_saveProgress = 0;
    setNeedsRender();
    // Out-of-range modes take the nearest valid one: -1 becomes 0 and 5 becomes 2.
    const FQExportMode exportMode = FQExportMode(std::clamp(mode, 0, 2));
    const QString destination = FQExportDestination(m_url, exportMode);
    // Recorded before the job starts, so a path here does not mean that the file has been written.
    m_lastExportDestination = destination;
    // The view may go away while the job runs; the callbacks then find nothing to lock and do
    // nothing.
    const WeakRef ref = weakRef();
    FQStartSaveJob(developSnapshot(), m_values.denoise, m_xmpOrientation, exportMode, destination,
        [ref](double fraction) {
            if (FQRawEditView *view = ref.lock()) {
                view->m_saveProgress = float(fraction);
                view->setNeedsRender();
            }
        },
        [ref](const QString &status) {
            FQRawEditView *view = ref.lock();
            if (!view)
                return;
            view->m_saving = false;
            // -1 stands for no save in progress, as opposed to 0 for one that has just begun.
            view->m_saveProgress = -1;
            view->setStatus(status);
        });
}

// Does not look at m_saving, so it can run beside a save. Without a completion no work is started,
// as nobody could receive the pixels.
void FQRawEditView::developedPixels(bool eightBit, FQDevelopedPixelsCompletion completion)
{
    if (!completion)
        return;
    FQStartDevelopedPixelsJob(
        developSnapshot(), m_values.denoise, m_xmpOrientation, eightBit, std::move(completion));
}

} // namespace fq
