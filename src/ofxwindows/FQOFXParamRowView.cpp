/*
 * Builds the controls for one parameter and keeps them showing the model's values. The constructor
 * picks the controls by the row's kind, names them, fills them from the controller and hands them
 * to addLine(), which lays out one line per call. Later changes arrive through refresh(),
 * setParamEnabled() and setOptions(), which skip controls the row's kind did not create. The view
 * connects no actions itself; the body does that through the public control members.
 */
#include "ofxwindows/FQOFXParamRowView.h"

#include "ofxwindows/FQOFXParamControls.h"

#include "ofx/OFXParamsPanelController.h"
#include "palettes/FQPaletteControls.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/PaletteStyle.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

constexpr int kColorWellWidth = 44;
constexpr int kColorWellHeight = 22;
constexpr int kTextFieldMinimumWidth = 160;
constexpr int kSliderMinimumWidth = 140;
constexpr int kValueFieldWidth = 62;

} // namespace

FQOFXParamRowView::FQOFXParamRowView(const OFXParamRow &row, const OFXParamsPanelController &controller, QWidget *parent)
    : QWidget(parent)
    , m_row(row)
{
    using Kind = OFXParamRow::Kind;
    auto *column = new QVBoxLayout(this);
    column->setSpacing(2);
    column->setContentsMargins(0, 1, 0, 1);

    const QString &name = row.name;
    // The body reads the object name back to find the parameter, so it has to be set before an
    // action can arrive.
    const auto configure = [&row](QWidget *control, const QString &identifier) {
        control->setObjectName(identifier);
        control->setEnabled(row.enabled);
        if (!row.hint.isEmpty())
            control->setToolTip(row.hint);
    };
    switch (row.kind) {
    case Kind::Checkbox:
        checkbox = new FQOFXCheckbox;
        configure(checkbox, name);
        // Values are set here before the body connects any signal, so building a row reports no
        // change.
        checkbox->setChecked(controller.numberValue(name, 0) != 0);
        addLine(row.label, { checkbox });
        break;
    case Kind::Popup:
        popup = new FQPalettePopUpButton;
        configure(popup, name);
        popup->setFont(paletteFont(11));
        popup->addItems(row.options);
        // Replaces the state configure() just set: a popup also needs the controller's consent,
        // which is asked for separately from the row's flag.
        popup->setEnabled(row.enabled && controller.isPopupEnabled(name));
        popup->setCurrentIndex(controller.choiceIndex(name));
        addLine(row.label, { popup });
        break;
    case Kind::ColorWell:
        colorWell = new FQPaletteColorWell;
        configure(colorWell, name);
        colorWell->setShowsAlpha(row.type == u"OfxParamTypeRGBA");
        colorWell->setColor(controller.colorValue(name));
        colorWell->setFixedSize(kColorWellWidth, kColorWellHeight);
        addLine(row.label, { colorWell });
        break;
    case Kind::PushButton:
        button = new FQPaletteButton(row.label);
        configure(button, name);
        button->setFont(paletteFont(11));
        addLine(QString(), { button });
        break;
    case Kind::TextField: {
        auto *field = new FQPaletteTextField;
        configure(field, controlIdentifier(name, 0));
        field->setFont(paletteFont(11));
        field->setText(controller.textValue(name, 0));
        field->setMinimumWidth(kTextFieldMinimumWidth);
        fields.append(field);
        addLine(row.label, { field });
        break;
    }
    case Kind::Numeric:
        // A two-component parameter named size gives two lines, with size#0 and size#1 each shared
        // by the slider and field of one line; the label stands on the first.
        for (std::size_t i = 0; i < row.sliders.size(); ++i) {
            const int index = int(i);
            auto *slider = new FQOFXParamSlider(row.sliders[i], row.integer);
            configure(slider, controlIdentifier(name, index));
            slider->setParamValue(controller.numberValue(name, index));
            slider->setMinimumWidth(kSliderMinimumWidth);
            slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            auto *field = new FQPaletteTextField;
            configure(field, controlIdentifier(name, index));
            field->setFont(paletteFont(11));
            field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            field->setFixedWidth(kValueFieldWidth);
            // The text comes from the controller and not from the slider, whose knob is clamped to
            // the range and rounded to a step.
            field->setText(controller.fieldText(name, index));
            sliders.append(slider);
            fields.append(field);
            addLine(index == 0 ? row.label : QString(), { slider, field });
        }
        break;
    }
}

void FQOFXParamRowView::addLine(const QString &label, const QList<QWidget *> &controls)
{
    using Kind = OFXParamRow::Kind;
    auto *line = new QWidget(this);
    auto *layout = new QHBoxLayout(line);
    layout->setSpacing(6);
    // An indent of 12 gives a left margin of 18; a fraction in the indent is dropped.
    layout->setContentsMargins(int(m_row.indent) + 6, 3, 6, 3);
    // A push button stands alone; every other line starts with its label column.
    if (m_row.kind != Kind::PushButton)
        layout->addWidget(makePaletteRowLabel(label, m_row.hint, m_row.indent), 0, Qt::AlignVCenter);
    // Sliders and text fields take the width that is left; the other controls keep their size.
    const bool fills = m_row.kind == Kind::Numeric || m_row.kind == Kind::TextField;
    // Stretch goes to the first control alone, so in a numeric line the slider grows while the
    // value field keeps its fixed width.
    for (QWidget *control : controls)
        layout->addWidget(control, fills && control == controls.first() ? 1 : 0, Qt::AlignVCenter);
    if (!fills)
        layout->addStretch(1);
    // The cast relies on the constructor installing a QVBoxLayout before its first addLine() call.
    static_cast<QVBoxLayout *>(this->layout())->addWidget(line);
}

void FQOFXParamRowView::refresh(const OFXParamsPanelController &controller)
{
    const QString &name = m_row.name;
    for (qsizetype i = 0; i < sliders.size(); ++i)
        sliders[i]->setParamValue(controller.numberValue(name, int(i)));
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QSignalBlocker quiet(fields[i]);
        fields[i]->setText(controller.fieldText(name, int(i)));
    }
    if (checkbox) {
        const QSignalBlocker quiet(checkbox);
        checkbox->setChecked(controller.numberValue(name, 0) != 0);
    }
    if (colorWell)
        colorWell->setColor(controller.colorValue(name));
    if (popup) {
        const QSignalBlocker quiet(popup);
        // Also restores the choice after setOptions(), which leaves the index wherever refilling
        // put it.
        popup->setCurrentIndex(controller.choiceIndex(name));
    }
}

void FQOFXParamRowView::setParamEnabled(bool enabled, bool popupEnabled)
{
    // Controls of other kinds are null and are skipped. The popup is handled apart because its
    // state can differ from the parameter's.
    for (QWidget *control : std::initializer_list<QWidget *> { checkbox, colorWell, button })
        if (control)
            control->setEnabled(enabled);
    for (FQOFXParamSlider *slider : std::as_const(sliders))
        slider->setEnabled(enabled);
    for (FQPaletteTextField *field : std::as_const(fields))
        field->setEnabled(enabled);
    if (popup)
        popup->setEnabled(popupEnabled);
}

void FQOFXParamRowView::setOptions(const QStringList &options)
{
    if (!popup)
        return;
    // Clearing and refilling both move the current index; with signals blocked, these steps are
    // not announced as choices.
    const QSignalBlocker quiet(popup);
    popup->clear();
    popup->addItems(options);
}

} // namespace fq
