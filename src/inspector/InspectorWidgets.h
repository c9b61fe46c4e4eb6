// Small building blocks the inspector's tabs share: plain-text labels in the panel's sizes, the
// rounded card and its title, a disclosure toggle.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QFrame>

class QHBoxLayout;
class QImage;
class QLabel;
class QLayout;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace fq::inspector {

enum class Tone { Primary, Secondary, Accent };

// Outside text (names, paths, values) is never taken as markup.
QLabel *label(const QString &text, QWidget *parent, qreal pointSize = 0, Tone tone = Tone::Primary,
    bool monospace = false, bool bold = false);
// Selectable and copyable, as the values of a row are.
QLabel *selectableLabel(const QString &text, QWidget *parent, qreal pointSize = 0, bool monospace = false);

// A full-width card padded by 10, on a rounded rectangle of radius 8 filled with `fill`.
class Card : public QFrame
{
public:
    Card(QColor fill, QWidget *parent);
    QVBoxLayout *body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QVBoxLayout *m_body;
};

QColor controlBackground(const QWidget *widget);
QColor orange();
// The card title of the Develop, Look and Rating cards: upper case, 10-point bold, secondary.
QLabel *cardTitle(const QString &title, QWidget *parent);
// A flat toggle labelled "▸ text" or "▾ text".
QToolButton *disclosure(const QString &text, bool expanded, QWidget *parent);
// A row of a medium-weight title over a secondary line, padded `padding` above and below; the
// caller adds what stands after the texts to `layout`.
struct TitledRow {
    QWidget *widget;
    QHBoxLayout *layout;
};
TitledRow titledRow(const QString &title, qreal titleSize, const QString &subtitle, int padding, QWidget *parent);

// A square picture with rounded corners, cropped to fill, or the dark placeholder while there is none.
QLabel *roundedThumbnail(const QImage &image, int side, qreal radius, QWidget *parent);

// Removes and deletes every item of the layout and its widgets (a section rebuilt whole).
void clearLayout(QLayout *layout);
// A frameless scroll area filling the widget, for a tab whose content is rebuilt whole.
QScrollArea *fillWithScrollArea(QWidget *tab);
// The centred empty state: symbol at 48 points and lines below it.
QWidget *emptyState(const QString &symbol, const QStringList &lines, QWidget *parent);

} // namespace fq::inspector
