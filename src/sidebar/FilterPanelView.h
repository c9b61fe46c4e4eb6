// The sidebar's lower pane: the catalog's file types of all favourites and the nine facet sections
// of the open folder, each a list of check rows with counts. Clicking a row flips its selection in
// the model, which filters the grid; the panel keeps the lists in step with the open folder.
#pragma once

#include "browser/FilterState.h"
#include "platform/notifications/NotificationCenter.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <tuple>

class QScrollArea;
class QVBoxLayout;

namespace fq {

class FolderManager;

// The name a date row shows: the seven bucket keys are translated, other names shown as they are.
QString dateBucketTitle(const QString &name);

struct FilterSectionSpec
{
    Facet facet;
    QString title;
};
// The nine facet sections in the panel's order.
const QList<FilterSectionSpec> &filterPanelSections();

// Main thread.
class FilterPanelView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString catalogExpandedKey = QStringLiteral("filterPanel.isCatalogExpanded");

    explicit FilterPanelView(FolderManager &folders, QWidget *parent = nullptr);
    ~FilterPanelView() override;

    // Clears the catalog selection (the clear-catalog button).
    void clearCatalogSelection();
    // The row texts of a section as shown ("JPEG image (12)"), for tests.
    QStringList rowTexts(Facet facet) const;
    QStringList catalogRowTexts() const;
    // Clicks the row (flips its selection).
    void toggleRow(Facet facet, qsizetype row);
    void toggleCatalogRow(qsizetype row);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void folderChanged();
    void itemsChanged();
    QWidget *section(QWidget *parent, const QString &title, bool expanded, std::function<void(bool)> setExpanded,
        const QList<std::tuple<QString, int, bool>> &rows, std::function<void(qsizetype)> toggle);

    FolderManager &m_folders;
    QVBoxLayout *m_catalog = nullptr;
    QScrollArea *m_scroll = nullptr;
    std::optional<QString> m_lastDirectory;
    qsizetype m_lastCount = 0;
    bool m_rebuildQueued = false;
    QList<NotificationCenter::ObserverToken> m_tokens;
};

} // namespace fq
