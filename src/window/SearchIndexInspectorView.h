// The inspector's "Search Index" tab: what the search index holds for the selected photo and why it
// is or is not found (its row and state, the passes, recognised tags and text, every word it
// answers to, the stored document), with Reindex, Copy Debug Info and Find Similar.
#pragma once

#include "browser/SearchResultSet.h"
#include "search/SearchIndexInspection.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace fq {

class SearchIndex;
class SearchIndexer;
class SelectionManager;

// Main thread. Loads its snapshots on a utility queue; reads the index from outside its queue.
class SearchIndexInspectorView : public QWidget
{
    Q_OBJECT
public:
    struct Services {
        SelectionManager &selection;
        SearchIndex &index;
        SearchIndexer &indexer;
        inspection::PumpConditions pump;
        // Shows find-similar's images in the grid.
        std::function<void(const SearchResultSet &)> presentSearch;
        // The image's sidecar, when it has one (any thread).
        std::function<std::optional<QString>(const QString &imagePath)> sidecarOf;
        // The label's names in the search languages.
        std::function<QStringList(const QString &label)> translations;
    };

    explicit SearchIndexInspectorView(Services services, QWidget *parent = nullptr);
    ~SearchIndexInspectorView() override;

    void reload(bool force);

    // For tests.
    const std::optional<inspection::Snapshot> &snapshot() const { return m_snapshot; }
    bool isLoading() const { return m_loading; }
    QString debugReport() const;
    QString headerText() const;
    // Every label's text in the cards, top to bottom.
    QStringList shownTexts() const;
    // How many times the cards were built anew.
    int rebuildCount() const { return m_rebuilds; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // force: past the throttle; showBusy: the busy indicator shows until the snapshot arrives.
    void load(bool force, bool showBusy);
    void applySnapshot(const QString &path, const inspection::Snapshot &snapshot);
    void rebuild();
    void rebuildHeader();
    QWidget *fileCard(const ImageFile &image);
    QWidget *statusCard();
    QWidget *visionCard(const ImageFile &image);
    QWidget *wordsCard(const QList<inspection::WordGroup> &groups);
    QWidget *documentCard(const ImageFile &image, const QList<inspection::WordGroup> &groups);
    void startFindSimilar(const ImageFile &image);
    void reindex(const ImageFile &image);

    Services m_services;
    std::optional<inspection::Snapshot> m_snapshot;
    bool m_loading = false;
    bool m_findingSimilar = false;
    int m_rebuilds = 0;
    inspection::ReloadThrottle m_throttle;
    QLabel *m_indexLine = nullptr;
    QLabel *m_visionLine = nullptr;
    QScrollArea *m_scroll = nullptr;
};

} // namespace fq
