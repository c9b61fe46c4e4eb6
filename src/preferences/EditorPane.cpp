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

    // The stored values keep their names; the scope is drawn with QPainter here.
    m_scope = ChoicePicker::addTo(section, tr("Vectorscope"), QStringLiteral("scopeBackend"),
        { { tr("QPainter"), QStringLiteral("nanovg") },
            { tr("wgpu (soon)"), QStringLiteral("wgpu") }, { tr("Off"), QStringLiteral("off") } },
        [this](const QVariant &value) { m_settings.setScopeBackend(value.toString()); });
    m_help = makeHelpText({}, this);
    m_help->setObjectName(QStringLiteral("scopeBackendHelp"));
    section->addRow(m_help);

    connect(&m_settings, &PreferencesSettings::changed, this, &EditorPane::refresh);
    refresh();
}

void EditorPane::refresh()
{
    const QString backend = m_settings.scopeBackend();
    m_scope->showValue(backend);
    if (backend == u"off")
        m_help->setText(
            tr("No vectorscope: the space at the top of the panel goes back to the sliders."));
    else if (backend == u"wgpu")
        m_help->setText(tr("The wgpu backend is not in this build yet: for now the vectorscope "
                           "stays drawn with QPainter. The setting is remembered and will switch "
                           "to wgpu as soon as it ships."));
    else
        m_help->setText(tr("The vectorscope at the top of the RAW editor panel is drawn with "
                           "QPainter. It always measures the current develop — same adjustments, "
                           "same engine as the grid and the export."));
}

} // namespace fq
