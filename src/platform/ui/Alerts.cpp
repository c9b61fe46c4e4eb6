// Message boxes for alerts; see Alerts.h.
#include "platform/ui/Alerts.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace fq {

namespace {

// Turns an AlertRequest into a QMessageBox and the user's choice back into an AlertAnswer.
// makeAlertBox() tags each button with its index in the request; alertAnswerFromBox() reads that
// tag, the check box and the pop-up, which it finds by object name. openAlertBox() shows a built
// box, takes over its ownership and passes the answer to a callback. All three need the same
// request, since the cancel index is worked out from it again each time.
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
    // Reached by a value outside the three styles, which then shows as a warning.
    return QMessageBox::Warning;
}

QStringList buttonTexts(const AlertRequest &request)
{
    // A request without buttons still gets one, at index 0.
    return request.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : request.buttons;
}

const QString popUpName = QStringLiteral("AlertPopUp");

// The pop-up and its line, placed between the texts and the buttons.
void addAlertPopUp(QMessageBox &box, const AlertRequest &request)
{
    auto *accessory = new QWidget(&box);
    auto *column = new QVBoxLayout(accessory);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(2);
    auto *popUp = new QComboBox(accessory);
    popUp->setObjectName(popUpName);
    popUp->addItems(request.popUpItems);
    // std::clamp needs an upper bound no lower than 0, so the list must not be empty;
    // makeAlertBox() checks that before calling. With three items, 7 becomes 2 and -1 becomes 0.
    popUp->setCurrentIndex(std::clamp(request.popUpIndex, 0, int(request.popUpItems.size()) - 1));
    popUp->setMinimumWidth(340);
    auto *note = new QLabel(request.popUpNote, accessory);
    note->setObjectName(QStringLiteral("AlertPopUpNote"));
    note->setTextFormat(Qt::PlainText);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
    note->setFont(small);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(popUp);
    column->addWidget(note);
    // Connected after the initial selection, so the note keeps popUpNote until the index changes.
    if (request.popUpChanged) {
        QObject::connect(popUp, &QComboBox::currentIndexChanged, note,
            [note, changed = request.popUpChanged](int index) {
                if (index >= 0)
                    note->setText(changed(index));
            });
    }
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    auto *buttons = box.findChild<QDialogButtonBox *>();
    const int at = grid && buttons ? grid->indexOf(buttons) : -1;
    if (at < 0) {
        box.layout()->addWidget(accessory);
        return;
    }
    int row = 0, column0 = 0, rows = 0, columns = 0;
    // The accessory takes over the buttons' row and they move one down: from row 3 to row 4, with
    // the same columns. Starting at column 1 leaves column 0 free.
    grid->getItemPosition(at, &row, &column0, &rows, &columns);
    grid->removeWidget(buttons);
    grid->addWidget(accessory, row, 1, 1, grid->columnCount() - 1);
    grid->addWidget(buttons, row + 1, column0, rows, columns);
}

} // namespace

// Call this before the dialog is shown, because changing a window flag hides a visible widget. It
// sets the flag but never clears it.
void keepAbovePalettes(QWidget *dialog, QWidget *parent)
{
    const auto keptAbove = [](const QWidget *window) {
        return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    };
    // The hint belongs to the top-level window, so a nested parent is judged by its window().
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
    // When the only button is also the cancel button, it keeps the accept role and still answers
    // Escape.
    const int cancel = alertCancelIndex(request);
    for (int i = 0; i < texts.size(); ++i) {
        // Roles only order the buttons on screen; the answer comes from the index property.
        const QMessageBox::ButtonRole role = i == cancel && texts.size() > 1
            ? QMessageBox::RejectRole
            : (i == request.destructiveButton ? QMessageBox::DestructiveRole
                                              : QMessageBox::AcceptRole);
        QPushButton *button = box->addButton(texts[i], role);
        button->setProperty(buttonIndexProperty, i);
        if (i == alertDefaultIndex(request))
            box->setDefaultButton(button);
        if (i == cancel)
            box->setEscapeButton(button);
    }
    if (!request.suppressionText.isEmpty()) {
        auto *check = new QCheckBox(request.suppressionText, box.get());
        box->setCheckBox(check);
    }
    if (!request.popUpItems.isEmpty())
        addAlertPopUp(*box, request);
    // setTextFormat covers only the main text; the informative label would guess rich text.
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    return box;
}

AlertAnswer alertAnswerFromBox(const AlertRequest &request, const QMessageBox &box)
{
    AlertAnswer answer;
    // Stands unless a tagged button was clicked; toInt() reports failure for a missing tag, so its
    // 0 is not taken for the first button.
    answer.button = alertCancelIndex(request);
    if (QAbstractButton *clicked = box.clickedButton()) {
        bool ok = false;
        const int index = clicked->property(buttonIndexProperty).toInt(&ok);
        if (ok)
            answer.button = index;
    }
    answer.suppressed = box.checkBox() && box.checkBox()->isChecked();
    if (const auto *popUp = box.findChild<QComboBox *>(popUpName))
        answer.popUpIndex = popUp->currentIndex();
    return answer;
}

void openAlertBox(std::unique_ptr<QMessageBox> box, const AlertRequest &request,
    std::function<void(AlertAnswer)> done)
{
    QMessageBox *shown = box.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    // Both connections below hold a copy of `finish` and share this flag. A finished box is
    // destroyed afterwards, which without the flag would report a cancel after the real answer.
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done = std::move(done)](AlertAnswer answer) {
        if (*answered)
            return;
        *answered = true;
        // The flag is set by now, so a callback that destroys the box cannot cause a second
        // answer.
        if (done)
            done(answer);
    };
    // The box is still whole during finished(), so its widgets can be read.
    QObject::connect(shown, &QMessageBox::finished, shown,
        [shown, request, finish] { finish(alertAnswerFromBox(request, *shown)); });
    QObject::connect(shown, &QObject::destroyed, [request, finish] {
        // At destroyed() the QMessageBox part is already gone, so this answer comes from the
        // copied request alone.
        AlertAnswer cancelled;
        cancelled.button = alertCancelIndex(request);
        finish(cancelled);
    });
    shown->open();
}

} // namespace fq
