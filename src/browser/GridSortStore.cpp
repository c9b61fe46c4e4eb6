// The grid's sort order and its persisted store; see GridSortStore.h.
#include "browser/GridSortStore.h"

#include "platform/defaults/Defaults.h"

namespace fq {

namespace {

// Holds the grid's current sort order, announces changes to it and keeps it in the preferences
// under three keys. The constructor reads each part and falls back to a default for what it cannot
// read. Every later change builds a full GridSortOrder and goes through setOrder, which assigns,
// emits orderChanged and then saves. The sort key is stored as the text from rawValue, which
// gridSortKeyFromRawValue turns back into a key at the next start.
const QString kKeyKey = QStringLiteral("grid.sort.key");
const QString kAscendingKey = QStringLiteral("grid.sort.ascending");
const QString kFoldersFirstKey = QStringLiteral("grid.sort.foldersFirst");

// The INI store keeps text, so a Boolean comes back as "true"/"false".
std::optional<bool> storedBool(const Defaults &defaults, const QString &key)
{
    const QVariant value = defaults.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    // Anything else, such as "1" or "True", counts as not stored, and the constructor then uses
    // true.
    return std::nullopt;
}

} // namespace

// gridSortKeyFromRawValue searches this list too, so a key left out of it could be saved but not
// read back.
const QList<GridSortKey> &allGridSortKeys()
{
    static const QList<GridSortKey> keys { GridSortKey::Name, GridSortKey::CaptureDate,
        GridSortKey::DateModified, GridSortKey::FileSize, GridSortKey::Rating,
        GridSortKey::ColorLabel, GridSortKey::FileType };
    return keys;
}

// These texts are what the preferences hold: changing one makes orders saved with the old text
// fall back to Name.
QString rawValue(GridSortKey key)
{
    switch (key) {
    case GridSortKey::Name:
        return QStringLiteral("name");
    case GridSortKey::CaptureDate:
        return QStringLiteral("captureDate");
    case GridSortKey::DateModified:
        return QStringLiteral("dateModified");
    case GridSortKey::FileSize:
        return QStringLiteral("fileSize");
    case GridSortKey::Rating:
        return QStringLiteral("rating");
    case GridSortKey::ColorLabel:
        return QStringLiteral("colorLabel");
    case GridSortKey::FileType:
        return QStringLiteral("fileType");
    }
    return {};
}

std::optional<GridSortKey> gridSortKeyFromRawValue(const QString &raw)
{
    for (GridSortKey key : allGridSortKeys()) {
        if (rawValue(key) == raw)
            return key;
    }
    return std::nullopt;
}

QString title(GridSortKey key)
{
    switch (key) {
    case GridSortKey::Name:
        return QStringLiteral("Name");
    case GridSortKey::CaptureDate:
        return QStringLiteral("Capture Date");
    case GridSortKey::DateModified:
        return QStringLiteral("Date Modified");
    case GridSortKey::FileSize:
        return QStringLiteral("File Size");
    case GridSortKey::Rating:
        return QStringLiteral("Rating");
    case GridSortKey::ColorLabel:
        return QStringLiteral("Color Label");
    case GridSortKey::FileType:
        return QStringLiteral("Kind");
    }
    return {};
}

// DateModified is not included because an image already has a date from its listing; cached
// metadata only replaces it.
bool needsMetadata(GridSortKey key)
{
    return key == GridSortKey::CaptureDate || key == GridSortKey::FileSize;
}

GridSortStore &GridSortStore::shared()
{
    static GridSortStore *store = new GridSortStore(Defaults::shared());
    return *store;
}

GridSortStore::GridSortStore(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Each part falls back by itself, so an unknown key text gives Name but keeps the stored
    // direction and folder setting.
    m_order.key = gridSortKeyFromRawValue(defaults.string(kKeyKey)).value_or(GridSortKey::Name);
    m_order.ascending = storedBool(defaults, kAscendingKey).value_or(true);
    m_order.foldersFirst = storedBool(defaults, kFoldersFirstKey).value_or(true);
}

void GridSortStore::setOrder(const GridSortOrder &order)
{
    const GridSortOrder previous = m_order;
    m_order = order;
    Q_EMIT orderChanged(m_order);
    // Compared after the signal, so if a slot sets another order meanwhile, m_order already holds
    // that newer one and it is what gets saved.
    if (m_order != previous)
        saveOrder();
}

void GridSortStore::selectKey(GridSortKey key)
{
    GridSortOrder next = m_order;
    if (key == m_order.key) {
        next.ascending = !m_order.ascending;
    } else {
        next.key = key;
        // Names and kinds start ascending; dates, sizes, ratings and labels start descending, with
        // the newest or largest first. Selecting Rating while on Name gives descending, and
        // selecting it again gives ascending.
        next.ascending = key == GridSortKey::Name || key == GridSortKey::FileType;
    }
    setOrder(next);
}

void GridSortStore::setAscending(bool ascending)
{
    // Returning here avoids the signal that setOrder emits even for an unchanged order.
    if (ascending == m_order.ascending)
        return;
    GridSortOrder next = m_order;
    next.ascending = ascending;
    setOrder(next);
}

void GridSortStore::setFoldersFirst(bool foldersFirst)
{
    if (foldersFirst == m_order.foldersFirst)
        return;
    GridSortOrder next = m_order;
    next.foldersFirst = foldersFirst;
    setOrder(next);
}

void GridSortStore::toggleFoldersFirst()
{
    GridSortOrder next = m_order;
    next.foldersFirst = !m_order.foldersFirst;
    setOrder(next);
}

// Writes all three keys together, whichever part changed, so the stored set matches m_order.
void GridSortStore::saveOrder()
{
    m_defaults.setValue(kKeyKey, rawValue(m_order.key));
    m_defaults.setValue(kAscendingKey, m_order.ascending);
    m_defaults.setValue(kFoldersFirstKey, m_order.foldersFirst);
}

} // namespace fq
