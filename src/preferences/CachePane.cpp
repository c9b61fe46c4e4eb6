// The Cache pane; see CachePane.h.
#include "preferences/CachePane.h"

#include "preferences/ChoicePicker.h"
#include "preferences/PreferencesSettings.h"
#include "preferences/PreferencesStyle.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace fq {

// Builds the pane that sets the size below which files skip the thumbnail cache and that can empty
// that cache. A choice in the pop-up goes to the settings object, whose change signal leads back
// to refresh(), so the picker follows the stored value rather than its own click. The settings are
// held by reference and must outlive the pane.
CachePane::CachePane(
    PreferencesSettings &settings, std::function<void()> clearCache, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_clearCache(std::move(clearCache))
{
    PreferencesSection *section = makeSingleSection(this);

    // The sizes are kept as qint64, the type that showValue() compares as a number; 50 KB is 50 ×
    // 1024 = 51200.
    const auto bytes = [](qint64 value) { return QVariant::fromValue<qint64>(value); };
    m_threshold = ChoicePicker::addTo(section, tr("Don't cache files smaller than"),
        QStringLiteral("cacheMinBytes"),
        { { tr("Off"), bytes(0) }, { tr("50 KB"), bytes(51200) }, { tr("100 KB"), bytes(102400) },
            { tr("200 KB"), bytes(204800) }, { tr("500 KB"), bytes(512000) },
            { tr("1 MB"), bytes(1048576) } },
        [this](const QVariant &value) { m_settings.setCacheMinBytes(value.toLongLong()); });
    section->addRow(makeHelpText(
        tr("Small images are usually thumbnails or caches of other applications, and are shown as "
           "they are. Below the chosen size nothing is written to the thumbnail cache and nothing "
           "is queued to build a level: the file is decoded straight from the image itself, the "
           "faster way for so small a file. RAW files and page documents (PDF, SVG, Illustrator, "
           "EPS) are never treated as small, whatever their size."),
        this));

    auto *clear = new QPushButton(tr("Clear Cache"), this);
    clear->setObjectName(QStringLiteral("clearCache"));
    connect(clear, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a pane made without a callback ignores the
        // click.
        if (m_clearCache)
            m_clearCache();
    });
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(clear);
    buttonRow->addStretch(1);
    section->addRow(buttonRow);
    section->addRow(makeHelpText(
        tr("Clearing throws away every thumbnail on disk. Nothing of yours is lost — photos, "
           "sidecars and edits are untouched — but every folder you open has to build its "
           "thumbnails again."),
        this));

    connect(&m_settings, &PreferencesSettings::changed, this, &CachePane::refresh);
    // The signal reports later changes only; without this call the picker would sit on its first
    // entry, Off, whatever is stored.
    refresh();
}

void CachePane::refresh()
{
    m_threshold->showValue(QVariant::fromValue<qint64>(m_settings.cacheMinBytes()));
}

} // namespace fq
