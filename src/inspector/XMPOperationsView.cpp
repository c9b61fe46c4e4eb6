// The XMP Ops tab; see XMPOperationsView.h.
#include "inspector/XMPOperationsView.h"

#include "inspector/InspectorWidgets.h"
#include "inspector/XMPOperationsLogger.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace fq {

using namespace inspector;

XMPOperationsView::XMPOperationsView(XMPOperationsLogger &logger, QWidget *parent)
    : InspectorTab(parent)
    , m_logger(logger)
    , m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("XMPOperationsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::AlternateBase);
    auto *row = new QHBoxLayout(header);
    QLabel *title = label(QStringLiteral("XMP Operations Log"), header, 0, Tone::Primary, false, true);
    row->addWidget(title);
    row->addStretch(1);
    auto *clear = new QPushButton(QStringLiteral("Clear"), header);
    clear->setObjectName(QStringLiteral("XMPOperationsClear"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] { m_logger.clear(); });
    row->addWidget(clear);
    layout->addWidget(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll, 1);
    connect(&m_logger, &XMPOperationsLogger::operationsChanged, this, &XMPOperationsView::rebuild);
    rebuild();
}

QString XMPOperationsView::timeText(const QDateTime &timestamp)
{
    return timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

void XMPOperationsView::rebuild()
{
    const QList<XMPOperation> &operations = m_logger.operations();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    if (operations.isEmpty()) {
        column->addWidget(emptyState(QStringLiteral("doc.text"),
            { QStringLiteral("No XMP operations yet"), QStringLiteral("Rotate images to see XMP operations") }, content));
        m_scroll->setWidget(content);
        return;
    }
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    const QColor rowFill = [this] {
        QColor color = controlBackground(this);
        color.setAlphaF(0.3f);
        return color;
    }();
    for (auto it = operations.crbegin(); it != operations.crend(); ++it) {
        auto *row = new Card(rowFill, content);
        row->setObjectName(QStringLiteral("XMPOperationRow"));
        row->body()->setContentsMargins(8, 4, 8, 4);
        row->body()->setSpacing(2);
        auto *first = new QHBoxLayout;
        QLabel *operation = label(it->operation, row, 10, Tone::Accent, true, true);
        operation->setTextInteractionFlags(Qt::TextSelectableByMouse);
        first->addWidget(operation);
        QLabel *time = label(timeText(it->timestamp), row, 9, Tone::Secondary, true);
        time->setTextInteractionFlags(Qt::TextSelectableByMouse);
        first->addWidget(time);
        first->addStretch(1);
        row->body()->addLayout(first);
        QLabel *file = label(it->fileName, row, 10, Tone::Primary, true);
        file->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->body()->addWidget(file);
        if (!it->details.isEmpty()) {
            QLabel *details = label(it->details, row, 9, Tone::Secondary, true);
            details->setTextInteractionFlags(Qt::TextSelectableByMouse);
            details->setWordWrap(true);
            row->body()->addWidget(details);
        }
        column->addWidget(row);
    }
    column->addStretch(1);
    m_scroll->setWidget(content);
}

} // namespace fq
