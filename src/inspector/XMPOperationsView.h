// The inspector's XMP Ops tab: the XMP operations log, newest first, with "Clear".
#pragma once

#include "inspector/InspectorTab.h"

class QListView;
class QStackedLayout;

namespace fq {

class XMPOperationsLogger;
class XMPOperationsModel;

// Main thread. The rows are drawn by the list as they come into sight, and follow the log entry by
// entry while the tab is on screen; hidden, the tab follows nothing and catches up when shown.
// Selected rows are copied with Ctrl+C or the context menu.
class XMPOperationsView : public InspectorTab
{
    Q_OBJECT
public:
    explicit XMPOperationsView(XMPOperationsLogger &logger, QWidget *parent = nullptr);

    // "HH:mm:ss.SSS" in local time.
    static QString timeText(const QDateTime &timestamp);

    QListView *list() const { return m_list; }
    // The lines a row shows: the operation with its time, the file, the details when there are any.
    QStringList rowLines(int row) const;
    // The text Copy puts on the clipboard for the selected rows, newest first.
    QString selectedText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showListOrEmptyState();
    void copySelection() const;

    XMPOperationsLogger &m_logger;
    XMPOperationsModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_empty = nullptr;
    QStackedLayout *m_stack = nullptr;
};

} // namespace fq
