// The windows of galleries shared with the user: one per share zone, each showing the gallery's
// photos to open or save.
#pragma once

#include "librarykit/CloudShareMetadata.h"
#include "publishingwindows/SharedGalleryViewModel.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace fq {

// The window of one received gallery.
class SharedGalleryWindow : public QWidget
{
    Q_OBJECT
public:
    SharedGalleryWindow(const CloudShareMetadata &metadata, SharedGalleryViewModel::Environment environment,
        SharedGalleryService &service, QWidget *parent = nullptr);

    SharedGalleryViewModel &viewModel() { return *m_model; }
    QListWidget *photoList() const { return m_photos; }
    QLabel *footerCount() const { return m_count; }
    QLabel *statusMessage() const { return m_message; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void renderDownloading();
    void showThumbnails(quint64 generation, const QList<std::pair<QString, QImage>> &decoded);
    std::optional<SharedPhoto> photoAt(int row) const;
    void showMenu(const QPoint &position);

    SharedGalleryViewModel *m_model = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_symbol = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QListWidget *m_photos = nullptr;
    QLabel *m_count = nullptr;
    QHash<QString, QImage> m_thumbnails; // decoded and fitted, by record name
    quint64 m_thumbnailGeneration = 0; // a new load drops what an older one still decodes
};

// Main thread.
class SharedGalleryWindowController : public QObject
{
    Q_OBJECT
public:
    static SharedGalleryWindowController &shared();

    // Opens the received gallery of the share, or brings its open window forward.
    static void open(const CloudShareMetadata &metadata);

    // How the windows save, open and alert; set once by the program's assembly.
    void setEnvironment(SharedGalleryViewModel::Environment environment) { m_environment = std::move(environment); }
    // Zone names with an open gallery, in opening order.
    QStringList openZoneNames() const;
    SharedGalleryWindow *window(const QString &zoneName) const;
    void closeForTesting();

Q_SIGNALS:
    // `alreadyOpen`: the window existed and was brought forward.
    void galleryShown(const QString &zoneName, bool alreadyOpen);

private:
    void show(const CloudShareMetadata &metadata);

    SharedGalleryViewModel::Environment m_environment;
    QStringList m_order;
    // Held as objects, so that a window being destroyed is only compared, never used.
    QHash<QString, QObject *> m_windows;
};

} // namespace fq
