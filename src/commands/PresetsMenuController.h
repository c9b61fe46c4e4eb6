// The "Presets" menu of the main menu bar.
#pragma once

#include <QtCore/QString>

#include <memory>

namespace fq {

// The menu bar as the controller sees it; the user interface registers the real one.
class PresetsMenuHost
{
public:
    virtual ~PresetsMenuHost();
    // Inserts an empty menu with the title before the menu titled `beforeTitle` (at the end when
    // there is none); answers whether a menu was inserted.
    virtual bool insertMenu(const QString &title, const QString &beforeTitle) = 0;
};

// Main thread.
class PresetsMenuController
{
public:
    static inline const QString menuTitle = QStringLiteral("Presets");

    static PresetsMenuController &shared();

    void setHost(std::shared_ptr<PresetsMenuHost> host) { m_host = std::move(host); }
    // Inserts the "Presets" menu before the "Window" menu, once.
    void install();
    bool isInstalled() const { return m_installed; }

private:
    std::shared_ptr<PresetsMenuHost> m_host;
    bool m_installed = false;
};

} // namespace fq
