// The settings window's look shared by its panes: the accent colour, help texts, captions, the
// grouped sections of a pane's form and its labelled rows.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QFrame>

class QBoxLayout;
class QLabel;
class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace fq {

// sRGB red 1.0, green 0.7, blue 0.0: the window's tint and selection colour.
QColor settingsAccentColor();
// The text colour of secondary texts (captions, help texts, values that only inform).
QColor secondaryTextColor();
QColor warningTextColor();
QFont captionFont();
QFont headlineFont();
QFont monospacedFont(qreal pointSize);

// A plain-text label in the caption font and the secondary colour, wrapping onto as many lines
// as it needs.
QLabel *makeHelpText(const QString &text, QWidget *parent);
// A caption label in the given colour, on one line unless `wrap`.
QLabel *makeCaption(const QString &text, const QColor &colour, QWidget *parent, bool wrap = false);
// A plain-text label.
QLabel *makePlainLabel(const QString &text, QWidget *parent);
void setTextColour(QWidget *widget, const QColor &colour);

// One group of a pane's form: a rounded panel whose rows are laid out top to bottom.
class PreferencesSection : public QFrame
{
    Q_OBJECT
public:
    // A header above the panel when `header` is not empty.
    explicit PreferencesSection(QWidget *parent, const QString &header = {});
    QVBoxLayout *rows() const { return m_rows; }
    void addRow(QWidget *row);
    void addRow(QLayout *row);
    // A thin line across the panel.
    void addDivider();
    // A row with the label on the leading side and the value on the trailing side, centred
    // against each other, or aligned at their tops for a value of several lines.
    void addLabeledRow(const QString &label, QWidget *value, bool alignTops = false);

private:
    QVBoxLayout *m_rows = nullptr;
};

// Lays the pane out as one section above a flexible space, and answers the section.
PreferencesSection *makeSingleSection(QWidget *pane);

// The scrolling page a pane's sections go into; `content` receives the sections.
QScrollArea *makePaneForm(QWidget *content, QWidget *parent);

} // namespace fq
