// The stored catalog of all favourites, "catalog.sqlite": one row per image (path, modification
// time, file-type bucket) and the roots key of the favourites list that wrote them.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

struct sqlite3;

namespace fq {

// Used by one thread at a time (the catalog queue); the connection is opened in serialized mode
// as well. Only constant SQL with bound values.
class CatalogStore
{
public:
    struct Entry {
        QString path;
        double mtime = 0; // seconds since 1970
        QString bucket;
    };

    // Opens or creates the database at the path (WAL, synchronous NORMAL); without a connection
    // when that fails (logged), and then every operation does nothing.
    explicit CatalogStore(const QString &databasePath);
    ~CatalogStore();
    CatalogStore(const CatalogStore &) = delete;
    CatalogStore &operator=(const CatalogStore &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // The stored rows when they were written for `rootsKey`; none otherwise. Rows with a NULL path
    // or bucket are skipped.
    std::optional<QList<Entry>> load(const QString &rootsKey);
    // Replaces every row and the roots key in one transaction.
    void save(const QString &rootsKey, const QList<Entry> &entries);

private:
    sqlite3 *m_db = nullptr;
};

} // namespace fq
