// Plain-text messages; see PlainMessage.h.
#include "app/PlainMessage.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>

namespace fq {

std::unique_ptr<QMessageBox> makePlainMessageBox(
    QWidget *parent, const QString &title, const QString &text)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Information, title, title, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(text);
    // The text format covers only the main text; the informative one would guess rich text.
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    return box;
}

void showPlainMessage(QWidget *parent, const QString &title, const QString &text)
{
    makePlainMessageBox(parent, title, text)->exec();
}

} // namespace fq
