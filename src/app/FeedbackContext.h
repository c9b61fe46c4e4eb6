// What a feedback report says of the browser: the folder shown, how many items, the thumbnail
// size and the selected image.
#pragma once

#include <QtCore/QJsonObject>

namespace fq {

class FolderManager;
class SelectionManager;

// Main thread.
QJsonObject browserFeedbackContext(const FolderManager &folders, const SelectionManager &selection);

// Makes every feedback report carry the shared browser's context.
void installBrowserFeedbackContext();

} // namespace fq
