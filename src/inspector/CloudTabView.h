// The inspector's "Cloud" tab: the library's sync figures, and the originals other people ask of
// this computer, with Approve, Deny and Approve All.
#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace fq {

// What the library's sync store counts in one aggregate query.
struct CloudSyncCounts {
    qint64 folders = 0;
    qint64 assets = 0;
    qint64 thumbnailsSent = 0; // assets whose thumbnail is uploaded
    qint64 pendingAssets = 0; // assets with something still to upload
};

// The sync figures the tab shows. The default answers "not available": the program connects the
// library's sync store when it has one.
class CloudSyncFigures
{
public:
    virtual ~CloudSyncFigures() = default;
    // Off the main thread; one aggregate query, never a walk over every row.
    virtual std::optional<CloudSyncCounts> aggregateCounts() { return std::nullopt; }
};

// One request for an original that waits for the user's decision.
struct OriginalRequestRow {
    QString id; // the request record's name
    QString fileName;
    QString requester; // already "un partecipante" when the request names nobody
    QString folderName;
    bool busy = false; // its original is on its way
};

struct CloudTabServices {
    std::shared_ptr<CloudSyncFigures> figures;
    // Main thread: the requests as the inbox holds them now.
    std::function<QList<OriginalRequestRow>()> requests;
    // Main thread: approves exactly these requests, denies one.
    std::function<void(const QStringList &ids)> approve;
    std::function<void(const QString &id)> deny;
};

// Main thread. Asks for the sync figures on a utility queue when shown and every 3 s while it
// lives; the program calls refreshRequests whenever the inbox changes.
class CloudTabView : public QWidget
{
    Q_OBJECT
public:
    explicit CloudTabView(CloudTabServices services, QWidget *parent = nullptr);

    void refreshRequests();
    void refreshFigures();
    // "1 pending request", "2 pending requests".
    static QString pendingRequestsText(qsizetype count);
    // "1,234 of 2,000 thumbnails", "not available", for tests and the view.
    static QStringList figureLines(const std::optional<CloudSyncCounts> &counts);

    QStringList shownRequestIDs() const { return m_shownIDs; }
    QWidget *requestsSection() const { return m_requestsSection; }
    QWidget *figuresSection() const { return m_figures; }
    // Approve All: exactly the requests shown now.
    void approveAll();

private:
    void showFigures(const std::optional<CloudSyncCounts> &counts);

    CloudTabServices m_services;
    QVBoxLayout *m_content = nullptr;
    QWidget *m_figures = nullptr;
    QWidget *m_requestsSection = nullptr;
    QStringList m_shownIDs;
    bool m_figuresInFlight = false;
};

// The upper-case section title the Cloud and Publish tabs share.
QLabel *inspectorSectionHeader(const QString &title, QWidget *parent);

} // namespace fq
