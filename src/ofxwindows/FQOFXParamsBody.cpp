/*
 * Assembles the palette's body and carries changes both ways between its controls and the model. A
 * control's signal goes to one of the handlers at the end, which parses the control's object name
 * into a parameter name and component and calls the controller. In the other direction, the
 * callbacks set in followModel() look up the row by parameter name and update it. Colour drags
 * need extra state, because their end is found through an application-wide event filter installed
 * while the drag runs.
 */
#include "ofxwindows/FQOFXParamsBody.h"

#include "ofxwindows/FQOFXParamControls.h"
#include "ofxwindows/FQOFXParamRowView.h"

#include "ofx/OFXParamsPanelController.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/FQPaletteSectionStack.h"
#include "palettes/PaletteStyle.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

const QString kCollapsedKeyPrefix = QStringLiteral("FQOFXCollapsed.");

} // namespace

FQOFXParamsBody::FQOFXParamsBody(OFXParamsPanelController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The order matters: the section stack needs the scroll view, the footer is added after the
    // rows to stand below them, and the model is followed last, when the rows and the status label
    // its callbacks use exist.
    buildPresetsBar();
    layout->addWidget(m_presetsBar);
    m_scroll = new FQPaletteStackScrollView;
    layout->addWidget(m_scroll, 1);
    m_sections = new FQPaletteSectionStack(m_scroll, kCollapsedKeyPrefix + controller.pluginIdentifier(), this);
    m_sections->onSectionsChanged = [body = QPointer<FQOFXParamsBody>(this)] {
        if (body && body->onLayoutChanged)
            body->onLayoutChanged();
    };
    buildRows();
    buildFooter();
    followModel();
}

FQOFXParamsBody::~FQOFXParamsBody()
{
    // The model outlives the body: it must not call into it any more.
    m_controller.onControlsChanged = nullptr;
    m_controller.onEnabledChanged = nullptr;
    m_controller.onOptionsChanged = nullptr;
    m_controller.onRowHiddenChanged = nullptr;
    m_controller.onLayoutChanged = nullptr;
    m_controller.onStatusChanged = nullptr;
}

void FQOFXParamsBody::buildPresetsBar()
{
    m_presetsBar = new QWidget(this);
    auto *layout = new QVBoxLayout(m_presetsBar);
    layout->setContentsMargins(10, 6, 10, 0);
    layout->setSpacing(6);
    m_presetsButton = new FQPaletteButton(QStringLiteral("Presets ▾"), m_presetsBar);
    m_presetsButton->setObjectName(QStringLiteral("presets"));
    m_presetsButton->setFont(paletteFont(11));
    m_presetsButton->setToolTip(QStringLiteral("Saved parameter presets for this plugin"));
    connect(m_presetsButton, &QAbstractButton::clicked, this, [this] {
        if (onPresetsClicked)
            onPresetsClicked();
    });
    layout->addWidget(m_presetsButton, 0, Qt::AlignLeft);
    layout->addWidget(makePaletteSeparator(m_presetsBar));
}

void FQOFXParamsBody::buildRows()
{
    for (const OFXParamBodyItem &item : m_controller.body()) {
        if (item.kind == OFXParamBodyItem::Kind::SectionHeader) {
            m_sections->addSection(item.level, item.path);
            continue;
        }
        auto *row = new FQOFXParamRowView(item.row, m_controller);
        // The wrapper follows the sections' collapsing, the row itself the plug-in's secrets.
        auto *wrapper = new QWidget;
        // Every row is as wide as the stack: a deeply nested row that needs more is cut short on
        // the right instead of widening the whole column past the window.
        wrapper->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto *wrap = new QVBoxLayout(wrapper);
        wrap->setContentsMargins(0, 0, 0, 0);
        wrap->setSpacing(0);
        wrap->addWidget(row);
        m_rows.insert(item.row.name, row);
        connectControls(*row);
        m_sections->addRow(wrapper, item.path);
    }
}

void FQOFXParamsBody::buildFooter()
{
    // The separator and the footer carry an empty path, as they belong to no parameter group.
    m_sections->addRow(makePaletteSeparator(), {});
    auto *footer = new QWidget;
    auto *layout = new QHBoxLayout(footer);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(6);
    m_resetButton = new FQPaletteButton(QStringLiteral("Reset to defaults"), footer);
    m_resetButton->setObjectName(QStringLiteral("resetAll"));
    m_resetButton->setFont(paletteFont(11));
    connect(m_resetButton, &QAbstractButton::clicked, this, [this] { m_controller.resetAllToDefaults(); });
    m_statusLabel = new FQPaletteLabel(QString(), footer);
    m_statusLabel->setObjectName(QStringLiteral("status"));
    m_statusLabel->setFont(paletteFont(10));
    m_statusLabel->setTextColor(paletteSecondaryLabelColor());
    // Gives way to the button: a long message is cut short at its end.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_resetButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_statusLabel, 1, Qt::AlignVCenter);
    m_sections->addRow(footer, {});
}

void FQOFXParamsBody::connectControls(FQOFXParamRowView &row)
{
    // Steps made while the knob is not held, such as arrow keys, find isSliderDown() false and are
    // committed at once. Values shown by refresh() do not come here, because setParamValue()
    // blocks the signal.
    for (FQOFXParamSlider *slider : std::as_const(row.sliders)) {
        // A drag reports as it goes and commits on release; a click on the track is one change.
        connect(slider, &QAbstractSlider::valueChanged, this,
            [this, slider] { sliderChanged(slider, /*mouseUp=*/!slider->isSliderDown()); });
        connect(slider, &QAbstractSlider::sliderReleased, this, [this, slider] { sliderChanged(slider, /*mouseUp=*/true); });
    }
    for (FQPaletteTextField *field : std::as_const(row.fields))
        connect(field, &QLineEdit::editingFinished, this, [this, field] { textFieldChanged(field, field->text()); });
    // clicked and activated follow the user's own action, unlike toggled and currentIndexChanged,
    // which also follow changes made in code; so a refresh does not loop back to the model.
    if (row.checkbox)
        connect(row.checkbox, &QAbstractButton::clicked, this, [this, box = row.checkbox](bool on) { checkboxChanged(box, on); });
    if (row.popup) {
        connect(row.popup, &QComboBox::activated, this, [this, popup = row.popup](int index) { popupChanged(popup, index); });
        row.popup->installEventFilter(this);
    }
    if (row.colorWell) {
        // A colour change with the left button up counts as finished; with it held, it is part of
        // a drag whose end eventFilter() finds.
        connect(row.colorWell, &FQPaletteColorWell::colorChanged, this, [this, well = row.colorWell] {
            colorChanged(well, /*mouseUp=*/!(QGuiApplication::mouseButtons() & Qt::LeftButton));
        });
    }
    if (row.button)
        connect(row.button, &QAbstractButton::clicked, this, [this, button = row.button] { pushButtonPressed(button); });
}

void FQOFXParamsBody::followModel()
{
    // These lambdas capture this, so a callback added here also has to be cleared in the
    // destructor.
    m_controller.onControlsChanged = [this](const QString &name) {
        if (FQOFXParamRowView *view = row(name))
            view->refresh(m_controller);
    };
    m_controller.onEnabledChanged = [this](const QString &name, bool enabled) {
        if (FQOFXParamRowView *view = row(name))
            view->setParamEnabled(enabled, m_controller.isPopupEnabled(name));
    };
    m_controller.onOptionsChanged = [this](const QString &name, const QStringList &options) {
        if (FQOFXParamRowView *view = row(name))
            view->setOptions(options);
    };
    m_controller.onRowHiddenChanged = [this](const QString &name, bool hidden) {
        FQOFXParamRowView *view = row(name);
        if (!view)
            return;
        // Hiding the row and not its wrapper keeps the two reasons apart: expanding a section does
        // not bring back a row the plug-in hid.
        view->setHidden(hidden);
        // The stack measures the wrapper from its cached size: it must measure it again.
        QWidget *wrapper = view->parentWidget();
        // Relies on buildRows() having made the wrapper the row's direct parent and given it a
        // layout.
        wrapper->layout()->invalidate();
        wrapper->updateGeometry();
    };
    m_controller.onLayoutChanged = [this] {
        if (onLayoutChanged)
            onLayoutChanged();
    };
    m_controller.onStatusChanged = [this] { showStatus(); };
}

void FQOFXParamsBody::showStatus()
{
    const QString &text = m_controller.statusText();
    m_statusLabel->setText(text);
    m_statusLabel->setToolTip(text);
}

int FQOFXParamsBody::presetsBarHeight() const
{
    return m_presetsBar->sizeHint().height();
}

int FQOFXParamsBody::stackHeight() const
{
    // Dropping the cached sizes first makes the height count rows that were hidden or shown since
    // the last measurement.
    m_scroll->stack()->invalidate();
    return m_scroll->stack()->sizeHint().height();
}

// Serves two installations: on the popups, lasting as long as they do, and on the application
// during a colour drag. In the second case events of unrelated objects pass through too, so both
// tests have to stay narrow.
bool FQOFXParamsBody::eventFilter(QObject *watched, QEvent *event)
{
    // A popup lets the wheel scroll the palette instead of changing its choice.
    if (event->type() == QEvent::Wheel && qobject_cast<FQPalettePopUpButton *>(watched)) {
        // Returning true keeps the popup from handling the wheel; leaving the event ignored lets
        // Qt offer it to the parent widgets, and so to the scroll view.
        event->ignore();
        return true;
    }
    // The colour chooser's drag ends with the button's release, wherever it happens.
    if (event->type() == QEvent::MouseButtonRelease && m_draggedWell
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // colorChanged() clears m_draggedWell, so the local pointer keeps hold of the well, and
        // the same release seen again on another object commits nothing more.
        if (FQPaletteColorWell *well = m_draggedWell)
            colorChanged(well, /*mouseUp=*/true);
    }
    return QWidget::eventFilter(watched, event);
}

void FQOFXParamsBody::sliderChanged(FQOFXParamSlider *slider, bool mouseUp)
{
    // For a slider named size#1 this passes the name size and index 1; an object name that does
    // not parse sends nothing.
    if (const auto target = parseControlIdentifier(slider->objectName()))
        m_controller.sliderChanged(target->name, target->index, slider->paramValue(), mouseUp);
}

void FQOFXParamsBody::textFieldChanged(QWidget *field, const QString &text)
{
    if (const auto target = parseControlIdentifier(field->objectName()))
        m_controller.textFieldChanged(target->name, target->index, text);
}

void FQOFXParamsBody::checkboxChanged(QWidget *checkbox, bool on)
{
    if (const auto target = parseControlIdentifier(checkbox->objectName()))
        m_controller.checkboxChanged(target->name, on);
}

void FQOFXParamsBody::popupChanged(QWidget *popup, int index)
{
    if (const auto target = parseControlIdentifier(popup->objectName()))
        m_controller.popupChanged(target->name, index);
}

void FQOFXParamsBody::colorChanged(FQPaletteColorWell *well, bool mouseUp)
{
    const auto target = parseControlIdentifier(well->objectName());
    if (!target)
        return;
    // In a drag the first unfinished change stores the well and installs the filter, further ones
    // leave both alone, and the finishing change removes them. A change that arrives finished,
    // with no drag running, takes neither branch and is just passed on.
    if (mouseUp && m_draggedWell) {
        m_draggedWell = nullptr;
        qApp->removeEventFilter(this);
    } else if (!mouseUp && !m_draggedWell) {
        m_draggedWell = well;
        qApp->installEventFilter(this);
    }
    // The release sends the well's current colour again with mouseUp true, even if it has not
    // changed since the last step of the drag.
    m_controller.colorChanged(target->name, well->color(), mouseUp);
}

void FQOFXParamsBody::pushButtonPressed(QWidget *button)
{
    if (const auto target = parseControlIdentifier(button->objectName()))
        m_controller.pushButtonPressed(target->name);
}

} // namespace fq
