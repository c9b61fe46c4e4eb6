// The small pill beside the search field that says how far background indexing has come.
#pragma once

#include "search/SearchIndexer.h"

#include <QtWidgets/QWidget>

namespace fq {

// What the pill shows for one progress value; hidden when nothing is left and the indexer rests.
struct SearchPillState {
    enum class Phase { Metadata, Vision, Idle };
    bool visible = false;
    Phase phase = Phase::Idle;
    qint64 count = 0; // the count shown, of `available`
    qint64 available = 0;
    QString symbol; // "magnifyingglass.circle", "eye.circle" or "magnifyingglass"
    QString text; // "indexed 120/500"
    QString toolTip;

    static SearchPillState of(const SearchIndexer::Progress &progress, bool classifierAvailable);
};

// Main thread; follows the indexer's published progress.
class SearchStatusPill : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pillHeight = 22;

    // `classifies`: the image analysis recognises objects and scenes.
    SearchStatusPill(SearchIndexer &indexer, bool classifies, bool compact, QWidget *parent = nullptr);
    const SearchPillState &state() const { return m_state; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void update(const SearchIndexer::Progress &progress);

    SearchIndexer &m_indexer;
    bool m_classifies;
    bool m_compact;
    SearchPillState m_state;
};

} // namespace fq
