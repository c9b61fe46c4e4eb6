// The mosaics of folders that reach this computer from a share or from the user's other devices,
// kept as PNG files ("FolderThumbMirror/<FOLDER-UUID>.png") and served to the grid's folder cells
// and the sidebar's rows.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <optional>

namespace fq {

// Memory on the main thread; store() copies on the caller's queue.
class FolderThumbMirror : public QObject
{
    Q_OBJECT
public:
    // Mosaics are small: anything past this many pixels is no mosaic of ours.
    static constexpr qint64 maximumPixels = 100'000'000;

    static FolderThumbMirror &shared();
    // A mirror keeping its files in `folder`.
    explicit FolderThumbMirror(QString folder);

    QString fileURL(const QUuid &folderID) const;
    // The folder's mosaic; a folder found without one is not looked for again until one is stored.
    std::optional<QImage> image(const QUuid &folderID);
    // Copies a received mosaic into place; on success the next image() reads it and version()
    // rises by one (on the main queue).
    void store(const QString &receivedFile, const QUuid &folderID);

    qint64 version() const { return m_version; }

Q_SIGNALS:
    void versionChanged();

private:
    const QString m_folder;
    QHash<QUuid, QImage> m_cache;
    QSet<QUuid> m_missing;
    qint64 m_version = 0;
};

} // namespace fq
