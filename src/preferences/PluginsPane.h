// The Plugins pane: scans the OpenFX plug-in folders on demand and shows the host's report, and
// the film engine's status line when there is one, under the folders the scan lists.
#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace fq {

class PluginsPane : public QWidget
{
    Q_OBJECT
public:
    // `scan` runs the host's scan and answers its report; it is slow and runs on a worker. Without
    // one the report says that this build cannot scan. `filmEngineStatus` is shown when not empty.
    PluginsPane(std::function<QString()> scan, const QString &filmEngineStatus, QWidget *parent);

    // The help line naming the folders a scan lists, the home folder shown as "~".
    static QString scannedFoldersText(const QStringList &roots);

    QString report() const { return m_report; }
    bool isScanning() const { return m_scanning; }
    // What a press on the scan button does.
    void startScan();

Q_SIGNALS:
    void scanFinished();

private:
    void refresh();

    std::function<QString()> m_scan;
    QString m_report;
    bool m_scanning = false;
    QPushButton *m_button = nullptr;
    QPlainTextEdit *m_reportView = nullptr;
};

} // namespace fq
