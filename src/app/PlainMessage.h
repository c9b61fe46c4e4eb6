// Informational messages whose texts may carry outside text (file and folder names, a server's
// answer): every line of them is shown as plain text, never as rich text.
#pragma once

#include <QtCore/QString>

#include <memory>

class QMessageBox;
class QWidget;

namespace fq {

std::unique_ptr<QMessageBox> makePlainMessageBox(
    QWidget *parent, const QString &title, const QString &text);
// Shows the message modally (main thread).
void showPlainMessage(QWidget *parent, const QString &title, const QString &text);

} // namespace fq
