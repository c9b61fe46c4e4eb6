/*
 * Adapts stock Qt controls for use in palettes, mainly by settling who gets the keyboard: the
 * slider, buttons, pop-up and colour well refuse focus, while the text field takes it on a click,
 * after asking its panel to accept keys. The colour well holds one colour that both its owner and
 * its chooser write, and it signals just the chooser's changes. The two builders at the end give
 * parameter rows a common separator and label width.
 */
#include "palettes/FQPaletteControls.h"

#include "palettes/FQPaletteChromeView.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/PaletteStyle.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QColorDialog>

#include <algorithm>
#include <cmath>

namespace fq {

FQPaletteSlider::FQPaletteSlider(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

FQPaletteButton::FQPaletteButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

FQPalettePopUpButton::FQPalettePopUpButton(QWidget *parent)
    : QComboBox(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

FQPaletteColorWell::FQPaletteColorWell(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, &FQPaletteColorWell::openChooser);
}

// Emits nothing, so an owner can show a new value here without getting it back as a user's choice.
void FQPaletteColorWell::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void FQPaletteColorWell::openChooser()
{
    if (!m_chooser) {
        m_chooser = new QColorDialog(m_color, this);
        m_chooser->setOption(QColorDialog::NoButtons);
        connect(m_chooser, &QColorDialog::currentColorChanged, this, [this](const QColor &color) {
            // Setting the chooser to m_color on opening can raise this signal too; the comparison
            // keeps that from being reported as a choice.
            if (!color.isValid() || color == m_color)
                return;
            setColor(color);
            Q_EMIT colorChanged(color);
        });
    }
    // Set at each opening, because the dialog is kept and setShowsAlpha may have been called
    // since.
    m_chooser->setOption(QColorDialog::ShowAlphaChannel, m_showsAlpha);
    m_chooser->setCurrentColor(m_color);
    m_chooser->show();
    m_chooser->raise();
}

void FQPaletteColorWell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-wide pen on whole pixels: at a width of 44 the frame runs
    // from 0.5 to 43.5.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(outer, 4, 4);
    painter.fillPath(frame, paletteGrey(0.25));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, isDown() ? 0.5f : 0.25f), 1));
    painter.drawPath(frame);
    QPainterPath swatch;
    swatch.addRoundedRect(outer.adjusted(3, 3, -3, -3), 2, 2);
    painter.fillPath(swatch, isEnabled() ? m_color : paletteGrey(0.4));
}

FQPaletteTextField::FQPaletteTextField(QWidget *parent)
    : QLineEdit(parent)
{
    setFocusPolicy(Qt::ClickFocus);
}

void FQPaletteTextField::mousePressEvent(QMouseEvent *event)
{
    // Comes before the base handler because the panel's window refuses focus until this call.
    // Outside a palette the field acts as a plain line edit.
    if (auto *panel = qobject_cast<FQPalettePanel *>(window()); panel && isEnabled())
        panel->acceptKeyboardForEditing(this);
    QLineEdit::mousePressEvent(event);
}

QWidget *makePaletteSeparator(QWidget *parent)
{
    QWidget *separator = makeChromeSeparator(parent);
    separator->setMinimumWidth(200);
    return separator;
}

FQPaletteLabel *makePaletteRowLabel(const QString &text, const QString &toolTip, double indent,
    QWidget *parent)
{
    auto *label = new FQPaletteLabel(text, parent);
    label->setFont(paletteFont(11));
    label->setTextColor(paletteLabelColor());
    if (!toolTip.isEmpty())
        label->setToolTip(toolTip);
    // An indent of 20 gives 90, so indent and label still add up to 110; an indent of 80 would
    // give 30 and is held at 40.
    label->setFixedWidth(int(std::lround(std::max(110.0 - indent, 40.0))));
    return label;
}

} // namespace fq
