// The folder chooser behind a renewed access request: the user picks the folder (or one that
// contains it) again.
#pragma once

#include "utils/TWSecurityScope.h"

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace fq {

// Folders only, one of them, no new folders; the message (which names a file) is shown as plain
// text above the chooser, the prompt on its confirming button.
std::unique_ptr<QFileDialog> makeAccessPromptDialog(
    QWidget *parent, const TWSecurityScope::AccessPrompt &prompt);

// Runs the chooser modally on the main thread; the chosen folder, or nothing when cancelled.
std::optional<QString> chooseFolderForAccess(
    QWidget *parent, const TWSecurityScope::AccessPrompt &prompt);

} // namespace fq
