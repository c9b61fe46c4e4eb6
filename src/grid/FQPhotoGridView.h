// The grid the main window shows: the thumbnail grid whose Copy and Paste, while it has the
// focus, copy and paste develop settings rather than files.
#pragma once

#include "grid/FQGridView.h"
#include "platform/ui/StandardEditActions.h"

namespace fq {

// Main thread.
class FQPhotoGridView : public FQGridView, public EditActionResponder
{
public:
    using FQGridView::FQGridView;

    // Copy needs develop targets; Paste needs them and settings on the develop clipboard.
    bool validateEditAction(StandardEditAction action) const override;
    // Posts "CopyRawSettings" or "PasteRawSettings"; the main window carries them out.
    void performEditAction(StandardEditAction action) override;
};

} // namespace fq
