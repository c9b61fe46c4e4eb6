// Progress sheets as dialogs; see ProgressSheetWidget.h.
#include "platform/ui/ProgressSheetWidget.h"

#include "platform/ui/Alerts.h"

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
    bool closable = false;
    void reject() override
    {
        if (closable)
            QDialog::reject();
    }
};

class WidgetProgressSheet final : public ProgressSheet
{
public:
    WidgetProgressSheet(const QString &title, int total, QWidget *parent)
    {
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
        column->addWidget(label);
        column->addWidget(m_bar);
        setProgress(0, total);
        dialog->show();
    }
    ~WidgetProgressSheet() override { dismiss(); }

    void setProgress(int done, int total) override
    {
        if (!m_bar)
            return;
        m_bar->setRange(0, std::max(total, 1));
        m_bar->setValue(std::clamp(done, 0, std::max(total, 1)));
    }

    void dismiss() override
    {
        if (!m_dialog)
            return;
        m_dialog->closable = true;
        m_dialog->close();
        m_dialog = nullptr;
    }

private:
    QPointer<ProgressDialog> m_dialog;
    QPointer<QProgressBar> m_bar;
};

} // namespace

std::unique_ptr<ProgressSheet> presentProgressSheetWidget(const QString &title, int total, QWidget *parent)
{
    return std::make_unique<WidgetProgressSheet>(title, total, parent);
}

} // namespace fq
