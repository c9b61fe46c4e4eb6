// The feedback palette; see ZUNOFeedbackPaletteController.h.
#include "feedbackwindows/ZUNOFeedbackPaletteController.h"

#include "platform/defaults/Defaults.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace fq {

namespace {

// Closed by the window manager (its title-bar button), the palette stays closed at the next
// start, as when the menu item hides it.
class FeedbackPalette final : public QWidget
{
public:
    FeedbackPalette()
        : QWidget(nullptr, Qt::Tool)
    { }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        Defaults::shared().setValue(ZUNOFeedbackPaletteController::visibleKey, false);
        QWidget::closeEvent(event);
    }
};

} // namespace

ZUNOFeedbackPaletteController &ZUNOFeedbackPaletteController::shared()
{
    static ZUNOFeedbackPaletteController *controller = new ZUNOFeedbackPaletteController;
    return *controller;
}

void ZUNOFeedbackPaletteController::restoreIfVisible()
{
    if (Defaults::shared().boolValue(visibleKey))
        show();
}

void ZUNOFeedbackPaletteController::toggle()
{
    if (isVisible()) {
        m_palette->hide();
        Defaults::shared().setValue(visibleKey, false);
        return;
    }
    show();
    m_palette->activateWindow();
    Defaults::shared().setValue(visibleKey, true);
}

bool ZUNOFeedbackPaletteController::isVisible() const
{
    return m_palette && m_palette->isVisible();
}

void ZUNOFeedbackPaletteController::show()
{
    if (!m_palette) {
        auto *palette = new FeedbackPalette;
        palette->setAttribute(Qt::WA_DeleteOnClose, false);
        palette->setObjectName(QStringLiteral("FeedbackPalette"));
        palette->setWindowTitle(QStringLiteral("Feedback Chat"));
        auto *layout = new QVBoxLayout(palette);
        auto *message = new QPlainTextEdit(palette);
        message->setObjectName(QStringLiteral("FeedbackPaletteMessage"));
        message->setPlaceholderText(QStringLiteral("Write to us…"));
        layout->addWidget(message);
        palette->resize(320, 420);
        m_palette = palette;
    }
    m_palette->show();
    m_palette->raise();
}

} // namespace fq
