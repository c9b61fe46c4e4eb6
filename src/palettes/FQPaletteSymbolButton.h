// A borderless button that shows one of the program's symbols in a tint, with an optional
// background drawn by the caller's paint hook. Never takes the keyboard focus, so clicking it
// leaves the editor window key.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>

namespace fq {

class FQPaletteSymbolButton : public QAbstractButton
{
    Q_OBJECT

public:
    // `symbolSize`: the side of the symbol's square in view points.
    FQPaletteSymbolButton(const QString &symbol, double symbolSize, const QColor &tint,
        const QString &toolTip, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setTint(const QColor &tint);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_symbolSize;
    QColor m_tint;
};

} // namespace fq
