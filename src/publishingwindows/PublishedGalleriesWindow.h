// "Published Galleries": every gallery in the published gallery list, newest first, with its
// kind, photo count, date and link; copies and opens links, unpublishes and forgets galleries.
#pragma once

#include "publishing/PublishService.h"
#include "publishing/PublishedGalleryStore.h"

#include <QtCore/QSet>
#include <QtWidgets/QWidget>

class QLabel;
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
    // Asks first; withdraws the gallery and takes it off the list when that succeeded.
    void unpublish(const QString &id);
    void forget(const QString &id);
    // Galleries whose link was copied in the last moment show "Copied".
    const QSet<QString> &copiedIDs() const { return m_copied; }
    const QSet<QString> &unpublishingIDs() const { return m_unpublishing; }

private:
    void reload();
    void updateButtons();

    PublishService &m_service;
    PublishedGalleryStore &m_store;
    QTreeWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_unpublish = nullptr;
    QPushButton *m_forget = nullptr;
    QSet<QString> m_copied;
    QSet<QString> m_unpublishing;
};

} // namespace fq
