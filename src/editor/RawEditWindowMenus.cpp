// The editor window's pop-up menus (presets, lookup tables, plug-ins) and the curve and scope
// views it lays over its view's panel.
#include "editor/RawEditWindowController.h"

#include "editor/RawEditMenuPopup.h"
#include "editor/RawEditOverlays.h"
#include "palettes/FQCurveView.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>

namespace fq {

using Action = RawEditMenuItem::Action;

// ---- Presets

void RawEditWindowController::showPresetsMenu()
{
    // The popup returns only once a row is picked or the menu is dismissed; until then the
    // callback hands the row under the pointer to highlight(), which drives the preview.
    const std::vector<RawEditMenuItem> items = m_presetMenu->open();
    const std::optional<RawEditMenuItem> chosen = RawEditMenuPopup::run(
        items, m_view->widget(), [this](const RawEditMenuItem *item) { m_presetMenu->highlight(item); });
    // The preview gives way first; the pick is then applied for good.
    m_presetMenu->close();
    // A dismissed menu needs nothing more, because close() has already run by here.
    if (!chosen)
        return;
    switch (chosen->action) {
    case Action::ApplyPreset:
        m_presetMenu->applyPreset(*chosen);
        break;
    case Action::DeletePreset:
        m_presetMenu->deletePreset(*chosen);
        break;
    case Action::SavePreset:
        m_presetMenu->requestSave(m_window);
        break;
    default:
        break;
    }
}

// ---- Lookup tables

void RawEditWindowController::showLUTMenu()
{
    // The window becomes the parent of the file dialog below.
    if (!m_window)
        return;
    const std::vector<RawEditMenuItem> items = m_lutMenu->open();
    const std::optional<RawEditMenuItem> chosen = RawEditMenuPopup::run(
        items, m_view->widget(), [this](const RawEditMenuItem *item) { m_lutMenu->highlight(item); });
    // Closed before the branches part, so no hover preview is left behind the file dialog or under
    // a picked table.
    m_lutMenu->close();
    if (!chosen)
        return;
    if (chosen->action == Action::PickLUT) {
        m_lutMenu->pick(*chosen);
        return;
    }
    if (chosen->action != Action::ChooseLUTFile)
        return;
    auto *panel = new QFileDialog(m_window, QStringLiteral("Choose a .cube LUT"));
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(QStringLiteral("LUT (*.cube *.CUBE)"));
    // Window-modal together with open() returns at once; the chosen file arrives later through
    // fileSelected.
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog can outlast this call, so the lambda holds a weak handle instead of this. It acts
    // only if the handle still locks and the pointer inside is not null.
    const std::weak_ptr<RawEditWindowController *> alive = m_alive;
    connect(panel, &QFileDialog::fileSelected, panel, [alive](const QString &file) {
        const auto self = alive.lock();
        if (self && *self && !file.isEmpty())
            (*self)->m_lutMenu->pickFile(file);
    });
    panel->open();
}

// ---- Plug-ins

void RawEditWindowController::showPluginMenu()
{
    const std::weak_ptr<RawEditWindowController *> alive = m_alive;
    // The shared pointer is captured by value, which keeps the catalogue alive through the scan
    // even if the controller goes away meanwhile.
    const std::shared_ptr<RawEditPluginCatalog> catalog = m_plugins->catalog();
    // The first listing may scan the plug-in folders: off the main thread.
    DispatchQueue::global(QoS::UserInitiated).async([alive, catalog] {
        const QList<QVariantMap> plugins = catalog->renderablePlugins();
        const int build = catalog->filmEngineBuild();
        // Build 0 leaves the status empty without asking the catalogue for it.
        const QString status = build != 0 ? catalog->filmEngineStatus() : QString();
        // Widgets and the controller belong to the main thread, so only the plain results travel
        // back there.
        DispatchQueue::main().async([alive, plugins, build, status] {
            // The window may have closed while the scan ran; then no menu appears.
            const auto self = alive.lock();
            if (!self || !*self)
                return;
            RawEditWindowController &window = **self;
            // The current plug-in is read now, not when the menu was asked for, so a change made
            // during the scan is reflected.
            const std::vector<RawEditMenuItem> items
                = pluginMenuItems(plugins, window.m_view->pluginIdentifier(), build, status);
            // Hovering does nothing in this menu; only a pick takes effect.
            const std::optional<RawEditMenuItem> chosen
                = RawEditMenuPopup::run(items, window.m_view->widget(), [](const RawEditMenuItem *) {});
            if (chosen && chosen->action == Action::PickPlugin)
                window.m_plugins->pick(*chosen);
        });
    });
}

void RawEditWindowController::openPluginParameters()
{
    m_plugins->openParameters();
}

// ---- Curve and scope views

void RawEditWindowController::setUpCurveView()
{
    // The clip view keeps only the part of the curve inside the panel's viewport.
    m_curveClip = new QWidget(m_view->widget());
    m_curveClip->setObjectName(QStringLiteral("RawEditCurveClip"));
    m_curveClip->hide();
    // As a child of the clip view, the curve is cut off at its edges and hidden along with it.
    m_curve = new FQCurveView(m_curveClip);
    const std::weak_ptr<RawEditWindowController *> alive = m_alive;
    m_curve->onChanged = [alive](const float *xy, int count, bool final) {
        const auto self = alive.lock();
        if (self && *self)
            (*self)->curveViewChanged(xy, count, final);
    };
    const std::vector<float> curve = m_view->toneCurvePoints();
    // The floats are x, y pairs, so half their number is the point count, capped at 16: 10 floats
    // give 5 points, 40 floats give 16.
    m_curve->setCurvePoints(curve.data(), int(std::min<size_t>(curve.size() / 2, 16)));
}

void RawEditWindowController::layoutCurveView()
{
    if (!m_curve || !m_curveClip)
        return;
    const RawEditCurvePlacement placement = placeCurve(m_view->curveFrame(), m_view->panelViewportFrame());
    if (!placement.visible) {
        m_curveClip->hide();
        return;
    }
    // The clip is placed in the view widget's coordinates, the curve in the clip's own, since each
    // geometry is relative to its parent.
    m_curveClip->setGeometry(placement.clip);
    m_curve->setGeometry(placement.curve);
    m_curve->show();
    m_curveClip->show();
    // layoutScopeView() raises the scope before calling here, so the curve ends up on top where
    // they overlap.
    m_curveClip->raise();
}

void RawEditWindowController::layoutScopeView()
{
    if (m_scope) {
        const RawEditScopePlacement placement = placeScope(m_view->scopeFrame());
        QWidget *scope = m_scope;
        scope->setGeometry(placement.frame);
        scope->setVisible(placement.visible);
        if (placement.visible) {
            scope->raise();
            scope->update();
        }
    }
    // Runs without a scope too, so one call lays out both overlays.
    layoutCurveView();
}

void RawEditWindowController::installScopeView()
{
    const ScopeBackend wanted = scopeBackendFromName(scopeBackendSetting());
    // Nothing shown and nothing wanted: the panel slot and the layout stay untouched.
    if (wanted == ScopeBackend::off && m_scopeBackend == ScopeBackend::off && !m_scope)
        return;
    // The wanted view is already up. Going from drawn to off passes both tests and reaches the
    // removal below.
    if (wanted != ScopeBackend::off && m_scopeBackend == wanted && m_scope)
        return;
    FQScopeView *scope = nullptr;
    if (wanted != ScopeBackend::off) {
        // A back end this build has no view for falls back to the drawn one; "off" never does.
        scope = makeScopeView(wanted, m_view->widget());
        if (!scope)
            scope = makeScopeView(ScopeBackend::drawn, m_view->widget());
    }
    // The old view goes before its pointer is replaced; deleting null does nothing.
    delete m_scope;
    m_scope = scope;
    // The wanted back end is kept even when the drawn view stands in, so the same setting does
    // not build it again.
    m_scopeBackend = wanted;
    if (m_scope)
        m_scope->show();
    // The slot is switched before the layout, which reads the view's scope frame.
    m_view->setScopeSlotEnabled(m_scope != nullptr);
    layoutScopeView();
}

void RawEditWindowController::scopeHistogram(const QByteArray &data, int64_t side)
{
    if (!m_scope)
        return;
    // Four bytes per cell of a square picture: a side of 256 needs 262144 bytes.
    const qsizetype needed = qsizetype(side) * qsizetype(side) * 4;
    // Empty, short or out-of-range data clears the scope instead of leaving the previous picture
    // standing.
    if (data.isEmpty() || side < 1 || side > FQScopeView::kMaximumPictureSide || data.size() < needed) {
        m_scope->updateHistogram({}, 0, 0);
        return;
    }
    // Surplus bytes are cut off here, and the view only borrows the data without copying it.
    m_scope->updateHistogram(QByteArrayView(data.constData(), needed), int(side), int(side));
    if (m_scope->answersWBMarker()) {
        const std::array<double, 2> marker = m_view->cameraWBMarkerUV();
        m_scope->setWBMarker(float(marker[0]), float(marker[1]), true);
    }
}

} // namespace fq
