/*
 * Wraps palette content in layouts without margins, fixes the host's size once from what the
 * content asks for, and calls back when a root view is hidden.
 */
#include "palettes/FQPaletteHostingView.h"

#include <QtWidgets/QVBoxLayout>

namespace fq {

FQPaletteHostingView::FQPaletteHostingView(QWidget *root, QWidget *parent)
    : QWidget(parent)
    , m_root(root)
{
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(root);
}

FQPaletteRootView::FQPaletteRootView(QWidget *view, std::function<void()> onDisappear, QWidget *parent)
    : QWidget(parent)
    , m_onDisappear(std::move(onDisappear))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
}

void FQPaletteRootView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Qt also sends this event when a parent is hidden, so hiding the whole panel gets here. The
    // callback may be empty.
    if (m_onDisappear)
        m_onDisappear();
}

PaletteHostingView makePaletteHostingView(QWidget *root, int width, int fallbackHeight)
{
    auto *view = new FQPaletteHostingView(root);
    view->setFixedWidth(width);
    const int fitting = view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
    // With a fallback of 300, a reported height of 1 or less gives 300, while 2 is kept.
    const int height = fitting > 1 ? fitting : fallbackHeight;
    view->setFixedHeight(height);
    return { view, width, height };
}

} // namespace fq
