/*
 * Routes a palette model's gestures to whichever owner is attached and keeps one panel for showing
 * the model's view. attach ends the old gesture, swaps the owner and callbacks, binds the model,
 * then shows and loads if the palette is wanted. The panel is built at the first show and
 * afterwards just hidden and shown again.
 */
#include "palettes/FQGradingPalette.h"

#include "palettes/FQPaletteChromeView.h"
#include "palettes/FQPaletteHostingView.h"
#include "palettes/FQPalettePanel.h"

namespace fq {

FQGradingPalette::FQGradingPalette(Layout layout, ModelAdapter model, QObject *parent)
    : QObject(parent)
    , m_layout(std::move(layout))
    , m_model(std::move(model))
{
}

FQGradingPalette::~FQGradingPalette()
{
    // The panel's content ends a gesture when it leaves the screen: that happens now, while the
    // owner's callbacks are still here, and the model is left unbound.
    m_model.endGesture();
    m_model.bind(nullptr, nullptr, nullptr);
    m_panel.reset();
}

void FQGradingPalette::attach(QObject *owner, QWidget *ownerWindow, OwnerCallbacks callbacks, bool openRequest)
{
    // Has to run before setOwner: the bound functions look up m_callbacks when they fire, so a
    // later commit would write the old gesture's values to the new owner.
    m_model.endGesture();
    setOwner(owner, std::move(callbacks));
    bindViewModel();
    if (openRequest)
        m_wantsVisible = true;
    else if (!m_wantsVisible)
        return;
    show(ownerWindow);
    loadFromOwner();
}

void FQGradingPalette::setOwner(QObject *owner, OwnerCallbacks callbacks)
{
    m_owner = owner;
    m_callbacks = std::move(callbacks);
}

void FQGradingPalette::bindViewModel()
{
    // The model may outlive the palette, so the functions it is given hold a guarded pointer and
    // do nothing once the palette is gone.
    const QPointer<FQGradingPalette> self(this);
    m_model.bind(
        [self] {
            if (self && self->m_callbacks.beginGesture)
                self->m_callbacks.beginGesture();
        },
        [self](const std::vector<float> &values) {
            if (self && self->m_callbacks.writeValues)
                self->m_callbacks.writeValues(values, /*final=*/false);
        },
        [self] {
            if (self)
                self->commit();
        });
}

void FQGradingPalette::commit()
{
    if (m_callbacks.writeValues)
        m_callbacks.writeValues(m_model.values(), /*final=*/true);
}

void FQGradingPalette::loadFromOwner()
{
    // Without a readValues callback the model is given an empty list.
    m_model.load(m_callbacks.readValues ? m_callbacks.readValues() : std::vector<float>());
}

void FQGradingPalette::reload(QObject *owner)
{
    // The null test matters because m_owner turns null by itself when the owner is destroyed; a
    // null argument would then compare equal.
    if (!owner || owner != m_owner)
        return;
    loadFromOwner();
}

void FQGradingPalette::makePanel()
{
    const PaletteHostingView hosting = makePaletteHostingView(m_model.makeRootView(), m_layout.width, m_layout.fallbackHeight);
    const QPointer<FQGradingPalette> self(this);
    const auto close = [self] {
        if (self)
            self->closeRequested();
    };
    const QSize size(hosting.width, hosting.height);
    // Esc and the close button share one function, and no resize axes are given. The minimum is
    // the whole panel: content 250 high gives 285 with the header.
    m_panel.reset(makeChromedPalettePanel({
        m_layout.title,
        hosting.view,
        size,
        QSize(hosting.width, hosting.height + FQPaletteChromeView::kHeaderHeight),
        FQPaletteResize {},
        close,
        close,
        nullptr,
        m_layout.autosaveName,
    }));
}

void FQGradingPalette::show(QWidget *ownerWindow)
{
    // Read before makePanel, which sets m_panel; it limits the default placement to the first
    // show.
    const bool isNew = !m_panel;
    if (isNew)
        makePanel();
    showPaletteBeside(*m_panel, m_layout.anchor, ownerWindow, /*placeIfNoSavedFrame=*/isNew);
}

void FQGradingPalette::hide(QObject *owner)
{
    if (!owner || owner != m_owner)
        return;
    m_model.endGesture();
    if (m_panel)
        m_panel->orderOut();
}

void FQGradingPalette::release(QObject *owner)
{
    if (!owner || owner != m_owner)
        return;
    // The gesture ends while the callbacks are still installed; clearing them first would lose its
    // commit.
    m_model.endGesture();
    m_owner = nullptr;
    m_callbacks = {};
    m_model.bind(nullptr, nullptr, nullptr);
    m_wantsVisible = false;
    if (m_panel)
        m_panel->orderOut();
}

void FQGradingPalette::closeRequested()
{
    // Unlike release, this keeps the owner, callbacks and binding. With the wish dropped, a later
    // attach without openRequest leaves the panel hidden.
    m_model.endGesture();
    m_wantsVisible = false;
    if (m_panel)
        m_panel->orderOut();
}

} // namespace fq
