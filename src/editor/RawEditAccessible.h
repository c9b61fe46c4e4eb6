// The editor view's accessibility tree for Qt: the widget is a group labelled "RAW editor" whose
// children are the panel's items (FQRawAXItem), each an element that keeps its identity while its
// identifier stays on screen, reads its value and performs its code through the view.
#pragma once

#include <QtGui/QAccessible>

class QObject;

namespace fq {

// The factory Qt asks for the editor widget's interface; installed once by the widget.
QAccessibleInterface *rawEditAccessibleFactory(const QString &className, QObject *object);

// The element of an item identifier under the widget's interface, or null.
QAccessibleInterface *rawEditAccessibleElement(QAccessibleInterface *view, const QString &identifier);

} // namespace fq
