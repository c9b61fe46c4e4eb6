// "Published Galleries": every gallery in the published gallery list, newest first, with its
// kind, photo count, size, date and link, and a line counting them; copies and opens links and
// unpublishes galleries; forgets one whose unpublishing failed; for shared galleries changes who
// may open them and invites people; republishes old web galleries as shares. Each row has a
// context menu of what may be done with it. Closing the window ends it: a new one starts clean.
#pragma once

#include "publishing/PublishService.h"
#include "publishing/PublishedGalleryStore.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace fq {

class PublishedGalleriesWindow : public QWidget
{
    Q_OBJECT
public:
    PublishedGalleriesWindow(PublishService &service, PublishedGalleryStore &store, QWidget *parent = nullptr);

    // Shows the program's window, making it on first use.
    static void showShared();
    static PublishedGalleriesWindow *sharedIfOpen();

    QTreeWidget *list() const { return m_list; }
    // The gallery whose row is selected, when one is.
    std::optional<PublishedGalleryEntry> selectedEntry() const;
    void copyLink(const QString &id);
    void openLink(const QString &id);
    // Asks first; withdraws the gallery and takes it off the list when that succeeded. A failure
    // leaves it listed, and its alert offers to forget it here instead.
    void unpublish(const QString &id);
    // Takes the gallery off the list (here and on the user's other computers) and leaves it
    // online: asks first unless `confirmed`.
    void removeFromListOnly(const QString &id, bool confirmed);
    // The row's context menu, as shown for the gallery.
    std::unique_ptr<QMenu> contextMenu(const QString &id);
    QLabel *summary() const { return m_summary; }
    QLabel *message() const { return m_message; }
    // Shared galleries only; the access a gallery has already calls nothing.
    void changeLinkAccess(const QString &id, PublishLinkAccess access);
    // Asks for an e-mail address or phone number and invites that person to view.
    void promptInvite(const QString &id);
    // Old web galleries only: asks, then republishes the gallery as a share.
    void confirmRepublish(const QString &id);
    const QHash<QString, QString> &republishing() const { return m_republishing; }
    const QHash<QString, QString> &errors() const { return m_errors; }
    // Galleries whose link was copied in the last moment show "Copied".
    const QSet<QString> &copiedIDs() const { return m_copied; }
    const QSet<QString> &unpublishingIDs() const { return m_unpublishing; }

private:
    void reload();
    void updateButtons();
    bool isBusy(const QString &id) const;
    PublishShareOperations *shareOperations() const;
    void startRepublish(const PublishedGalleryEntry &entry);
    void showResult(const QString &message, const QString &informative);
    void presentUnpublishFailure(const PublishedGalleryEntry &entry, const QString &description);

    PublishService &m_service;
    PublishedGalleryStore &m_store;
    QTreeWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_summaryLine = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_unpublish = nullptr;
    QPushButton *m_access = nullptr;
    QPushButton *m_invite = nullptr;
    QPushButton *m_republish = nullptr;
    QSet<QString> m_copied;
    QSet<QString> m_unpublishing;
    QHash<QString, QString> m_republishing; // the latest progress text of each
    QHash<QString, QString> m_errors;       // shown in the row until the next action on it
};

} // namespace fq
