/*
 * Keeps the last value given by the model apart from the typed text, which goes to the commit
 * callback on Return.
 */
#include "palettes/ZUNOHSLCurveField.h"

#include "palettes/PaletteStyle.h"

namespace fq {

ZUNOHSLCurveField::ZUNOHSLCurveField(
    const QString &identifier, std::function<void(const QString &)> commit, QWidget *parent)
    : FQPaletteTextField(parent)
    , m_commit(std::move(commit))
{
    setObjectName(identifier);
    setFont(paletteFont(11));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFixedWidth(52);
    setEnabled(false);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (m_commit)
            m_commit(text());
    });
}

void ZUNOHSLCurveField::setValue(const QString &value)
{
    // Runs before the equality test; an unchanged value then leaves a draft in place.
    setEnabled(!value.isEmpty());
    if (value == m_value)
        return;
    m_value = value;
    setText(value);
}

} // namespace fq
