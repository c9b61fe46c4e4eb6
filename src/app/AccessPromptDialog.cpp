// The access request's folder chooser; see AccessPromptDialog.h.
#include "app/AccessPromptDialog.h"

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

namespace fq {

// Builds a folder chooser that carries an access request's message, runs it and turns the outcome
// into a path or nothing. The first function only assembles the dialog and hands over ownership,
// so it can be used without being run; the second executes it and destroys it on return.
std::unique_ptr<QFileDialog> makeAccessPromptDialog(
    QWidget *parent, const TWSecurityScope::AccessPrompt &prompt)
{
    auto dialog = std::make_unique<QFileDialog>(parent, QString(), prompt.directory);
    // Qt's own chooser, so the message can sit inside it as the platform's panel shows it.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::ReadOnly);
    if (!prompt.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, prompt.prompt);

    auto *message = new QLabel(dialog.get());
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setText(prompt.message);
    // Qt's own chooser lays itself out in a grid, which exists here because the native dialog was
    // turned off above.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout())) {
        // Above everything else: shift the chooser's rows down by one.
        QList<std::tuple<QLayoutItem *, int, int, int, int>> items;
        while (grid->count() > 0) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            // The position has to be read before the item is taken, since taking it removes its
            // cell record and renumbers the rest.
            grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
            items.append({ grid->takeAt(0), row, column, rowSpan, columnSpan });
        }
        // A column span of -1 stretches the message to the grid's last column.
        grid->addWidget(message, 0, 0, 1, -1);
        for (const auto &[item, row, column, rowSpan, columnSpan] : items)
            grid->addItem(item, row + 1, column, rowSpan, columnSpan);
    } else {
        dialog->setWindowTitle(prompt.message);
    }
    return dialog;
}

std::optional<QString> chooseFolderForAccess(
    QWidget *parent, const TWSecurityScope::AccessPrompt &prompt)
{
    const auto dialog = makeAccessPromptDialog(parent, prompt);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().first();
}

} // namespace fq
