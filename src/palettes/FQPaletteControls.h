// Controls that behave inside a palette: they act on the first click although the panel is not
// key, never move the panel, and (except the text field) never take the keyboard focus from the
// editor window. With the row builders of palettes that list many parameters.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

class QColorDialog;

namespace fq {

class FQPaletteLabel;

class FQPaletteSlider : public QSlider
{
    Q_OBJECT

public:
    explicit FQPaletteSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);
};

class FQPaletteButton : public QPushButton
{
    Q_OBJECT

public:
    explicit FQPaletteButton(const QString &title = QString(), QWidget *parent = nullptr);
};

class FQPalettePopUpButton : public QComboBox
{
    Q_OBJECT

public:
    explicit FQPalettePopUpButton(QWidget *parent = nullptr);
};

// Shows its colour; a click opens the colour chooser, whose choices reach colorChanged at once.
class FQPaletteColorWell : public QAbstractButton
{
    Q_OBJECT

public:
    explicit FQPaletteColorWell(QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    // Whether the chooser offers the colour's opacity too (off by default).
    void setShowsAlpha(bool shows) { m_showsAlpha = shows; }
    QSize sizeHint() const override { return { 44, 22 }; }

Q_SIGNALS:
    void colorChanged(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openChooser();

    QColor m_color = Qt::white;
    bool m_showsAlpha = false;
    QColorDialog *m_chooser = nullptr;
};

// The one control that takes the keyboard: a click lets its panel become key for the edit.
class FQPaletteTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit FQPaletteTextField(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// A separator row: white at 10 % opacity, 1 point high, at least 200 wide.
QWidget *makePaletteSeparator(QWidget *parent = nullptr);

// The label column of a parameter row: 11-point text cut short at the end, 110 − indent wide
// but never below 40, the tooltip when not empty.
FQPaletteLabel *makePaletteRowLabel(const QString &text, const QString &toolTip, double indent,
    QWidget *parent = nullptr);

} // namespace fq
