// The software updater behind the "Check for Updates…" command and the periodic background check.
// On Linux the program is installed and updated by the system's package manager: the updater never
// downloads, installs or runs code; its checks go to an UpdaterController that says so.
#pragma once

#include "platform/dispatch/DispatchTimer.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace fq {

// The update mechanism the updater drives (a stand-in for an update framework's controller).
class UpdaterController
{
public:
    virtual ~UpdaterController();

    virtual void setAutomaticallyChecksForUpdates(bool enabled);
    virtual void setAutomaticallyDownloadsUpdates(bool enabled);
    [[nodiscard]] virtual bool automaticallyChecksForUpdates() const;
    [[nodiscard]] virtual bool automaticallyDownloadsUpdates() const;

    [[nodiscard]] virtual bool canCheckForUpdates() const;
    // The check the user asked for.
    virtual void checkForUpdates(QObject *sender) = 0;
    // The quiet check without user interaction.
    virtual void checkForUpdatesInBackground() = 0;

private:
    bool m_checks = false;
    bool m_downloads = false;
};

// The controller used on Linux: updates come from the package manager, so a user's check tells
// them so (through the notice handler the user interface registers) and a background check has
// nothing to fetch.
class PackageManagerUpdaterController : public UpdaterController
{
public:
    // Shows a short informational message (title, text) to the user; main thread.
    using NoticeHandler = std::function<void(const QString &title, const QString &text)>;

    void checkForUpdates(QObject *sender) override;
    void checkForUpdatesInBackground() override;

    static void setNoticeHandler(NoticeHandler handler);
};

// Created by the launch work on the main thread; everything it does happens there.
class TWUpdater : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kPulseInterval { 180 };
    static constexpr std::chrono::seconds kPulseLeeway { 20 };

    static TWUpdater &shared();

    // Starts automatic checks at once and the background-check timer (first firing one interval
    // after creation).
    explicit TWUpdater(std::unique_ptr<UpdaterController> controller, QObject *parent = nullptr);
    ~TWUpdater() override;

    UpdaterController &controller() const { return *m_controller; }
    [[nodiscard]] bool canCheckForUpdates() const;

public Q_SLOTS:
    // The user's check, forwarded with the same sender.
    void checkForUpdates(QObject *sender = nullptr);

private:
    std::unique_ptr<UpdaterController> m_controller;
    std::optional<DispatchTimer> m_pulse;
};

} // namespace fq
