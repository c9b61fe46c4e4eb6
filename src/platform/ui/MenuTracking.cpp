// See MenuTracking.h.
#include "platform/ui/MenuTracking.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

namespace fq::MenuTracking {

namespace {

class MenuShowFilter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show reaches a menu before its first paint; the type check comes first because this
        // filter sees every event of the program.
        if (event->type() == QEvent::Show && qobject_cast<QMenu *>(watched))
            NotificationCenter::defaultCenter().post(QString(notification::MenuDidBeginTracking));
        return false;
    }
};

} // namespace

void install()
{
    static QPointer<QObject> filter;
    if (filter || !qApp)
        return;
    filter = new MenuShowFilter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace fq::MenuTracking
