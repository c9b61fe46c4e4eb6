// The widget side of alerts: message boxes built from an AlertRequest, every text plain.
#pragma once

#include "platform/ui/UiServices.h"

#include <memory>

class QMessageBox;
class QAbstractButton;

namespace fq {

// A message box for the request, not shown. Its buttons are in the request's order;
// alertDefaultIndex() is the default, alertCancelIndex() the escape button; a suppression check box
// when asked for.
std::unique_ptr<QMessageBox> makeAlertBox(const AlertRequest &request, QWidget *parent);

// The program's floating palettes stay above every other window, so a dialog opened while one
// shows (or over one) would open under it: the dialog stays above too.
void keepAbovePalettes(QWidget *dialog, QWidget *parent);

// The answer a finished box gives: which of its request buttons was clicked (the cancel index when
// none was, e.g. the box was closed) and whether the suppression box was ticked.
AlertAnswer alertAnswerFromBox(const AlertRequest &request, const QMessageBox &box);

// Shows the box window-modal (application-modal without a parent) and calls `done` once on the
// main thread, also when the box is destroyed unanswered (its parent closed).
void openAlertBox(std::unique_ptr<QMessageBox> box, const AlertRequest &request,
    std::function<void(AlertAnswer)> done);

} // namespace fq
