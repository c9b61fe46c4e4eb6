// The coordinator's live updates: the program's notifications it follows and what each changes in
// the grid.
#include "grid/GridRepresentable.h"

#include "commands/DevelopTargets.h"
#include "grid/FQGridView.h"
#include "grid/GridBadges.h"
#include "grid/GridCoordinatorSupport.h"
#include "grid/GridCopyPasteTitles.h"
#include "platform/notifications/NotificationNames.h"

#include <QtCore/QThread>
#include <QtWidgets/QApplication>

#include <chrono>

namespace fq {

using Coordinator = GridRepresentable::Coordinator;
using gridbridge::stringValue;

// Connects the coordinator to the program's notifications and turns each into a change in the
// grid. Those that name an image or folder update that cell in the view; command-like ones act on
// the selected develop targets. registerObservers adds them all, and apart from the menu
// notification their effects run on the main queue, after a check that the coordinator and its
// view still exist. Changes to a cell are applied at once, and only a metadata reset also asks for
// a rebuild at the next update.
const QStringList &Coordinator::observedNotifications()
{
    // registerObservers does not read this list, so a notification added there has to be added
    // here as well.
    static const QStringList &names = *new QStringList { notification::SelectAllImages,
        notification::MenuDidBeginTracking, notification::CacheInvalidated, notification::ImageRotationChanged,
        notification::XMPMetadataReset, notification::ImageRotationRequested,
        notification::RotateImage, notification::ResetXMPMetadata,
        notification::ExportRecognizedTags, notification::RestoreGridFocus,
        notification::XMPRatingChanged, notification::XMPLabelChanged, notification::SetColorLabel,
        notification::DuplicateSelectedImages, notification::FileCopiedToFolder,
        notification::TWFolderPreviewDidChange };
    return names;
}

void Coordinator::registerObservers()
{
    // Clears an earlier registration first, so calling this twice does not make each effect run
    // twice.
    tearDown();
    registerProviders();
    std::weak_ptr<Coordinator *> weak = m_alive;
    const auto observe = [&](QLatin1StringView name,
                             std::function<void(Coordinator &, const QVariantMap &)> effect) {
        // The view is checked here once for all effects, which is why they use c.m_view without a
        // test of their own.
        m_observers.append(NotificationCenter::defaultCenter().addObserver(QString(name), nullptr,
            DispatchQueue::main(), [weak, effect](const Notification &note) {
                const auto alive = weak.lock();
                if (alive && *alive && (*alive)->m_view)
                    effect(**alive, note.userInfo);
            }));
    };
    observe(notification::SelectAllImages,
        [](Coordinator &c, const QVariantMap &) { c.m_view->selectAllImages(); });
    // Delivered on the posting thread: menus open on the GUI thread and are not painted yet, so
    // the titles change before anyone sees them.
    m_observers.append(NotificationCenter::defaultCenter().addObserver(
        QString(notification::MenuDidBeginTracking), nullptr, std::nullopt,
        [weak](const Notification &) {
            const auto alive = weak.lock();
            // The notification may be posted from any thread, but widgets may be touched only on
            // the GUI thread, so other threads leave here, as does a call without an application
            // object.
            if (!alive || !*alive || !qApp || QThread::currentThread() != qApp->thread())
                return;
            retitleCopyAndPasteEverywhere((*alive)->gridHasKeyFocus());
        }));
    observe(notification::CacheInvalidated,
        [](Coordinator &c, const QVariantMap &info) { c.invalidate(info, false); });
    observe(notification::ImageRotationChanged,
        [](Coordinator &c, const QVariantMap &info) { c.invalidate(info, false); });
    // Passing true also marks the items for a refresh, as a reset can change more of a cell than
    // its thumbnail and badges.
    observe(notification::XMPMetadataReset,
        [](Coordinator &c, const QVariantMap &info) { c.invalidate(info, true); });
    observe(notification::ImageRotationRequested, [](Coordinator &c, const QVariantMap &info) {
        const auto url = stringValue(info, userInfoKey::imageURL);
        const QVariant turns = info.value(QString(userInfoKey::quarterTurns));
        // A missing value would convert to 0 turns, so it is rejected rather than noted as a
        // rotation.
        if (url && turns.canConvert<qint64>() && turns.isValid())
            c.m_view->noteRotation(*url, turns.toLongLong());
    });
    observe(notification::RotateImage, [](Coordinator &c, const QVariantMap &info) {
        const auto direction = stringValue(info, QLatin1StringView("direction"));
        // The notification names no window, so only the grid in the active one responds; otherwise
        // several open windows would each rotate the same targets.
        if (!direction || !c.m_view->window() || !c.m_view->window()->isActiveWindow())
            return;
        const QStringList targets = selectedDevelopTargets();
        // Any direction other than "clockwise" passes true.
        if (!targets.isEmpty())
            c.rotate(targets, *direction != QLatin1String("clockwise"));
    });
    observe(notification::RestoreGridFocus, [](Coordinator &c, const QVariantMap &) {
        c.later([](Coordinator &c) {
            // Waits for the deferred call and then another 100 ms before taking the focus. The
            // inner block captures the view and not the coordinator, so it does not rely on the
            // coordinator still being there.
            DispatchQueue::main().asyncAfter(std::chrono::milliseconds(100), [view = c.m_view] {
                if (view)
                    view->setFocus(Qt::OtherFocusReason);
            });
        });
    });
    observe(notification::XMPRatingChanged, [](Coordinator &c, const QVariantMap &info) {
        const auto url = stringValue(info, userInfoKey::imageURL);
        const QVariant rating = info.value(QString(userInfoKey::rating));
        if (!url || !rating.isValid() || !rating.canConvert<qint64>())
            return;
        c.m_view->setRating(rating.toLongLong(), *url);
        // The cell already shows the new rating. Dropping the metadata loaded earlier keeps a
        // later cell from being built with the old one.
        c.m_lazyXMP.remove(*url);
        c.m_changedXMP.remove(*url);
    });
    observe(notification::XMPLabelChanged, [](Coordinator &c, const QVariantMap &info) {
        const auto url = stringValue(info, userInfoKey::imageURL);
        if (!url)
            return;
        // A missing label is passed on as no label, unlike a missing rating, which is ignored
        // above.
        c.m_view->setLabelColor(labelColorForName(stringValue(info, userInfoKey::label)), *url);
        c.m_lazyXMP.remove(*url);
        c.m_changedXMP.remove(*url);
    });
    observe(notification::SetColorLabel, [](Coordinator &c, const QVariantMap &info) {
        static const QStringList &names
            = *new QStringList { QStringLiteral("Red"), QStringLiteral("Yellow"),
                  QStringLiteral("Green"), QStringLiteral("Blue"), QStringLiteral("Purple") };
        const auto label = stringValue(info, userInfoKey::label);
        const QStringList targets = selectedDevelopTargets();
        if (targets.isEmpty())
            return;
        // A name outside the list is treated like a missing one: "Orange" reaches changeColorLabel
        // as no label.
        c.changeColorLabel(label && names.contains(*label) ? label : std::nullopt, targets);
    });
    observe(notification::ExportRecognizedTags, [](Coordinator &c, const QVariantMap &) {
        if (c.m_services.exportRecognizedTags)
            c.m_services.exportRecognizedTags(selectedDevelopTargets());
    });
    observe(notification::DuplicateSelectedImages,
        [](Coordinator &c, const QVariantMap &) { c.duplicateAsAlias(selectedDevelopTargets()); });
    observe(notification::ResetXMPMetadata,
        [](Coordinator &c, const QVariantMap &) { c.resetXMP(selectedDevelopTargets()); });
    // Shared by the two folder notifications; the folder's URL serves as the key of its thumbnail,
    // just as an image's does.
    const auto folderChanged = [](Coordinator &c, const QVariantMap &info) {
        if (const auto folder = stringValue(info, userInfoKey::folderURL))
            c.m_view->invalidateThumbnail(*folder);
    };
    observe(notification::FileCopiedToFolder, folderChanged);
    observe(notification::TWFolderPreviewDidChange, folderChanged);
}

bool Coordinator::gridHasKeyFocus() const
{
    if (!m_view)
        return false;
    const QWidget *window = m_view->window();
    // A view without a parent is its own window and does not count. focusWidget also names a child
    // while the window is inactive, so the window has to be active as well.
    return window && window != m_view && window->isActiveWindow()
        && window->focusWidget() == m_view;
}

void Coordinator::invalidate(const QVariantMap &userInfo, bool reset)
{
    const auto url = stringValue(userInfo, userInfoKey::imageURL);
    if (!url)
        return;
    // The view is not tested here, so a caller has to make sure it exists, as the observers do.
    m_view->invalidateThumbnail(*url);
    refreshBadges(*url);
    // Nothing is rebuilt at this point: the flag is read by the next update, which then rebuilds
    // even if the items identity is unchanged.
    if (reset)
        m_itemsNeedRefresh = true;
}
} // namespace fq
