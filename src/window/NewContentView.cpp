// The main window's content; see NewContentView.h.
#include "window/NewContentView.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "grid/SkiaGridRepresentable.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "search/SearchFieldView.h"
#include "viewers/MetalFullscreenView.h"
#include "window/XMPDataWindow.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace fq {

struct ContentCoordinators {
    ContentCoordinators(SkiaGridRepresentable::Coordinator::Handler grid,
        std::function<void(int)> rotate, std::function<void()> focusSearch)
        : grid(std::move(grid))
        , viewer(std::move(rotate))
        , search(std::move(focusSearch))
    { }
    SkiaGridRepresentable::Coordinator grid;
    MetalFullscreenView::Coordinator viewer;
    SearchFieldView::Coordinator search;
};

const QStringList &NewContentView::observedNotifications()
{
    static const QStringList names { notification::PublishPhotosOnline,
        notification::QuickWebPublishToggle, notification::OpenPublishedWebPage,
        notification::PublishPublicWebGallery, notification::ShowPublishedGalleries,
        notification::OpenEditWindow, notification::OpenAppleEditWindow,
        notification::CopyRawSettings, notification::PasteRawSettings,
        notification::PasteRawSettingsSpecial, notification::ShowXMPData,
        notification::ShowInFinder };
    return names;
}

NewContentView::NewContentView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("BrowserContent"));
    auto *layout = new QVBoxLayout(this);
    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("SearchField"));
    m_searchField->setPlaceholderText(tr("Search"));
    m_searchField->setClearButtonEnabled(true);
    layout->addWidget(m_searchField);
    m_folderLabel = new QLabel(this);
    m_folderLabel->setObjectName(QStringLiteral("CurrentFolder"));
    m_folderLabel->setTextFormat(Qt::PlainText);
    m_folderLabel->setAlignment(Qt::AlignCenter);
    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("FolderCount"));
    m_countLabel->setTextFormat(Qt::PlainText);
    m_countLabel->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(m_folderLabel);
    layout->addWidget(m_countLabel);
    layout->addStretch(1);

    // The grid, the full-screen viewer and the search field observe their own commands.
    QPointer<NewContentView> self(this);
    m_coordinators = std::make_unique<ContentCoordinators>(
        [self](const QString &name, const QVariantMap &userInfo) {
            if (self)
                Q_EMIT self->gridCommandReceived(name, userInfo);
        },
        [self](int quarterTurns) {
            if (self)
                Q_EMIT self->viewerRotationRequested(quarterTurns);
        },
        [self] {
            if (!self)
                return;
            self->m_searchField->setFocus(Qt::ShortcutFocusReason);
            self->m_searchField->selectAll();
        });

    for (const QString &name : observedNotifications()) {
        m_tokens.append(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, DispatchQueue::main(), [self](const Notification &note) {
                if (self)
                    self->handle(note.name);
            }));
    }
    FolderManager &folders = FolderManager::shared();
    connect(
        &folders, &FolderManager::currentDirectoryChanged, this, &NewContentView::refreshFolder);
    connect(&folders, &FolderManager::imagesChanged, this, &NewContentView::refreshFolder);
    refreshFolder();
}

NewContentView::~NewContentView()
{
    for (const auto &token : m_tokens)
        NotificationCenter::defaultCenter().removeObserver(token);
}

void NewContentView::handle(const QString &name)
{
    Q_EMIT commandReceived(name);
    const auto selected = SelectionManager::shared().selectedImage();
    if (name == notification::ShowXMPData) {
        if (selected)
            XMPDataWindowController::open(selected->url, window());
        return;
    }
    if (name == notification::ShowInFinder) {
        const auto folder = selected ? std::optional(path::deletingLastComponent(selected->url))
                                     : FolderManager::shared().currentDirectory();
        if (folder)
            QDesktopServices::openUrl(QUrl::fromLocalFile(*folder));
        return;
    }
    // The other commands act on editors, publishing and the clipboard, which arrive later.
}

void NewContentView::refreshFolder()
{
    const FolderManager &folders = FolderManager::shared();
    const auto current = folders.currentDirectory();
    if (!current) {
        m_folderLabel->setText(tr("No folder open"));
        m_countLabel->clear();
        return;
    }
    m_folderLabel->setText(*current);
    m_countLabel->setText(folders.isScanning()
            ? tr("Reading folder…")
            : tr("%n file(s)", nullptr, int(folders.images().size())));
}

} // namespace fq
