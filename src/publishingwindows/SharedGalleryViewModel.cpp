// The received gallery's model; see SharedGalleryViewModel.h.
#include "publishingwindows/SharedGalleryViewModel.h"

#include "utils/BufferedLogger.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtGui/QImageReader>

namespace fq {

// Opens a received share in two asynchronous steps, accepting it and then fetching its gallery,
// and publishes progress as whole State values through stateChanged. Opening or saving a photo
// first goes through download(), which keeps the set of photos in progress and uses the scope
// stored when the share was accepted, so load() has to get that far first. Replies can outlive the
// model: they hold it by QPointer, test it before use, and carry a copy of the environment where
// work must go on without it.
SharedGalleryViewModel::SharedGalleryViewModel(CloudShareMetadata metadata, SharedGalleryService &service, Environment environment)
    : m_metadata(std::move(metadata))
    , m_service(service)
    , m_environment(std::move(environment))
{
    m_state.message = openingMessage;
}

void SharedGalleryViewModel::log(const QString &line) const
{
    if (m_environment.log)
        m_environment.log(line);
    else
        BufferedLogger::shared().log(line);
}

// Replaces kind, message and gallery together, so a failure or a reload also drops the gallery
// shown before. The signal follows the assignment, so listeners read the new state.
void SharedGalleryViewModel::setState(State state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void SharedGalleryViewModel::load()
{
    // Makes replies to earlier calls stale. If load() runs twice, the first reply carries 1, finds
    // 2 here and is dropped, so it cannot overwrite the newer result.
    const quint64 generation = ++m_loadGeneration;
    setState(State { State::Kind::loading, openingMessage, {} });
    QPointer<SharedGalleryViewModel> self(this);
    // Uses self unchecked, so callers test the pointer and the generation first. The log gets the
    // raw error, while the state gets the described text.
    const auto failed = [self](const QString &error) {
        self->log(QStringLiteral("⚠️ SHARE: apertura fallita — ") + error);
        self->setState(State { State::Kind::failed, SharedGalleryService::describeAcceptError(error), {} });
    };
    m_service.acceptShare(m_metadata, [self, generation, failed](const Expected<SharedGalleryService::Opened, QString> &opened) {
        // Only the latest opening speaks.
        if (!self || self->m_loadGeneration != generation)
            return;
        if (!opened) {
            failed(opened.error());
            return;
        }
        // Kept for later downloads, which pass the scope along with the photo.
        self->m_zoneID = opened->zoneID;
        self->m_scope = opened->scope;
        self->setState(State { State::Kind::loading, loadingPhotosMessage, {} });
        self->m_service.fetchGallery(opened->zoneID, opened->scope, [self, generation, failed](const Expected<SharedGallery, QString> &gallery) {
            // Tested again because the model may have gone, or load() may have been called again,
            // while the gallery was being fetched.
            if (!self || self->m_loadGeneration != generation)
                return;
            if (!gallery)
                failed(gallery.error());
            else
                self->setState(State { State::Kind::loaded, {}, *gallery });
        });
    });
}

// Fetches the photo and hands its local path to `then`, which runs only on success and even if the
// model is gone by then. A second request for a photo still in progress is dropped without calling
// its `then`, so a double click gives one download.
void SharedGalleryViewModel::download(const SharedPhoto &photo, std::function<void(const QString &path)> then)
{
    const QString key = photo.id.recordName;
    if (m_downloading.contains(key))
        return;
    // Inserted before the request, so a reply that comes at once finds the mark to remove.
    m_downloading.insert(key);
    Q_EMIT downloadingChanged();
    QPointer<SharedGalleryViewModel> self(this);
    // Copied so that a failure can still be logged and shown after the model is destroyed.
    const Environment environment = m_environment;
    m_service.downloadImage(photo, m_scope, [self, key, photo, then, environment](const Expected<QString, QString> &result) {
        const auto done = [self, key] {
            if (!self)
                return;
            self->m_downloading.remove(key);
            Q_EMIT self->downloadingChanged();
        };
        if (result) {
            // The mark is cleared after `then` returns, so the photo counts as downloading while,
            // for example, a save location is being chosen.
            then(*result);
            done();
            return;
        }
        const QString line = QStringLiteral("⚠️ SHARE: download di ") + photo.filename + QStringLiteral(" fallito — ") + result.error();
        if (environment.log)
            environment.log(line);
        else
            BufferedLogger::shared().log(line);
        // The photo's progress mark stays until the user has read why it failed.
        if (environment.alert)
            environment.alert(QStringLiteral("Couldn't download “%1”").arg(photo.filename), result.error(), done);
        else
            done();
    });
}

// Passes when receivedFileName, given the file's present name and its path, returns that same
// name; a file it would rename is refused, as is a name ending in “.bin”.
bool SharedGalleryViewModel::isPicture(const QString &path)
{
    // A drawing may carry a script; a picture is what its bytes say it is, not what it is named.
    return !QFileInfo(path).fileName().endsWith(QLatin1String(".bin"))
        && SharedGalleryService::receivedFileName(QFileInfo(path).fileName(), path) == QFileInfo(path).fileName();
}

void SharedGalleryViewModel::open(const SharedPhoto &photo)
{
    const Environment environment = m_environment;
    QPointer<SharedGalleryViewModel> self(this);
    download(photo, [self, environment, photo](const QString &path) {
        // Only pictures reach the desktop: a record could name any bytes.
        if (!isPicture(path)) {
            // The refusal holds with or without the model; only the log line needs it.
            if (self)
                self->log(QStringLiteral("⚠️ SHARE: ") + photo.filename + QStringLiteral(" non e' un'immagine — non lo apro"));
            return;
        }
        if (environment.openFile)
            environment.openFile(path);
    });
}

// Writes through QSaveFile, which puts the data in a temporary file and replaces the target at
// commit(). A failure before that leaves an existing target as it was.
Expected<void, QString> SharedGalleryViewModel::copyReplacing(const QString &source, const QString &target)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return makeUnexpected(input.errorString());
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly))
        return makeUnexpected(output.errorString());
    while (!input.atEnd()) {
        // Reads at most 1 MiB at a time to bound memory use: a 2.5 MiB picture takes three reads.
        const QByteArray chunk = input.read(1 << 20);
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError) {
            output.cancelWriting();
            return makeUnexpected(input.errorString());
        }
        if (output.write(chunk) != chunk.size()) {
            // Taken before cancelWriting(), which sets an error of its own and would hide the real
            // cause.
            const QString error = output.errorString();
            output.cancelWriting();
            return makeUnexpected(error);
        }
    }
    if (!output.commit())
        return makeUnexpected(output.errorString());
    // A picture, never a program.
    QFile::setPermissions(target, QFile::permissions(target) & ~(QFileDevice::ExeOwner | QFileDevice::ExeUser
                                                                  | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    return {};
}

void SharedGalleryViewModel::save(const SharedPhoto &photo)
{
    const Environment environment = m_environment;
    QPointer<SharedGalleryViewModel> self(this);
    download(photo, [self, environment, photo](const QString &path) {
        if (!environment.chooseSaveLocation)
            return;
        // fileName() drops any folders in the sender's name, so “a/b/c.jpg” goes in as “c.jpg”;
        // the downloaded path is passed too, so the suggestion can follow the content.
        const auto target = environment.chooseSaveLocation(
            SharedGalleryService::receivedFileName(QFileInfo(photo.filename).fileName(), path));
        // No location or an empty one counts as a cancelled choice and ends quietly.
        if (!target || target->isEmpty())
            return;
        // The copy runs even when the model has gone; self is needed only to log a failure.
        if (auto copied = copyReplacing(path, *target); !copied && self)
            self->log(QStringLiteral("⚠️ SHARE: salvataggio fallito (") + photo.filename + QStringLiteral(") — ") + copied.error());
    });
}

// Takes the first text that is not empty: the share's title, then the owner's name, then a fixed
// text, so the window is never untitled.
QString SharedGalleryViewModel::windowTitle(const CloudShareMetadata &metadata)
{
    if (const CloudValue *title = metadata.share.value(CloudShare::SystemFieldKey::title)) {
        if (const auto text = title->toString(); text && !text->isEmpty())
            return *text;
    }
    if (metadata.ownerIdentityNameComponents) {
        const QString owner = metadata.ownerIdentityNameComponents->formatted();
        if (!owner.isEmpty())
            return QStringLiteral("Shared by ") + owner;
    }
    return QStringLiteral("Shared Gallery");
}

QString SharedGalleryViewModel::photoCountText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 photo") : QStringLiteral("%1 photos").arg(count);
}

QString SharedGalleryViewModel::tooltip(const SharedPhoto &photo)
{
    QStringList lines { photo.filename };
    // Both sides must be at least 1, so a photo with a missing dimension gets no size line. With
    // 4000 and 3000 the second line reads “4000 × 3000”.
    if (photo.width >= 1 && photo.height >= 1)
        lines << QStringLiteral("%1 × %2").arg(photo.width).arg(photo.height);
    if (photo.captureDate)
        lines << QLocale().toString(photo.captureDate->toLocalTime(), QLocale::ShortFormat);
    return lines.join(u'\n');
}

} // namespace fq
