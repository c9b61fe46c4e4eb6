// The editor view's plug-in pass.
#include "editor/FQRawEditView.h"

namespace fq {

void FQRawEditView::scheduleOFXUpdate() {}

void FQRawEditView::ofxTouchInteractive() {}

void FQRawEditView::settleOFXInteraction() {}

void FQRawEditView::resetPluginSelection() {}

} // namespace fq
