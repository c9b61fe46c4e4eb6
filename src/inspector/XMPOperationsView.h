// The inspector's XMP Ops tab: the XMP operations log, newest first, with "Clear".
#pragma once

#include "inspector/InspectorTab.h"

class QScrollArea;

namespace fq {

class XMPOperationsLogger;

// Main thread.
class XMPOperationsView : public InspectorTab
{
    Q_OBJECT
public:
    explicit XMPOperationsView(XMPOperationsLogger &logger, QWidget *parent = nullptr);

    // "HH:mm:ss.SSS" in local time.
    static QString timeText(const QDateTime &timestamp);

private:
    void rebuild();

    XMPOperationsLogger &m_logger;
    QScrollArea *m_scroll = nullptr;
};

} // namespace fq
