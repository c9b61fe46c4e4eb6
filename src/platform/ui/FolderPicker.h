// The folder chooser: a non-native file dialog that lets several folders be chosen at once, opened
// asynchronously (the desktop's native chooser takes one folder only).
#pragma once

#include "platform/ui/UiServices.h"

#include <memory>

class QFileDialog;

namespace fq {

class FolderPicker
{
public:
    // The dialog for the request, not shown.
    static std::unique_ptr<QFileDialog> makeDialog(const FolderPickerRequest &request,
        QWidget *parent);
    // Opens the dialog window-modal and calls `done` once with the chosen folders (absolute,
    // standardised), or an empty list when cancelled.
    static void open(const FolderPickerRequest &request, QWidget *parent,
        std::function<void(QStringList)> done);
};

} // namespace fq
