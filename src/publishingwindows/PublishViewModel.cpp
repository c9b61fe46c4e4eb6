// The publish window's model; see PublishViewModel.h.
#include "publishingwindows/PublishViewModel.h"

#include "platform/files/FilePath.h"
#include "platform/ui/Workspace.h"
#include "publishing/WebPublishActivity.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QHostAddress>

namespace fq {

// Takes one publication from the account check to the copied link, and decides which gallery links
// may be opened. A model starts in checking; checkAccount moves it to ready or blocked,
// startPublishing to publishing, and finishPublishing to done, failed or, after a cancel, back to
// ready. These moves go through setState, whose changed signal tells the view to read the model
// again. The service's callbacks hold the model through a QPointer, because an answer can come
// after the window and its model are gone.
QString suggestedGalleryTitle(const QStringList &urls)
{
    if (urls.isEmpty())
        return {};
    QSet<QString> folders;
    for (const QString &url : urls)
        folders.insert(path::deletingLastComponent(path::standardized(url)));
    // The set folds equal folders into one: /p/Rome/1.jpg and /p/Rome/2.jpg leave a single entry
    // and give "Rome". With a third photo from /p/Oslo there are two, and the first photo's name
    // is used instead.
    if (folders.size() == 1) {
        const QString folder = path::deletingLastComponent(path::standardized(urls.first()));
        const QString name = QFileInfo(folder).fileName();
        if (!name.isEmpty() && name != QLatin1String("/"))
            return name;
    }
    // Only the last suffix is dropped: beach.old.jpg gives "beach.old".
    return QFileInfo(urls.first()).completeBaseName();
}

bool isOpenableGalleryLink(const QUrl &link)
{
    if (!link.isValid() || link.host().isEmpty())
        return false;
    if (link.scheme() == QLatin1String("https"))
        return true;
    if (link.scheme() != QLatin1String("http"))
        return false;
    if (link.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(link.host());
    return !address.isNull() && address.isLoopback();
}

namespace {

std::function<void(const QUrl &)> &sharedGalleryLinkOpener()
{
    static std::function<void(const QUrl &)> opener;
    return opener;
}

} // namespace

void setSharedGalleryLinkOpener(std::function<void(const QUrl &link)> opener)
{
    sharedGalleryLinkOpener() = std::move(opener);
}

bool canOpenPublishedGallery(const PublishedGalleryEntry &entry)
{
    // Until an opener is set, the empty function makes shared galleries count as not openable.
    if (entry.kind == PublishedGalleryKind::iCloudShare)
        return bool(sharedGalleryLinkOpener()) && entry.link.isValid();
    return isOpenableGalleryLink(entry.link);
}

void openPublishedGallery(const PublishedGalleryEntry &entry)
{
    // The check is repeated here because calling an empty std::function would throw.
    if (!canOpenPublishedGallery(entry))
        return;
    if (entry.kind == PublishedGalleryKind::iCloudShare)
        sharedGalleryLinkOpener()(entry.link);
    else
        Workspace::shared().openUrl(entry.link);
}

// The title is worked out from m_urls, not from the parameter, which has been moved from by then.
// This relies on m_urls being declared before m_title, since members are initialised in
// declaration order.
PublishViewModel::PublishViewModel(QStringList urls, std::optional<QString> title, PublishDestination destination,
    PublishService &service, PublishedGalleryStore &store, QObject *parent)
    : QObject(parent)
    , m_urls(std::move(urls))
    , m_destination(destination)
    , m_service(service)
    , m_store(store)
    , m_title(title.value_or(suggestedGalleryTitle(m_urls)))
{
    for (int i = 0; i < m_urls.size(); ++i)
        m_items.append(Item { i, m_urls[i], {} });
}

void PublishViewModel::setTitle(const QString &title)
{
    m_title = title;
    Q_EMIT changed();
}

void PublishViewModel::setLinkAccess(PublishLinkAccess access)
{
    m_linkAccess = access;
    Q_EMIT changed();
}

int PublishViewModel::uploadedCount() const
{
    return static_cast<int>(std::count_if(
        m_items.begin(), m_items.end(), [](const Item &item) { return item.phase.kind == PublishPhase::Kind::done; }));
}

void PublishViewModel::setState(State state)
{
    m_state = std::move(state);
    Q_EMIT changed();
}

void PublishViewModel::checkAccount()
{
    // The view calls this each time it is shown; once the state has left checking, a later show
    // must not undo it.
    if (m_state.kind != State::Kind::checking)
        return;
    QPointer<PublishViewModel> self(this);
    m_service.checkAccountStatus([self](const Expected<void, PublishError> &result) {
        if (!self)
            return;
        if (result)
            self->setState(State { State::Kind::ready, std::nullopt, {}, false });
        else
            self->setState(State { State::Kind::blocked, std::nullopt, result.error().localizedDescription(), false });
    });
}

void PublishViewModel::startPublishing(PublishSizeOption sizeOption)
{
    if (m_state.kind == State::Kind::publishing || m_urls.isEmpty())
        return;
    const bool web = m_destination == PublishDestination::publicWeb;
    const PublishSizeOption size = web ? PublishSizeOption::web : sizeOption;
    QString title = m_title.trimmed();
    // A title of blanks alone falls back to the suggested one. It is also written to m_title, so
    // that the changed signal sent below brings it into the title field.
    if (title.isEmpty()) {
        m_title = suggestedGalleryTitle(m_urls);
        title = m_title;
    }
    // A retry sends the whole list again, so marks left by the last attempt are cleared and the
    // uploaded count starts from zero.
    for (Item &item : m_items)
        item.phase = PublishPhase {};
    m_linkWasCopied = false;
    setState(State { State::Kind::publishing, std::nullopt, {}, false });
    QPointer<PublishViewModel> self(this);
    // The store is captured apart from the model because the result may have to be recorded after
    // the model is destroyed; it must therefore outlive the publication.
    PublishedGalleryStore *store = &m_store;
    // Web publications show in the grid and the Publish tab too.
    const QStringList webURLs = web ? m_urls : QStringList();
    WebPublishActivity::shared().begin(webURLs);
    m_service.publish(title, m_urls, m_destination, size, web ? PublishLinkAccess::anyoneWithLink : m_linkAccess,
        [self, tracked = WebPublishActivity::shared().progressFor(webURLs)](int index, const PublishPhase &phase) {
            // The shared activity is told of progress even when the window has gone; only the
            // model's own update depends on self.
            tracked(index, phase);
            if (self)
                self->applyProgress(index, phase);
        },
        [self, store, webURLs](const Expected<PublishedGalleryEntry, PublishError> &result) {
            WebPublishActivity::shared().finish(webURLs);
            // A gallery that went online after its window closed is still listed, so that it can
            // be withdrawn.
            if (!self) {
                if (result)
                    store->upsert(*result);
                return;
            }
            self->finishPublishing(result);
        });
}

void PublishViewModel::applyProgress(int index, const PublishPhase &phase)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items[index].phase = phase;
    Q_EMIT changed();
}

void PublishViewModel::finishPublishing(const Expected<PublishedGalleryEntry, PublishError> &result)
{
    if (result) {
        m_store.upsert(*result);
        setState(State { State::Kind::done, *result, {}, false });
        // copyLink reads the entry from the state, so it must follow setState. The view is
        // refreshed twice: first as published, then with the link marked as copied.
        copyLink();
        BufferedLogger::shared().log(QStringLiteral("🔗 PUBLISH: link negli appunti — ") + result->link.toString());
        return;
    }
    if (result.error().kind == PublishError::Kind::cancelled) {
        // Photos already done or failed keep their marks after a cancel; those waiting or under
        // way go back to the initial phase.
        for (Item &item : m_items) {
            if (item.phase.kind != PublishPhase::Kind::done && item.phase.kind != PublishPhase::Kind::failed)
                item.phase = PublishPhase {};
        }
        setState(State { State::Kind::ready, std::nullopt, {}, false });
        return;
    }
    // Only a network error is marked retryable, which the view uses to decide whether Return may
    // start another attempt.
    setState(State { State::Kind::failed, std::nullopt, result.error().localizedDescription(),
        result.error().kind == PublishError::Kind::network });
}

// This only asks the service to stop. The state stays publishing until the service reports its
// result and finishPublishing handles it.
void PublishViewModel::cancel()
{
    if (m_state.kind == State::Kind::publishing)
        m_service.cancel();
}

void PublishViewModel::copyLink()
{
    const PublishedGalleryEntry *entry = publishedEntry();
    if (!entry)
        return;
    QGuiApplication::clipboard()->setText(entry->link.toString());
    m_linkWasCopied = true;
    Q_EMIT changed();
}

} // namespace fq
