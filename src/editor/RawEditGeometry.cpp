// The editor view's straighten, crop and tools.
#include "editor/FQRawEditView.h"

namespace fq {

void FQRawEditView::resetGeometryForDevelopReset() {}

} // namespace fq
