// The thin horizontal rule between the sections of the window's inspector views.
#pragma once

#include <QtWidgets/QFrame>

namespace fq {

inline QFrame *horizontalDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace fq
