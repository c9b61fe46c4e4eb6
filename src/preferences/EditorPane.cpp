// The Editor pane; see EditorPane.h.
#include "preferences/EditorPane.h"

#include "preferences/ChoicePicker.h"
#include "preferences/PreferencesSettings.h"
#include "preferences/PreferencesStyle.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace fq {

EditorPane::EditorPane(PreferencesSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    PreferencesSection *section = makeSingleSection(this);

    // The stored values keep their names; the scope is drawn with QPainter here, the only back
    // end this program has.
    m_scope = ChoicePicker::addTo(section, tr("Vectorscope"), QStringLiteral("scopeBackend"),
        { { tr("QPainter"), QStringLiteral("nanovg") }, { tr("Off"), QStringLiteral("off") } },
        [this](const QVariant &value) { m_settings.setScopeBackend(value.toString()); });
    m_help = makeHelpText({}, this);
    m_help->setObjectName(QStringLiteral("scopeBackendHelp"));
    section->addRow(m_help);

    connect(&m_settings, &PreferencesSettings::changed, this, &EditorPane::refresh);
    refresh();
}

void EditorPane::refresh()
{
    // "wgpu", stored by an earlier version, gets the drawn scope and shows as such.
    const QString backend = m_settings.scopeBackend();
    m_scope->showValue(backend == u"wgpu" ? QStringLiteral("nanovg") : backend);
    if (backend == u"off")
        m_help->setText(
            tr("No vectorscope: the space at the top of the panel goes back to the sliders."));
    else
        m_help->setText(tr("The vectorscope at the top of the RAW editor panel is drawn with "
                           "QPainter. It always measures the current develop — same adjustments, "
                           "same engine as the grid and the export."));
}

} // namespace fq
