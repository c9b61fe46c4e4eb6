// The files a delayed command acts on and the folder the browser showed when it started; the
// command asks isCurrent() right before it acts and is dropped (with one log line) when the user
// has opened another folder meanwhile.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace fq {

class FolderCommandScope
{
public:
    // What the browser shows now; the browsing model answers it.
    struct Browsing {
        std::optional<QString> currentDirectory;
        bool includeSubfolders = false;
        bool showsSearchResults = false;
        bool hasCatalogSelection = false;
    };
    using BrowsingProvider = std::function<Browsing()>;

    // Main thread: takes the browser's present state.
    FolderCommandScope(QString action, QStringList urls);

    // Main thread; each call reads the browser afresh.
    bool isCurrent() const;

    const QString &action() const { return m_action; }
    const QStringList &urls() const { return m_urls; }
    const std::optional<QString> &folder() const { return m_folder; }
    bool itemsAreFlattened() const { return m_itemsAreFlattened; }

    // Replaces where the browsing state comes from (the folder manager by default); none restores
    // the default.
    static void setBrowsingProviderForTesting(BrowsingProvider provider);
    static Browsing currentBrowsing();

private:
    void logIgnored(const QString &reason) const;

    QString m_action;
    QStringList m_urls;
    std::optional<QString> m_folder;
    bool m_itemsAreFlattened = false;
};

} // namespace fq
