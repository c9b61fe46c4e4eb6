// The inspector's Cache tab: for the selected image which of its four levels the level cache
// holds (size and time), and below what the cache and the thumbnail scheduler are about to make;
// refreshed every second while shown, the snapshot taken off the main thread.
#pragma once

#include "inspector/InspectorTab.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListView;
class QTimer;
class QVBoxLayout;

namespace fq {

// What the tab shows of one moment; the application takes it from the cache and the scheduler.
struct CacheStateSnapshot {
    struct Level {
        int pixels = 0;
        bool exists = false;
        qint64 bytes = 0;
        std::optional<QDateTime> modified;
    };
    QList<Level> levels; // 256, 512, 1024, 2048
    qint64 queued = 0; // the cache's work items
    qint64 schedulerPending = 0; // the scheduler's walk and deferred items
    QString current; // the item in progress, empty when none
    QStringList queuedPaths; // the cache's, then the scheduler's upcoming ones
};

// Any thread: the snapshot of the image.
using CacheStateSource = std::function<CacheStateSnapshot(const QString &imageURL)>;

// Main thread.
class CacheStateView : public InspectorTab
{
    Q_OBJECT
public:
    explicit CacheStateView(CacheStateSource source, QWidget *parent = nullptr);
    ~CacheStateView() override;

    // The selected image (none: "No image selected"); takes a new snapshot.
    void setImage(const std::optional<QString> &imageURL) override;
    // Takes a snapshot on a utility queue and shows it on the main queue.
    void refresh();
    // Shows a snapshot (the refresh's last step); one taken for an image no longer selected is
    // dropped.
    void apply(const CacheStateSnapshot &snapshot, const std::optional<QString> &imageURL);
    void apply(const CacheStateSnapshot &snapshot) { apply(snapshot, m_image); }

    // For tests: the image and the lines as shown.
    std::optional<QString> image() const { return m_image; }
    QString queueLine() const { return m_queueLine; }
    QStringList levelLines() const;
    QStringList pathLines() const;
    // The column of paths: built lazily by the view, its rows changed in place so that where the
    // user scrolled to stays.
    QListView *pathList() const { return m_paths; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct LevelRow {
        QWidget *row = nullptr;
        QLabel *pixels = nullptr;
        QLabel *mark = nullptr;
        QLabel *bytes = nullptr;
        QLabel *time = nullptr;
        QLabel *missing = nullptr;
    };
    class PathModel;

    void build();
    // Brings the shown widgets in line with the image and the snapshot; nothing is rebuilt.
    void showState();

    CacheStateSource m_source;
    std::optional<QString> m_image;
    CacheStateSnapshot m_snapshot;
    QString m_queueLine;
    QTimer *m_timer = nullptr;
    QLabel *m_none = nullptr;
    QWidget *m_shown = nullptr;
    QLabel *m_name = nullptr;
    QList<LevelRow> m_levels;
    QLabel *m_queue = nullptr;
    QListView *m_paths = nullptr;
    PathModel *m_pathModel = nullptr;
    QWidget *m_filler = nullptr;
    std::shared_ptr<CacheStateView *> m_alive;
};

} // namespace fq
