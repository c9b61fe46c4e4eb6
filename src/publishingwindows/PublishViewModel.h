// The model behind one publish window: the photos, the title and link access, each photo's
// progress, and where the publication stands. It checks the account, starts the publication,
// records the new gallery in the list and copies its link.
#pragma once

#include "publishing/PublishService.h"
#include "publishing/PublishedGalleryStore.h"

#include <QtCore/QObject>

#include <functional>
#include <QtCore/QStringList>

namespace fq {

// The photos' common folder name, else the first photo's name without its extension.
QString suggestedGalleryTitle(const QStringList &urls);
// Links this program opens in a browser: https, or http to this computer.
bool isOpenableGalleryLink(const QUrl &link);
// A gallery shared through the cloud library opens in this program, through what the program's
// assembly sets here; a web gallery opens in the browser when its link allows.
void setSharedGalleryLinkOpener(std::function<void(const QUrl &link)> opener);
bool canOpenPublishedGallery(const PublishedGalleryEntry &entry);
void openPublishedGallery(const PublishedGalleryEntry &entry);

class PublishViewModel : public QObject
{
    Q_OBJECT
public:
    struct Item {
        int id = 0;
        QString url;
        PublishPhase phase;
        bool operator==(const Item &) const = default;
    };
    struct State {
        enum class Kind { checking, ready, publishing, done, failed, blocked };
        Kind kind = Kind::checking;
        std::optional<PublishedGalleryEntry> entry; // done
        QString message; // failed, blocked
        bool retryable = false; // failed
        bool operator==(const State &) const = default;
    };

    PublishViewModel(QStringList urls, std::optional<QString> title, PublishDestination destination, PublishService &service,
        PublishedGalleryStore &store, QObject *parent = nullptr);

    const QStringList &urls() const { return m_urls; }
    PublishDestination destination() const { return m_destination; }
    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    PublishLinkAccess linkAccess() const { return m_linkAccess; }
    void setLinkAccess(PublishLinkAccess access);
    const QList<Item> &items() const { return m_items; }
    const State &state() const { return m_state; }
    bool linkWasCopied() const { return m_linkWasCopied; }
    const PublishedGalleryEntry *publishedEntry() const { return m_state.entry ? &*m_state.entry : nullptr; }
    int uploadedCount() const;

    void checkAccount();
    void startPublishing(PublishSizeOption sizeOption);
    void cancel();
    void copyLink();

Q_SIGNALS:
    void changed();

private:
    void applyProgress(int index, const PublishPhase &phase);
    void finishPublishing(const Expected<PublishedGalleryEntry, PublishError> &result);
    void setState(State state);

    QStringList m_urls;
    PublishDestination m_destination;
    PublishService &m_service;
    PublishedGalleryStore &m_store;
    QString m_title;
    PublishLinkAccess m_linkAccess = PublishLinkAccess::anyoneWithLink;
    QList<Item> m_items;
    State m_state;
    bool m_linkWasCopied = false;
};

} // namespace fq
