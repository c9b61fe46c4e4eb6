// The program's editor view (FQRawEditView in its FQRawEditWidget) as an editor window uses it.
#pragma once

#include "editor/RawEditSidecarWriter.h"
#include "editor/RawEditWindowView.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace fq {

class FQRawEditView;
class FQRawEditWidget;

// The view of an image for a window kind: the program's own decoding, or LibRaw's own processing
// for the twin; the preview source is decoded in place of the image (offline editing).
std::unique_ptr<RawEditWindowView> makeRawEditWindowView(
    RawEditWindowKind kind, const QString &imageURL, const std::optional<QString> &previewSource);

// A window view around a widget already made (tests give its view queues and sources of their own).
std::unique_ptr<RawEditWindowView> wrapRawEditWidget(FQRawEditWidget *widget);

// The view behind a window view made by makeRawEditWindowView (tests and benchmarks); null for any
// other.
FQRawEditWidget *rawEditWidget(RawEditWindowView &view);

} // namespace fq
