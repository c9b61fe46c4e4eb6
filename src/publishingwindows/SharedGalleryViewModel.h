// What the window of a received gallery shows: opening the share (acceptance, then reading), and
// the photos being downloaded to open or save. Main thread.
#pragma once

#include "publishing/SharedGalleryService.h"

#include <QtCore/QObject>
#include <QtCore/QSet>

#include <functional>

namespace fq {

class SharedGalleryViewModel : public QObject
{
    Q_OBJECT
public:
    struct State {
        enum class Kind { loading, loaded, failed };
        Kind kind = Kind::loading;
        QString message; // loading and failed
        SharedGallery gallery; // loaded
    };
    struct Environment {
        // Where the user wants a copy; nothing when they cancelled.
        std::function<std::optional<QString>(const QString &suggestedName)> chooseSaveLocation;
        // Hands a downloaded picture to the desktop's viewer.
        std::function<void(const QString &path)> openFile;
        // A modal alert; `dismissed` runs once the user has dismissed it.
        std::function<void(const QString &title, const QString &message, std::function<void()> dismissed)> alert;
        std::function<void(const QString &line)> log; // the default is the buffered program log
    };

    static inline const QString openingMessage = QStringLiteral("Opening the shared gallery…");
    static inline const QString loadingPhotosMessage = QStringLiteral("Loading photos…");

    SharedGalleryViewModel(CloudShareMetadata metadata, SharedGalleryService &service, Environment environment);

    const State &state() const { return m_state; }
    const QSet<QString> &downloading() const { return m_downloading; }
    CloudDatabase::Scope scope() const { return m_scope; }

    // (Re)opens the share: acceptance, then reading.
    void load();
    // Downloads the photo's full image unless a download of it is under way, then hands the file on.
    void download(const SharedPhoto &photo, std::function<void(const QString &path)> then);
    // Opens the photo with the desktop's viewer when the download is a picture.
    void open(const SharedPhoto &photo);
    // Asks where, then copies the download there, replacing a file only once the copy is whole.
    void save(const SharedPhoto &photo);

    // The window title from the share alone: its title, else "Shared by" its owner, else "Shared Gallery".
    static QString windowTitle(const CloudShareMetadata &metadata);
    static QString photoCountText(qsizetype count);
    static QString tooltip(const SharedPhoto &photo);
    // Copies `source` to `target` through a temporary file beside it; the old target stays on failure.
    static Expected<void, QString> copyReplacing(const QString &source, const QString &target);
    // Whether the file's content is a picture this program can read.
    static bool isPicture(const QString &path);

Q_SIGNALS:
    void stateChanged();
    void downloadingChanged();

private:
    void setState(State state);
    void log(const QString &line) const;

    CloudShareMetadata m_metadata;
    SharedGalleryService &m_service;
    Environment m_environment;
    State m_state;
    QSet<QString> m_downloading;
    std::optional<CloudRecordZoneID> m_zoneID;
    CloudDatabase::Scope m_scope = CloudDatabase::Scope::Shared;
    quint64 m_loadGeneration = 0;
};

} // namespace fq
