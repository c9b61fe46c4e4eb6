// The settings' look; see PreferencesStyle.h.
#include "preferences/PreferencesStyle.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace fq {

QColor settingsAccentColor()
{
    static const QColor accent = QColor::fromRgbF(1.0f, 0.7f, 0.0f, 1.0f);
    return accent;
}

QColor secondaryTextColor()
{
    QColor colour = QApplication::palette().color(QPalette::WindowText);
    colour.setAlphaF(0.55f);
    return colour;
}

QColor warningTextColor()
{
    return QColor(0xff, 0x9f, 0x0a);
}

QFont captionFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(std::max(8.0, font.pointSizeF() - 1.5));
    return font;
}

QFont headlineFont()
{
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

QFont monospacedFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QLabel *makePlainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeCaption(const QString &text, const QColor &colour, QWidget *parent, bool wrap)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setFont(captionFont());
    label->setWordWrap(wrap);
    setTextColour(label, colour);
    return label;
}

QLabel *makeHelpText(const QString &text, QWidget *parent)
{
    QLabel *label = makeCaption(text, secondaryTextColor(), parent, /*wrap=*/true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

PreferencesSection::PreferencesSection(QWidget *parent, const QString &header)
    : QFrame(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    if (!header.isEmpty()) {
        QLabel *title = makePlainLabel(header, this);
        title->setFont(headlineFont());
        title->setContentsMargins(4, 0, 0, 0);
        outer->addWidget(title);
    }
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("PreferencesSectionPanel"));
    const QColor window = QApplication::palette().color(QPalette::Window);
    panel->setStyleSheet(QStringLiteral("#PreferencesSectionPanel { background: %1; border: 1px solid %2; "
                                        "border-radius: 8px; }")
                             .arg(window.lighter(118).name(), window.lighter(140).name()));
    m_rows = new QVBoxLayout(panel);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(8);
    outer->addWidget(panel);
}

void PreferencesSection::addRow(QWidget *row)
{
    m_rows->addWidget(row);
}

void PreferencesSection::addRow(QLayout *row)
{
    m_rows->addLayout(row);
}

void PreferencesSection::addDivider()
{
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor());
    line->setPalette(palette);
    m_rows->addWidget(line);
}

void PreferencesSection::addLabeledRow(const QString &label, QWidget *value)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    QLabel *title = makePlainLabel(label, this);
    row->addWidget(title, 0, Qt::AlignTop);
    row->addStretch(1);
    row->addWidget(value, 0, Qt::AlignTop | Qt::AlignRight);
    m_rows->addLayout(row);
}

PreferencesSection *makeSingleSection(QWidget *pane)
{
    auto *layout = new QVBoxLayout(pane);
    auto *section = new PreferencesSection(pane);
    layout->addWidget(section);
    layout->addStretch(1);
    return section;
}

QScrollArea *makePaneForm(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form's scrolling background is hidden: the window shows through.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

} // namespace fq
