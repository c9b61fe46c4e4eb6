// Message boxes for alerts; see Alerts.h.
#include "platform/ui/Alerts.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace fq {

namespace {

const char *const buttonIndexProperty = "fqAlertButton";

QMessageBox::Icon iconFor(AlertRequest::Style style)
{
    switch (style) {
    case AlertRequest::Style::Informational:
        return QMessageBox::Information;
    case AlertRequest::Style::Warning:
        return QMessageBox::Warning;
    case AlertRequest::Style::Critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}

QStringList buttonTexts(const AlertRequest &request)
{
    return request.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : request.buttons;
}

} // namespace

void keepAbovePalettes(QWidget *dialog, QWidget *parent)
{
    const auto keptAbove = [](const QWidget *window) {
        return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    };
    bool above = parent && keptAbove(parent->window());
    for (const QWidget *window : QApplication::topLevelWidgets())
        above = above || (window != dialog && window->isVisible() && keptAbove(window));
    if (above)
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

std::unique_ptr<QMessageBox> makeAlertBox(const AlertRequest &request, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    keepAbovePalettes(box.get(), parent);
    box->setIcon(iconFor(request.style));
    box->setWindowTitle(QStringLiteral("Fenquill"));
    box->setTextFormat(Qt::PlainText);
    box->setText(request.messageText);
    box->setInformativeText(request.informativeText);

    const QStringList texts = buttonTexts(request);
    const int cancel = alertCancelIndex(request);
    for (int i = 0; i < texts.size(); ++i) {
        // Roles only order the buttons on screen; the answer comes from the index property.
        const QMessageBox::ButtonRole role = i == cancel && texts.size() > 1
            ? QMessageBox::RejectRole
            : (i == request.destructiveButton ? QMessageBox::DestructiveRole
                                              : QMessageBox::AcceptRole);
        QPushButton *button = box->addButton(texts[i], role);
        button->setProperty(buttonIndexProperty, i);
        if (i == 0)
            box->setDefaultButton(button);
        if (i == cancel)
            box->setEscapeButton(button);
    }
    if (!request.suppressionText.isEmpty()) {
        auto *check = new QCheckBox(request.suppressionText, box.get());
        box->setCheckBox(check);
    }
    // setTextFormat covers only the main text; the informative label would guess rich text.
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    return box;
}

AlertAnswer alertAnswerFromBox(const AlertRequest &request, const QMessageBox &box)
{
    AlertAnswer answer;
    answer.button = alertCancelIndex(request);
    if (QAbstractButton *clicked = box.clickedButton()) {
        bool ok = false;
        const int index = clicked->property(buttonIndexProperty).toInt(&ok);
        if (ok)
            answer.button = index;
    }
    answer.suppressed = box.checkBox() && box.checkBox()->isChecked();
    return answer;
}

void openAlertBox(std::unique_ptr<QMessageBox> box, const AlertRequest &request,
    std::function<void(AlertAnswer)> done)
{
    QMessageBox *shown = box.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done = std::move(done)](AlertAnswer answer) {
        if (*answered)
            return;
        *answered = true;
        if (done)
            done(answer);
    };
    QObject::connect(shown, &QMessageBox::finished, shown,
        [shown, request, finish] { finish(alertAnswerFromBox(request, *shown)); });
    QObject::connect(shown, &QObject::destroyed, [request, finish] {
        AlertAnswer cancelled;
        cancelled.button = alertCancelIndex(request);
        finish(cancelled);
    });
    shown->open();
}

} // namespace fq
