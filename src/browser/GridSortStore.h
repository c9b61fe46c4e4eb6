// The grid's sort order: its vocabulary and the process-wide store that persists it in the
// preferences.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace fq {

class Defaults;

enum class GridSortKey { Name, CaptureDate, DateModified, FileSize, Rating, ColorLabel, FileType };

// The seven keys in menu order.
const QList<GridSortKey> &allGridSortKeys();
QString rawValue(GridSortKey key);
std::optional<GridSortKey> gridSortKeyFromRawValue(const QString &raw);
// The text menus show ("Kind" for FileType).
QString title(GridSortKey key);
// Capture date and file size come from the metadata reader.
bool needsMetadata(GridSortKey key);

struct GridSortOrder {
    GridSortKey key = GridSortKey::Name;
    bool ascending = true;
    bool foldersFirst = true;

    friend bool operator==(const GridSortOrder &, const GridSortOrder &) = default;
};

// Main thread. Every assignment is announced by orderChanged (also one equal to the current
// order); the three preference keys are written only when the order really changed.
class GridSortStore : public QObject
{
    Q_OBJECT
public:
    static GridSortStore &shared();

    // Reads the order from the store; writes nothing.
    explicit GridSortStore(Defaults &defaults, QObject *parent = nullptr);

    GridSortOrder order() const { return m_order; }
    void setOrder(const GridSortOrder &order);

    // The current key again flips the direction; another key takes its own direction.
    void selectKey(GridSortKey key);
    void setAscending(bool ascending);
    void setFoldersFirst(bool foldersFirst);
    void toggleFoldersFirst();

Q_SIGNALS:
    void orderChanged(const fq::GridSortOrder &order);

private:
    void saveOrder();

    Defaults &m_defaults;
    GridSortOrder m_order;
};

} // namespace fq
