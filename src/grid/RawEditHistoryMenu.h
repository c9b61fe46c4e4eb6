// The "History" submenu of an image cell's context menu: the develop versions the edit history
// keeps for the image, each with "Revert to This Version…" and "Create a New Version from This".
#pragma once

#include "develop/EditHistoryExchange.h"

#include <QtWidgets/QMenu>

#include <functional>

namespace fq {

// Main thread. Filled anew each time it opens; holds nothing but the image.
class RawEditHistoryMenu : public QMenu
{
    Q_OBJECT

public:
    using Action = std::function<void(const RawEditHistoryMenuTarget &)>;

    // `revert` and `branch` receive the image and the chosen version's file.
    RawEditHistoryMenu(
        const QString &imageURL, Action revert, Action branch, QWidget *parent = nullptr);

    const QString &imageURL() const { return m_imageURL; }
    // Rebuilds the rows from the image's stored versions (done on every opening).
    void fill();
    // The title of a version row: the short date and time, then " — " and the origin.
    static QString versionTitle(const QDateTime &savedAt, const std::optional<QString> &origin);

private:
    QString m_imageURL;
    Action m_revert;
    Action m_branch;
};

} // namespace fq
