// The Display pane; see DisplayPane.h.
#include "preferences/DisplayPane.h"

#include "preferences/ChoicePicker.h"
#include "preferences/PreferencesSettings.h"
#include "preferences/PreferencesStyle.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Shows two linked settings, the preview's color depth and its HDR highlights. Input goes straight
// to PreferencesSettings, and refresh(), connected to its changed signal, sets the controls from
// the stored values, so the pane keeps no copy of its own. This string is both the value the
// picker stores and the one refresh() compares with to hide the HDR row.
const QString eightBit = QStringLiteral("8bit");

} // namespace

DisplayPane::DisplayPane(PreferencesSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    PreferencesSection *section = makeSingleSection(this);

    m_depth = ChoicePicker::addTo(section, tr("RAW preview color depth"),
        QStringLiteral("previewColorDepth"),
        { { tr("Automatic (detect display)"), QStringLiteral("auto") }, { tr("8 bit"), eightBit } },
        [this](const QVariant &value) { m_settings.setPreviewColorDepth(value.toString()); });

    m_edr = new QCheckBox(tr("HDR highlights"), this);
    m_edr->setObjectName(QStringLiteral("previewEDR"));
    section->addRow(m_edr);
    // clicked comes from the user's action and not from setChecked(), so refresh() cannot write a
    // setting back.
    connect(m_edr, &QCheckBox::clicked, this, [this](bool on) { m_settings.setPreviewEDR(on); });
    m_edrHelp = makeHelpText({}, this);
    m_edrHelp->setObjectName(QStringLiteral("previewEDRHelp"));
    section->addRow(m_edrHelp);
    m_depthHelp = makeHelpText({}, this);
    m_depthHelp->setObjectName(QStringLiteral("previewColorDepthHelp"));
    section->addRow(m_depthHelp);

    connect(&m_settings, &PreferencesSettings::changed, this, &DisplayPane::refresh);
    // The help labels are created empty and get their first text here, so this call has to follow
    // the creation of all the controls.
    refresh();
}

void DisplayPane::refresh()
{
    const QString depth = m_settings.previewColorDepth();
    const bool edr = m_settings.previewEDR();
    m_depth->showValue(depth);
    const bool forcedEightBit = depth == eightBit;
    {
        // Keeps setChecked() from emitting toggled() when only the stored value is being shown.
        const QSignalBlocker quiet(m_edr);
        m_edr->setChecked(edr);
    }
    // With 8 bit chosen the HDR row is hidden, but its stored value is left alone; going back to
    // automatic shows the earlier choice again.
    m_edr->setVisible(!forcedEightBit);
    m_edrHelp->setVisible(!forcedEightBit);
    m_edrHelp->setText(edr
            ? tr("RAW highlights above SDR white are shown brighter than paper white, using the "
                 "display's headroom (wider when display brightness is low). On screen only: "
                 "exported files stay SDR.")
            : tr("Highlights are clipped to SDR white."));
    m_depthHelp->setText(forcedEightBit
            ? tr("The RAW preview always uses the 8-bit surface, on any display.")
            : tr("On a wide-gamut or HDR display the RAW preview is presented at 10 bit "
                 "(floating-point surface in extended sRGB). The control updates itself when the "
                 "window moves to the other display. The grid always stays at 8 bit."));
}

} // namespace fq
