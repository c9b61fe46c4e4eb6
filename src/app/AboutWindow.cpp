// The About window; see AboutWindow.h.
#include "app/AboutWindow.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace fq {

namespace {

// Room a title bar takes beside its title: the window's buttons on one side, the icon or menu
// button on the other, and their margins.
constexpr int titleBarChrome = 200;
// Floor for the dialog's width, used when the title is short. A title 100 pixels wide needs 100 +
// 200 = 300, so 340 wins; one of 180 needs 380 and widens the dialog.
constexpr int minimumWidth = 340;

} // namespace

QWidget *AboutWindow::show(QWidget *parent)
{
    // The pointer clears itself when the dialog is destroyed, so a call after closing builds a new
    // window. While one is open, a later call's parent is ignored.
    static QPointer<QDialog> open;
    if (!open) {
        auto *dialog = new QDialog(parent);
        dialog->setObjectName(QStringLiteral("AboutWindow"));
        // Closing must delete the dialog, not just hide it, or the static pointer would keep
        // finding the old one. Accepting through the Ok button deletes it too.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QCoreApplication::translate("AboutWindow", "About Fenquill"));
        auto *layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(24, 20, 24, 16);
        layout->setSpacing(6);
        auto *name = new QLabel(QStringLiteral("Fenquill"), dialog);
        QFont nameFont = name->font();
        nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
        nameFont.setBold(true);
        name->setFont(nameFont);
        name->setAlignment(Qt::AlignHCenter);
        layout->addWidget(name);
        const QString version = QCoreApplication::applicationVersion();
        auto *versionLine = new QLabel(
            QCoreApplication::translate("AboutWindow", "Version %1").arg(version.isEmpty() ? QStringLiteral("—") : version),
            dialog);
        versionLine->setObjectName(QStringLiteral("version"));
        versionLine->setAlignment(Qt::AlignHCenter);
        versionLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(versionLine);
        layout->addSpacing(8);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        layout->addWidget(buttons);
        // Qt's font for a subwindow title bar stands in for the window manager's own, which Qt
        // does not report. The title must be set before this measurement.
        const QFontMetrics titleMetrics(QApplication::font("QMdiSubWindowTitleBar"));
        dialog->setMinimumWidth(std::max(minimumWidth, titleMetrics.horizontalAdvance(dialog->windowTitle()) + titleBarChrome));
        open = dialog;
    }
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}

} // namespace fq
