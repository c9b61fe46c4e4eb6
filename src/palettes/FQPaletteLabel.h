// A one-line label that cuts a text too long for it short with an ellipsis (at the end, or in the
// middle) instead of growing, as every label of the palettes does.
#pragma once

#include <QtWidgets/QLabel>

namespace fq {

class FQPaletteLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FQPaletteLabel(const QString &text = QString(), QWidget *parent = nullptr,
        Qt::TextElideMode elideMode = Qt::ElideRight);

    void setTextColor(const QColor &colour);
    // A label that must show its whole text (a field's caption) never shrinks below it.
    void setKeepsWholeText(bool keeps);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_elideMode;
    bool m_keepsWholeText = false;
};

} // namespace fq
