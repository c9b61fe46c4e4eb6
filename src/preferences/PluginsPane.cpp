// The Plugins pane; see PluginsPane.h.
#include "preferences/PluginsPane.h"

#include "ofx/FQOFXHost.h"
#include "platform/dispatch/DispatchQueue.h"
#include "preferences/PreferencesStyle.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

namespace fq {

// Builds the pane that runs the plug-in scan and shows its report. A press on the button leads to
// startScan(), which runs the scan on a worker queue and brings the report back to the main queue.
// There it is stored, refresh() brings the widgets in line, and scanFinished() is emitted.
// m_scanning and m_report are changed on the main queue alone, so they need no lock.
QString PluginsPane::scannedFoldersText(const QStringList &roots)
{
    const QString home = QDir::homePath();
    QStringList shown;
    // The slash in the test keeps a sibling such as /home/user2 from matching the home folder
    // /home/user. The cut keeps the path's own slash, so /home/user/OFX becomes ~/OFX.
    for (const QString &root : roots)
        shown.append(root.startsWith(home + QLatin1Char('/')) ? QLatin1Char('~') + root.mid(home.size()) : root);
    QString list = shown.join(QStringLiteral(", "));
    // Three folders a, b and c read "a, b and c"; a single one stays as joined above.
    if (shown.size() > 1)
        list = QStringList(shown.mid(0, shown.size() - 1)).join(QStringLiteral(", ")) + tr(" and ") + shown.last();
    return tr("Finds and describes the OpenFX plugins in %1. Folders named in OFX_PLUGIN_PATH "
              "(separated by colons) are searched first.")
        .arg(list);
}

PluginsPane::PluginsPane(
    std::function<QString()> scan, const QString &filmEngineStatus, QWidget *parent)
    : QWidget(parent)
    , m_scan(std::move(scan))
{
    PreferencesSection *section = makeSingleSection(this);

    // The button starts without a text; refresh() at the end of the constructor supplies it and
    // hides the still empty report.
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("scanPlugins"));
    connect(m_button, &QPushButton::clicked, this, &PluginsPane::startScan);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_button);
    buttonRow->addStretch(1);
    section->addRow(buttonRow);

    m_reportView = new QPlainTextEdit(this);
    m_reportView->setObjectName(QStringLiteral("ofxReport"));
    m_reportView->setReadOnly(true);
    m_reportView->setFont(monospacedFont(8.5));
    m_reportView->setMaximumHeight(220);
    m_reportView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_reportView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    section->addRow(m_reportView);

    QLabel *folders = makeHelpText(scannedFoldersText(FQOFXHost::pluginSearchRoots()), this);
    folders->setObjectName(QStringLiteral("pluginFolders"));
    section->addRow(folders);
    if (!filmEngineStatus.isEmpty()) {
        QLabel *status = makeCaption(filmEngineStatus, secondaryTextColor(), this, /*wrap=*/true);
        status->setObjectName(QStringLiteral("filmEngineStatus"));
        section->addRow(status);
    }
    refresh();
}

void PluginsPane::startScan()
{
    // A second call during a scan is dropped, so one pane never has two scans running.
    if (m_scanning)
        return;
    m_scanning = true;
    refresh();
    QPointer<PluginsPane> self(this);
    // The worker gets its own copy of the scan function and touches no member, so the pane may be
    // destroyed while the scan runs.
    DispatchQueue::global(QoS::UserInitiated).async([self, scan = m_scan] {
        const QString report
            = scan ? scan() : tr("This build has no OpenFX host that scans for plugins.");
        DispatchQueue::main().async([self, report] {
            // The guarded pointer is tested here, on the thread that owns the widget; a report for
            // a closed pane is discarded.
            if (!self)
                return;
            self->m_report = report;
            self->m_scanning = false;
            self->refresh();
            Q_EMIT self->scanFinished();
        });
    });
}

void PluginsPane::refresh()
{
    m_button->setText(m_scanning ? tr("Scanning…") : tr("Scan OFX plugins"));
    m_button->setEnabled(!m_scanning);
    m_reportView->setVisible(!m_report.isEmpty());
    // Setting the text again would reset the cursor and the scroll position, so an unchanged
    // report is left alone. The previous report stays visible during a new scan.
    if (m_reportView->toPlainText() != m_report)
        m_reportView->setPlainText(m_report);
}

} // namespace fq
