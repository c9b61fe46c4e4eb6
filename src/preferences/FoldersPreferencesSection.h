// The Folders pane: the places the application opens again (the last folder and the sidebar's
// favourites) with whether each can still be read, access granted again inside a sandbox, and
// where the application keeps its own data.
#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <optional>

class QVBoxLayout;

namespace fq {

class FolderManager;

class FoldersPreferencesSection : public QWidget
{
    Q_OBJECT
public:
    // `sandboxed` decides between "Grant Access…" and "missing" on a location that cannot be read.
    FoldersPreferencesSection(FolderManager &folders, bool sandboxed, QWidget *parent);

    // Raised after every granted access; the rows are built and tested again.
    int revision() const { return m_revision; }
    // What "Grant Access…" does for the row's location and key (none for a favourite).
    void grantAccess(const QString &url, const std::optional<QString> &key);

private:
    void rebuildRows();
    QWidget *makeLocationRow(
        const QString &title, const QString &url, const std::optional<QString> &key);

    FolderManager &m_folders;
    bool m_sandboxed = false;
    int m_revision = 0;
    QWidget *m_rowsHost = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

} // namespace fq
