// The folder chooser; see FolderPicker.h.
#include "platform/ui/FolderPicker.h"

#include "platform/files/FilePath.h"

#include <QtCore/QDir>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QFileDialog>

namespace fq {

// Builds a folder-only QFileDialog and runs it without blocking the caller. open() takes the
// dialog from makeDialog(), leaves its deletion to Qt through WA_DeleteOnClose, and reports to the
// caller from two signals, finished and destroyed. A flag shared by both handlers lets the first
// report through and drops the second.
std::unique_ptr<QFileDialog> FolderPicker::makeDialog(const FolderPickerRequest &request,
    QWidget *parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent, request.title,
        request.directory.isEmpty() ? QDir::homePath() : request.directory);
    // The views widened below are child widgets of Qt's own dialog; a native chooser would offer
    // none to find.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept,
        request.acceptText.isEmpty() ? QStringLiteral("Open") : request.acceptText);
    if (request.multiple) {
        // The dialog's views select one row in directory mode; widen them so several folders can
        // be taken in one go.
        for (QAbstractItemView *view : dialog->findChildren<QAbstractItemView *>()) {
            if (view->objectName() == QLatin1String("listView")
                || view->objectName() == QLatin1String("treeView"))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    return dialog;
}

void FolderPicker::open(const FolderPickerRequest &request, QWidget *parent,
    std::function<void(QStringList)> done)
{
    QFileDialog *dialog = makeDialog(request, parent).release();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done = std::move(done)](const QStringList &folders) {
        if (*answered)
            return;
        *answered = true;
        if (done)
            done(folders);
    };
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, finish](int result) {
        QStringList folders;
        if (result == QDialog::Accepted) {
            for (const QString &file : dialog->selectedFiles())
                folders.append(path::standardized(file));
            // Different spellings can become equal once standardised, so duplicates are dropped
            // after the conversion.
            folders.removeDuplicates();
        }
        finish(folders);
    });
    // A parent deleted while the dialog is open takes the dialog with it, without a finished
    // signal; the caller then still gets an empty list.
    QObject::connect(dialog, &QObject::destroyed, [finish] { finish({}); });
    dialog->open();
}

} // namespace fq
