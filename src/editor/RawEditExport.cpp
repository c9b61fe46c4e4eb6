// The editor view's side of exporting developed images.
#include "editor/FQRawEditView.h"

namespace fq {

void FQRawEditView::saveDevelopedInMode(int)
{
    if (m_saving)
        return;
    if (!m_images.displayImage) {
        setStatus(QStringLiteral("Still decoding…"));
        return;
    }
}

} // namespace fq
