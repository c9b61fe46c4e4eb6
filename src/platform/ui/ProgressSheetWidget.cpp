// Progress sheets as dialogs; see ProgressSheetWidget.h.
#include "platform/ui/ProgressSheetWidget.h"

#include "platform/ui/Alerts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace fq {

namespace {

// Work that cannot be cancelled is not dismissed by Escape or the close button.
class ProgressDialog final : public QDialog
{
public:
    using QDialog::QDialog;
    // Stays false until dismiss() sets it. QDialog turns a close request on a visible dialog into
    // reject(), so this one flag holds back both Escape and the window's close button.
    bool closable = false;
    void reject() override
    {
        if (closable)
            QDialog::reject();
    }
};

// Handle to a dialog that Qt owns. The dialog can vanish before the handle, for instance with its
// parent window; the QPointers then turn null and later calls do nothing.
class WidgetProgressSheet final : public ProgressSheet
{
public:
    WidgetProgressSheet(const QString &title, int total, QWidget *parent)
    {
        // With neither a parent nor an active window there is no window to block, so the dialog
        // becomes application-modal below.
        QWidget *over = parent ? parent->window() : QApplication::activeWindow();
        auto *dialog = new ProgressDialog(over);
        m_dialog = dialog;
        keepAbovePalettes(dialog, over);
        dialog->setObjectName(QStringLiteral("ProgressSheet"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QStringLiteral("Fenquill"));
        dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        dialog->setWindowModality(over ? Qt::WindowModal : Qt::ApplicationModal);
        auto *column = new QVBoxLayout(dialog);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(12);
        auto *label = new QLabel(title, dialog);
        label->setTextFormat(Qt::PlainText);
        m_bar = new QProgressBar(dialog);
        m_bar->setMinimumWidth(320);
        m_bar->setTextVisible(false);
        m_count = new QLabel(dialog);
        m_count->setTextFormat(Qt::PlainText);
        m_count->setObjectName(QStringLiteral("ProgressSheetCount"));
        QFont small = m_count->font();
        // Scales the default size, so 13 points become 11.
        small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
        m_count->setFont(small);
        m_count->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(label);
        column->addWidget(m_bar);
        column->addWidget(m_count);
        // Has to follow the creation of the bar and the count label, since it fills both, and
        // comes before show() so that the first paint has its text.
        setProgress(0, total);
        dialog->show();
    }
    ~WidgetProgressSheet() override { dismiss(); }

    void setProgress(int done, int total) override
    {
        if (!m_bar)
            return;
        // A range of 0 to 0 is the bar that says work goes on without saying how much.
        m_bar->setRange(0, total < 1 ? 0 : total);
        // The bar is clamped but the text is not: 12 of 10 shows a full bar over "12 / 10".
        m_bar->setValue(total < 1 ? 0 : std::clamp(done, 0, total));
        m_count->setText(progressSheetCountText(done, total));
    }

    void dismiss() override
    {
        if (!m_dialog)
            return;
        // Must be set before close(), or reject() would swallow the request and the dialog would
        // stay open.
        m_dialog->closable = true;
        m_dialog->close();
        // Deletion on close is deferred, so the pointer would not be null yet; clearing it makes a
        // second dismiss(), such as the destructor's, do nothing.
        m_dialog = nullptr;
    }

private:
    QPointer<ProgressDialog> m_dialog;
    QPointer<QProgressBar> m_bar;
    QPointer<QLabel> m_count;
};

} // namespace

QString progressSheetCountText(int done, int total)
{
    if (total < 1)
        return QCoreApplication::translate("ProgressSheet", "Preparing…", "share.progress.preparing");
    //: Progress sheet: units done out of units in all
    return QCoreApplication::translate("ProgressSheet", "%1 / %2").arg(done).arg(total);
}

std::unique_ptr<ProgressSheet> presentProgressSheetWidget(const QString &title, int total, QWidget *parent)
{
    // Destroying the returned object closes the dialog, so the caller has to keep it for as long
    // as the work runs.
    return std::make_unique<WidgetProgressSheet>(title, total, parent);
}

} // namespace fq
