// The commands that put photos on the web without a window: Ctrl+J publishes the selection as a
// new web gallery (or, when every photo is already online, offers to withdraw the galleries that
// hold them), Ctrl+B opens the page that shows them all, and the grid's single-photo "Open Web
// Page" and "Copy Web Link" find or make a photo's own gallery. Problems sound the beep.
#pragma once

#include "publishing/PublishService.h"
#include "publishing/PublishedGalleryStore.h"

#include <functional>

class QWidget;

namespace fq {

class QuickWebPublish
{
public:
    struct Environment {
        std::function<PublishService &()> service;
        std::function<PublishedGalleryStore &()> store;
        // The library asset identifier of a photo, when it has one.
        std::function<std::optional<QString>(const QString &path)> assetID;
        std::function<void(const QUrl &link)> openLink;
        std::function<void(const QString &line)> log;
        std::function<QWidget *()> window; // where the confirmation is shown
    };

    static QuickWebPublish &shared();
    void setEnvironment(Environment environment) { m_environment = std::move(environment); }

    void toggleWebPublish(const QStringList &urls);
    void openPublishedWebPage(const QStringList &urls);
    void withWebLink(const QString &url, std::function<void(const std::optional<QUrl> &link)> action);
    void openWebPage(const QString &url);
    void copyWebLink(const QString &url);

    bool isBusy() const { return m_busy; }
    PublishedGalleryStore::PhotoIdentity identity(const QString &url) const;

private:
    void publishSilently(const QStringList &urls);
    void unpublishSilently(const QList<PublishedGalleryEntry> &galleries);
    void confirmUnpublish(const QList<PublishedGalleryEntry> &galleries);
    void log(const QString &line) const;
    void openIfAllowed(const QUrl &link) const;

    Environment m_environment;
    bool m_busy = false;
};

} // namespace fq
