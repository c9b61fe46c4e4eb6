// The twelve menu commands the main window acts on: each arrives as a notification, reads the
// selection when it arrives, and calls its service once, beeping or doing nothing when there is
// nothing to act on.
#pragma once

#include "platform/hooks/HookSlots.h"
#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace fq {

class Defaults;

// What the commands call; the application fills in the services that exist, the others keep
// the answers of a service that is not there (a beep where the command needs it).
struct ImageCommandServices
{
    std::function<std::optional<QString>()> selectedImage;
    // The selected images in grid order, else the selected image.
    std::function<QStringList()> developTargets;
    std::function<bool()> clipboardHasPayload;
    std::function<void(const QString &imageURL)> copyDevelop;
    std::function<void(const QStringList &targets)> applyClipboard;
    std::function<void()> presentPasteSpecial;
    // Destination "publicWeb" or "iCloudShare".
    std::function<void(const QStringList &, const QString &destination)> presentPublishWindow;
    std::function<void(const QStringList &)> openPublishedPage;
    std::function<void(const QStringList &)> toggleQuickWebPublish;
    std::function<void()> showPublishedGalleries;
    std::function<void(const QString &)> revealInFileManager;
    std::function<void(const QString &)> openForEditing;
    // The program's own raw editor, whatever the open-with settings choose (the full-screen
    // viewer's Ctrl+E).
    std::function<void(const QString &)> openRawEditor;
    std::function<void(const QString &)> openInPlatformEditor;
    std::function<void(const QString &)> showXMPData;
    std::function<void()> beep;

    // Every slot by name, filled or not.
    HookSlots hookSlots() const;
};

// Main thread. Observes the twelve names on the main queue while it lives.
class ImageCommands : public QObject
{
    Q_OBJECT
public:
    static inline const QString skipBulkConfirmKey =
        QStringLiteral("com.fenquill.pasteDevelop.skipBulkConfirm");

    static const QStringList &names();

    ImageCommands(ImageCommandServices services, Defaults &defaults, QWidget *window,
        QObject *parent = nullptr);
    ~ImageCommands() override;

    // Runs a command by its notification name (what the observers call).
    void handle(const QString &name);
    void pasteDevelop();
    // The services as the window completed them.
    const ImageCommandServices &services() const { return m_services; }

Q_SIGNALS:
    void commandReceived(const QString &name);

private:
    void beep();

    ImageCommandServices m_services;
    Defaults &m_defaults;
    QWidget *m_window;
    QList<NotificationCenter::ObserverToken> m_tokens;
};

} // namespace fq
