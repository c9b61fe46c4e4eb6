// The main window's menu commands; see ImageCommands.h.
#include "window/ImageCommands.h"

#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/UiServices.h"

#include <QtCore/QPointer>

namespace fq {

// Carries out the window's menu commands by routing notifications to injected service functions.
// The constructor observes each listed name on the main queue, and handle() reads the selection
// and clipboard state afresh, then compares the name and calls the matching service. Missing input
// or a missing service ends in a beep or in silence, depending on the command. Pasting develop
// settings has its own path, since it may ask for confirmation and finish only when the answer
// arrives.
HookSlots ImageCommandServices::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(ImageCommandServices, FQ_HOOK_SLOT(selectedImage), FQ_HOOK_SLOT(developTargets),
        FQ_HOOK_SLOT(clipboardHasPayload), FQ_HOOK_SLOT(copyDevelop), FQ_HOOK_SLOT(applyClipboard),
        FQ_HOOK_SLOT(presentPasteSpecial), FQ_HOOK_SLOT(presentPublishWindow), FQ_HOOK_SLOT(openPublishedPage),
        FQ_HOOK_SLOT(toggleQuickWebPublish), FQ_HOOK_SLOT(showPublishedGalleries),
        FQ_HOOK_SLOT(revealInFileManager), FQ_HOOK_SLOT(openForEditing), FQ_HOOK_SLOT(openRawEditor),
        FQ_HOOK_SLOT(openInPlatformEditor),
        FQ_HOOK_SLOT(showXMPData), FQ_HOOK_SLOT(beep));
}

// The list is allocated once and never freed, so the reference stays valid even while other
// statics are being destroyed at exit. The constructor subscribes to exactly these names, so a
// command handled below but not listed here would never arrive by notification.
const QStringList &ImageCommands::names()
{
    static const QStringList &list = *new QStringList {notification::CopyRawSettings, notification::PasteRawSettings,
        notification::PasteRawSettingsSpecial, notification::PublishPhotosOnline,
        notification::PublishPublicWebGallery, notification::OpenPublishedWebPage,
        notification::QuickWebPublishToggle, notification::ShowPublishedGalleries,
        notification::ShowInFinder, notification::OpenEditWindow,
        notification::OpenAppleEditWindow, notification::ShowXMPData};
    return list;
}

ImageCommands::ImageCommands(ImageCommandServices services, Defaults &defaults, QWidget *window,
    QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_defaults(defaults)
    , m_window(window)
{
    // The observer holds a QPointer and not this, so a notification delivered after the object is
    // gone finds null and does nothing.
    QPointer<ImageCommands> self(this);
    for (const QString &name : names()) {
        m_tokens.append(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, DispatchQueue::main(), [self](const Notification &note) {
                if (self)
                    self->handle(note.name);
            }));
    }
}

ImageCommands::~ImageCommands()
{
    // The notification centre outlives this object, so each registration made in the constructor
    // is withdrawn here.
    for (const auto &token : m_tokens)
        NotificationCenter::defaultCenter().removeObserver(token);
}

void ImageCommands::beep()
{
    if (m_services.beep)
        m_services.beep();
    else
        UiServices::shared().beep();
}

void ImageCommands::handle(const QString &name)
{
    // Emitted before any check, so listeners also hear of commands that end in a beep or do
    // nothing.
    Q_EMIT commandReceived(name);
    // Used by commands that stay silent when their service is not filled in; calling an empty
    // std::function directly would throw std::bad_function_call.
    const auto call = [](const auto &function, auto &&...arguments) {
        if (function)
            function(arguments...);
    };
    // Inputs are read at the moment the command arrives. Unset slots give no image, no targets and
    // no payload, so the branches below need no separate test for them.
    const std::optional<QString> image =
        m_services.selectedImage ? m_services.selectedImage() : std::nullopt;
    const QStringList targets = m_services.developTargets ? m_services.developTargets() : QStringList();
    const bool hasPayload = m_services.clipboardHasPayload && m_services.clipboardHasPayload();

    if (name == notification::CopyRawSettings) {
        if (!image || !m_services.copyDevelop)
            return beep();
        return m_services.copyDevelop(*image);
    }
    if (name == notification::PasteRawSettings)
        return pasteDevelop();
    // All three conditions must hold: with two targets but an empty clipboard this beeps and the
    // panel is not presented.
    if (name == notification::PasteRawSettingsSpecial) {
        if (targets.isEmpty() || !hasPayload || !m_services.presentPasteSpecial)
            return beep();
        return m_services.presentPasteSpecial();
    }
    if (name == notification::PublishPhotosOnline || name == notification::PublishPublicWebGallery) {
        if (targets.isEmpty() || !m_services.presentPublishWindow)
            return beep();
        return m_services.presentPublishWindow(targets,
            name == notification::PublishPhotosOnline ? QStringLiteral("publicWeb")
                                                      : QStringLiteral("iCloudShare"));
    }
    // The targets are passed on even when the list is empty; only a missing service causes a beep.
    // The quick publish toggle below follows the same rule.
    if (name == notification::OpenPublishedWebPage) {
        if (!m_services.openPublishedPage)
            return beep();
        return m_services.openPublishedPage(targets);
    }
    if (name == notification::QuickWebPublishToggle) {
        if (!m_services.toggleQuickWebPublish)
            return beep();
        return m_services.toggleQuickWebPublish(targets);
    }
    if (name == notification::ShowPublishedGalleries) {
        if (!m_services.showPublishedGalleries)
            return beep();
        return m_services.showPublishedGalleries();
    }
    // The four commands on the selected image do nothing without one.
    if (!image)
        return;
    if (name == notification::ShowInFinder)
        return call(m_services.revealInFileManager, *image);
    if (name == notification::OpenEditWindow)
        return call(m_services.openForEditing, *image);
    // Unlike its neighbours, this one beeps when its service is missing, but only once an image is
    // selected; without one the return above has already ended the command silently.
    if (name == notification::OpenAppleEditWindow) {
        if (!m_services.openInPlatformEditor)
            return beep();
        return m_services.openInPlatformEditor(*image);
    }
    if (name == notification::ShowXMPData)
        return call(m_services.showXMPData, *image);
}

void ImageCommands::pasteDevelop()
{
    // The list is fixed here and copied into apply, so the paste goes to the photos that were
    // counted in the question, even if the selection changes while it is open.
    const QStringList targets = m_services.developTargets ? m_services.developTargets() : QStringList();
    // A function and not a stored bool, because the clipboard is asked twice: now, and again just
    // before applying.
    const auto hasPayload = [this] {
        return m_services.clipboardHasPayload && m_services.clipboardHasPayload();
    };
    if (targets.isEmpty() || !hasPayload())
        return beep();
    const auto apply = [this, targets, hasPayload] {
        // The clipboard may have been emptied while the question was open.
        if (hasPayload() && m_services.applyClipboard)
            m_services.applyClipboard(targets);
    };
    // One target is pasted without asking. Two or more bring up the question unless the skip
    // setting is on, so 5 photos with the setting off show "onto 5 photos".
    if (targets.size() < 2 || m_defaults.boolValue(skipBulkConfirmKey))
        return apply();
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    alert.messageText =
        QStringLiteral("Paste the copied develop onto %1 photos?").arg(targets.size());
    alert.informativeText =
        QStringLiteral("The develop settings already in their sidecars will be replaced.");
    // The order matters: the answer reports a button by index, and the handler below takes 0 as
    // Paste.
    alert.buttons = {QStringLiteral("Paste"), QStringLiteral("Cancel")};
    alert.suppressionText = QStringLiteral("Don\u2019t ask again");
    QPointer<ImageCommands> self(this);
    UiServices::shared().showAlert(alert, m_window, [self, apply](AlertAnswer answer) {
        // apply captures a raw this, so self must be checked before it runs. Any button other than
        // the first leaves the sidecars untouched.
        if (!self || answer.button != 0)
            return;
        // The choice is remembered only together with Paste. Ticking the box and cancelling
        // changes nothing, so the question comes again next time.
        if (answer.suppressed)
            self->m_defaults.setValue(skipBulkConfirmKey, true);
        apply();
    });
}

} // namespace fq
