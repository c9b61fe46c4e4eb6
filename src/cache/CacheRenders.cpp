// Renders that go around the work queue: develop previews and export renditions made on request,
// renders adopted as levels, and neutral levels rendered now for the offline-disk shadow; see
// MultiResolutionCache.h.
#include "cache/MultiResolutionCache.h"

#include "cache/CacheLog.h"
#include "cache/ImageIODecoder.h"
#include "cache/ImageOps.h"
#include "cache/LevelWriter.h"
#include "cache/RawProxies.h"
#include "develop/DevelopSettings.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/XMPDevelopInputs.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <algorithm>

namespace fq {

using cache_detail::log;

namespace {

// Sorts the labels as text, not by number, so a label beginning with 1 comes before one beginning
// with 2 whatever sizes they stand for. The result only goes into log lines.
QString sortedLabels(const QList<CacheResolution> &levels)
{
    QStringList labels = pixelSizeLabels(levels);
    labels.sort();
    return labels.join(QLatin1Char(','));
}

// Takes the list by value, so the caller's order is kept. The enum values are the pixel sizes
// themselves, which makes the cast a comparison by size: {Tiny, Large, Small} becomes {Large,
// Small, Tiny}, or 2048, 512, 256.
QList<CacheResolution> largestFirst(QList<CacheResolution> levels)
{
    std::sort(levels.begin(), levels.end(), [](CacheResolution a, CacheResolution b) {
        return static_cast<int>(a) > static_cast<int>(b);
    });
    return levels;
}

} // namespace

// ---- Renders on request

namespace {

// Tries the develop engine first for heavy jobs, then a plain decode with orientation and
// transform applied here. A null image means neither route gave a picture; callers get no reason
// for it.
QImage renderCommon(MultiResolutionCache &cache, const QString &imagePath,
    const std::optional<CameraRawSettings> &settings, const XMPTransformState &state, int longEdge,
    bool registerInteraction, const QString &label)
{
    if (MultiResolutionCache::isHeavyJob(imagePath, state)) {
        const RawDevelopInputs inputs = RawDevelopInputs::makeFromMetadata(settings);
        const QImage developed = cache.developImage(imagePath, inputs, longEdge, registerInteraction);
        // A failed develop is not final: a file that isn't raw falls through to the plain decode
        // below.
        if (!developed.isNull())
            return developed;
    }
    // Raws stop here, whether the develop failed or the job was not heavy, so a raw never gets its
    // picture from the thumbnail decoder.
    if (isRawFile(imagePath))
        return {};
    QImage image = ImageIODecoder::decodeThumbnail(imagePath, longEdge);
    if (image.isNull())
        return {};
    image = convertToSRGB(image, label);
    const XMPOrientation relative = XMPOrientationService::shared().relativeOrientation(imagePath);
    // Only this route turns the image; a developed one has already been returned above. If the
    // turn yields nothing, the unturned image is kept instead of failing the render.
    if (relative.mirrored || relative.quarterTurnsCW != 0) {
        if (const auto turned = XMPOrientationService::transformedImage(
                image, relative.mirrored, relative.quarterTurnsCW);
            turned && !turned->isNull())
            image = *turned;
    }
    // Runs after the turn, so the transform works on the image in its final orientation.
    if (state.isNonNeutral())
        return applyTransformToImage(image, state);
    return image;
}

} // namespace

QImage MultiResolutionCache::renderDevelopThumbnail(
    const QString &imagePath, const RawDevelopClipboard::Payload &payload, int longEdge)
{
    // Settings come from the clipboard payload and the sidecar isn't read here, so the preview
    // shows edits the image doesn't have yet. The state is derived from the same settings, which
    // keeps the choice of route and the develop inputs in agreement.
    const CameraRawSettings settings = settingsFromPayload(payload);
    const XMPTransformState state = XMPTransformState::makeFromXMP(settings, std::nullopt);
    return renderCommon(*this, imagePath, settings, state, longEdge, /*registerInteraction=*/false,
        QStringLiteral("hover ") + path::lastComponent(imagePath));
}

QImage MultiResolutionCache::renderForExport(const QString &imagePath, int longEdge)
{
    XMPSidecarManager reader;
    const std::optional<XMPMetadata> metadata = reader.readMetadata(imagePath);
    // With no readable metadata the settings stay empty, and both the state and the develop inputs
    // are then built from that empty value.
    const std::optional<CameraRawSettings> settings
        = metadata ? metadata->cameraRawSettings : std::nullopt;
    const XMPTransformState state = XMPTransformState::makeFromXMP(settings, std::nullopt);
    return renderCommon(*this, imagePath, settings, state, longEdge, /*registerInteraction=*/true,
        QStringLiteral("export ") + path::lastComponent(imagePath));
}

// ---- Adopted renders

LevelURLs MultiResolutionCache::adoptRenderedImage(const QImage &image, const QString &imagePath,
    const QList<Resolution> &levels, const XMPTransformState &state, bool ignoreSuffixOverride)
{
    // Holds only levels whose file and record were both written, so an empty map tells the caller
    // that nothing was stored completely.
    LevelURLs result;
    if (levels.isEmpty() || image.isNull())
        return result;
    const QString name = path::lastComponent(imagePath);
    const QImage converted = convertToSRGB(image, QStringLiteral("adopt ") + name);
    QList<int> sizes;
    for (const Resolution level : levels)
        sizes.append(pixelSize(level));
    const QMap<int, QImage> images = downscaleToSizes(converted, sizes);
    // Read once before the loop, so the records written for these levels all carry the same source
    // identity.
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    QString suffix;
    // With the override ignored, the name depends on the given state alone: "_x" plus its tag, or
    // no suffix when neutral. Otherwise levelSuffix decides from the path as well.
    if (ignoreSuffixOverride)
        suffix = state.isNonNeutral() ? QStringLiteral("_x") + xmpTransformTag(state) : QString();
    else
        suffix = levelSuffix(imagePath, state);
    const QString folder = imageFolder(imagePath);
    for (const Resolution level : largestFirst(levels)) {
        const int size = pixelSize(level);
        const auto it = images.constFind(size);
        if (it == images.cend())
            continue;
        // A Medium level without a suffix becomes 1024.heic in the image's folder; a suffix goes
        // between the size and the extension.
        const QString file = folder + QLatin1Char('/') + QString::number(size) + suffix + QStringLiteral(".heic");
        QString error;
        // The chain stops at the first failure and the record comes last, so a level whose file
        // could not be written adds no record. The record is named by suffix, not by size, so each
        // level that succeeds writes the same one again.
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("the folder cannot be created");
        } else if (auto written = LevelWriter::writeLevelFile(*it, file, level, true); !written) {
            error = written.error().localizedDescription();
        } else if (auto record = writeRecord(imagePath, suffix, state, identity, referenceSecondsNow()); !record) {
            error = record.error().localizedDescription();
        }
        if (!error.isEmpty()) {
            log(QStringLiteral("⚠️ ADOPT: failed to write %1 @%2px: %3").arg(name, QString::number(size), error));
            continue;
        }
        // The check is given path, level and state but not the suffix, so it runs only when the
        // suffix came from levelSuffix.
        if (!ignoreSuffixOverride)
            verifyWrittenEntry(imagePath, level, state);
        result.insert(level, file);
    }
    if (!result.isEmpty())
        log(QStringLiteral("☁️ ADOPTED (no render): %1 → %2px").arg(name, sortedLabels(result.keys())));
    return result;
}

void MultiResolutionCache::storeEditorRender(
    const QImage &image, const QString &imagePath, const XMPTransformState &state)
{
    // Old transformed variants go first, before the neutral test, so an image that returned to
    // neutral loses them too. The listing is complete before the loop starts, so removing files
    // doesn't disturb it.
    const QDir folder(imageFolder(imagePath));
    for (const QString &entry : folder.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
        // Matches level files and records of any transform, such as 1024_x….heic and
        // metadata_x….json, while 1024.heic and metadata.json stay.
        if (entry.contains(QLatin1String("_x")))
            QFile::remove(folder.filePath(entry));
    }
    const QString name = path::lastComponent(imagePath);
    if (!state.isNonNeutral()) {
        log(QStringLiteral("💾 offline: %1 tornata neutra — si mostra il render neutro, che c'e' gia'").arg(name));
        return;
    }
    // Passing true names the files after the state just edited, without asking levelSuffix.
    const LevelURLs written = adoptRenderedImage(image, imagePath, allResolutions(), state, true);
    log(QStringLiteral("💾 offline: miniature di %1 rifatte DALL'EDITOR → %2 (_x%3)")
            .arg(name,
                written.isEmpty() ? QStringLiteral("nessun livello") : sortedLabels(written.keys()) + QStringLiteral("px"),
                xmpTransformTag(state)));
}

// ---- Neutral levels now

int MultiResolutionCache::renderLevelsNow(const QString &imagePath, const QList<Resolution> &levels)
{
    // Returns how many levels were written. Zero covers both nothing missing and nothing possible,
    // so callers can't tell these apart by the count.
    const QString folder = imageFolder(imagePath);
    const bool record = QFile::exists(folder + QStringLiteral("/metadata.json"));
    QList<Resolution> missing;
    for (const Resolution level : levels) {
        // A level file without the neutral record counts as missing, so when the record is gone
        // every requested level is rendered again.
        if (!record || !QFile::exists(neutralLevelURL(imagePath, level)))
            missing.append(level);
    }
    if (missing.isEmpty())
        return 0;
    missing = largestFirst(missing);
    // One develop at the largest missing size serves them all: with Tiny and Medium missing, the
    // image is made at 1024 and scaled down to 256. The early return above guarantees that first()
    // has an element.
    const int largest = pixelSize(missing.first());
    if (!QFile::exists(imagePath) || isKnownUndecodable(imagePath)
        || path::extension(imagePath).compare(QLatin1String("x3f"), Qt::CaseInsensitive) == 0)
        return 0;
    const QString name = path::lastComponent(imagePath);
    const QString standardized = path::standardized(imagePath);
    // The list is compared with the standardized path, and the develop below receives the same
    // form, so both refer to the file by one spelling.
    if (quarantinedProxyPaths().contains(standardized)) {
        log(QStringLiteral("🎞 NEUTRO: %1 in QUARANTENA (ha ucciso una sessione) — salto").arg(name));
        return 0;
    }
    // Taken before the slow develop: if the source changes meanwhile, the record still holds the
    // old identity and won't match the new file.
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    XMPSidecarManager reader;
    const std::optional<XMPMetadata> metadata = reader.readMetadata(imagePath);
    // Starts from empty settings and copies only the denoise flag from the sidecar, so other edits
    // don't reach the neutral levels. Missing metadata, settings or flag all mean no denoise.
    RawDevelopInputs inputs = RawDevelopInputs::makeFromMetadata(std::nullopt);
    inputs.denoise = metadata && metadata->cameraRawSettings
        && metadata->cameraRawSettings->denoise.value_or(false);
    // The fence is written and removed by the develop while it holds the raw develop gate.
    QImage image = developImage(imagePath, inputs, largest, /*registerInteraction=*/true,
        /*orientation=*/1, /*foreground=*/false, standardized);
    if (image.isNull()) {
        // value() gives a null image when the decoder returned no entry for this size, so the test
        // below covers that case as well.
        image = ImageIODecoder::decodeLevels(imagePath, { largest }).value(largest);
        if (image.isNull())
            return 0;
        log(QStringLiteral("🎞 NEUTRO: %1 non decodificato dal motore — neutro dai decoder di immagini").arg(name));
    }
    QList<int> sizes;
    for (const Resolution level : missing)
        sizes.append(pixelSize(level));
    const QMap<int, QImage> images = downscaleToSizes(image, sizes);
    const QString suffix = levelSuffix(imagePath, XMPTransformState::neutral);
    int count = 0;
    for (const Resolution level : missing) {
        const int size = pixelSize(level);
        const auto it = images.constFind(size);
        if (it == images.cend())
            continue;
        const QString file = folder + QLatin1Char('/') + QString::number(size) + suffix + QStringLiteral(".heic");
        QString error;
        // Same order as for adopted renders: folder, level file, then record. A failure is logged
        // and the loop goes on with the next smaller level.
        if (!QDir().mkpath(folder))
            error = QStringLiteral("the folder cannot be created");
        else if (auto written = LevelWriter::writeLevelFile(*it, file, level, true); !written)
            error = written.error().localizedDescription();
        else if (auto rec = writeRecord(imagePath, suffix, XMPTransformState::neutral, identity, referenceSecondsNow()); !rec)
            error = rec.error().localizedDescription();
        if (!error.isEmpty()) {
            log(QStringLiteral("⚠️ NEUTRO: %1 @%2px non scritto: %3").arg(name, QString::number(size), error));
            continue;
        }
        // Reached only when both the file and its record were written.
        ++count;
    }
    return count;
}

} // namespace fq
