// Level generation: which source gives the pixels (a larger cached level, the develop engine, the
// vector renderers or the decoders), the develop behind the raw develop gate, and the writing of
// levels with their validity record; see MultiResolutionCache.h.
#include "cache/MultiResolutionCache.h"

#include "cache/CacheLog.h"
#include "cache/CacheTiming.h"
#include "cache/ImageIODecoder.h"
#include "cache/ImageOps.h"
#include "cache/LevelWriter.h"
#include "cache/RawProxies.h"
#include "cache/VectorDocumentRenderer.h"
#include "develop/LUTLibrary.h"
#include "develop/XMPDevelopInputs.h"
#include "develop/core/FQRawDevelopRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"
#include "platform/text/CLocaleText.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QColorSpace>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace fq {

using cache_detail::log;

// ---- Timing split (benchmarks)

namespace {

// Produces the pixels of cached levels and stores them as level files with one validity record.
// The work has two halves: a prepare step reads a source and yields images in memory, and
// writeLevels encodes them, so a caller may hold or show the pixels in between. Sources are tried
// in turn, and one that gives nothing usually lets the next have its try. Errors come back as
// CacheFailure values, whose kind decides in the job queue whether to try again. The timing totals
// are shared by the whole process.
std::atomic<bool> timingOn { false };
// Guards timingTotals, which worker threads add to while a benchmark may be reading and clearing
// it.
std::mutex timingLock;
MultiResolutionCache::GenerationTimes timingTotals;

QImage applyOrientation(const QImage &image, const XMPOrientation &orientation)
{
    // QImage is implicitly shared, so an upright photo costs no pixel copy here.
    if (!orientation.mirrored && orientation.quarterTurnsCW == 0)
        return image;
    const auto turned = XMPOrientationService::transformedImage(
        image, orientation.mirrored, orientation.quarterTurnsCW);
    // A failed turn still yields an image, drawn as the file stores it.
    return turned && !turned->isNull() ? *turned : image;
}

// Takes the list by value because it sorts it: { 1024, 256 } becomes "256,1024".
QString sizesText(QList<int> sizes)
{
    std::sort(sizes.begin(), sizes.end());
    QStringList parts;
    for (const int size : sizes)
        parts.append(QString::number(size));
    return parts.join(QLatin1Char(','));
}

} // namespace

namespace cachetiming {

bool enabled()
{
    // Relaxed order is enough: the flag publishes no other data, and the totals have their own
    // lock.
    return timingOn.load(std::memory_order_relaxed);
}

// Sums over all threads, so with parallel jobs the totals can exceed the wall time.
void add(Phase phase, double seconds)
{
    const std::lock_guard lock(timingLock);
    switch (phase) {
    case Phase::Decode:
        timingTotals.decode += seconds;
        break;
    case Phase::Downscale:
        timingTotals.downscale += seconds;
        break;
    case Phase::Encode:
        timingTotals.encode += seconds;
        break;
    case Phase::Record:
        timingTotals.record += seconds;
        break;
    }
}

} // namespace cachetiming

void MultiResolutionCache::setTimingEnabled(bool enabled)
{
    timingOn = enabled;
}

// Reads and clears under one lock, so seconds added meanwhile land either in this result or in the
// next one.
MultiResolutionCache::GenerationTimes MultiResolutionCache::takeTimes()
{
    const std::lock_guard lock(timingLock);
    const GenerationTimes times = timingTotals;
    timingTotals = {};
    return times;
}

// ---- Sources

QImage MultiResolutionCache::imageFromLargerLevel(
    const QString &imagePath, int pixels, const XMPTransformState &state) const
{
    // Only levels strictly larger than the request qualify, and they must be valid for this very
    // state, so pixels of other edits are not reused. Asked for 512, a 256 level is skipped. A
    // level file that fails to decode is passed over and the search goes on.
    for (const Resolution level : allResolutions()) {
        if (pixelSize(level) <= pixels || !isCacheValid(imagePath, level, state))
            continue;
        const QImage image = ImageIODecoder::decodeLevelFile(levelFileURL(imagePath, level, state));
        if (!image.isNull())
            return image;
    }
    return {};
}

// Runs one develop while holding the raw render gate and returns a null image on failure. Both
// exits call leave() by hand, so a new early return must do the same or the gate stays taken.
QImage MultiResolutionCache::developImage(const QString &imagePath, const RawDevelopInputs &inputs,
    int longEdge, bool registerInteraction, std::optional<int> orientation,
    std::optional<bool> foreground, const std::optional<QString> &fencePath)
{
    // value_or evaluates its argument even when the caller gave a value, so this takes the work
    // queue lock each time; call the method without that lock held.
    const bool front = foreground.value_or(isPriorityOrVisible(imagePath));
    if (front)
        RawRenderGate::enterForeground();
    else
        RawRenderGate::enterBackground();
    // The fence is written and removed only under the gate, so it always names the file whose
    // develop is running.
    if (fencePath)
        writeProxyCrashFence(*fencePath);
    // Started after the gate is entered, so the logged seconds leave out any wait for it.
    const auto start = Clock::now();
    const int code = orientation.value_or(
        XMPOrientationService::shared().relativeOrientation(imagePath).exifValue());

    QImage image;
    // A develop seam replaces the engine only: gate, fence, log line and interaction time work as
    // usual.
    if (m_seams.develop) {
        image = m_seams.develop(imagePath, inputs, longEdge, code);
    } else {
        FQDevelopThumbnailRequest request;
        request.url = imagePath;
        request.adjustments = inputs.values;
        request.profileICCPath = inputs.iccPath.value_or(QString());
        request.preserveHighlights = inputs.preserveHighlights;
        request.preserveColors = inputs.preserveColors;
        request.printSimulation = inputs.printSimulation;
        // The settings can still hold a LUT, wheels, curves or a plugin whose switch is off. Each
        // group is copied only when its switch is on; otherwise the request keeps its defaults.
        if (inputs.lutEnabled)
            request.lutPath = RawDevelopClipboard::resolveLUTURL(inputs.lutName, inputs.lutPath)
                                  .value_or(QString());
        request.cmykSimulation = inputs.cmykSimulation;
        if (inputs.toneCurve)
            request.toneCurve.assign(inputs.toneCurve->begin(), inputs.toneCurve->end());
        request.straightenDeg = inputs.straighten;
        request.cropLeft = inputs.crop.left;
        request.cropTop = inputs.crop.top;
        request.cropRight = inputs.crop.right;
        request.cropBottom = inputs.crop.bottom;
        request.lutDomain = inputs.lutEnabled ? static_cast<int32_t>(inputs.lutDomain) : 0;
        if (inputs.wheelsEnabled && inputs.colorWheels)
            request.colorWheels = *inputs.colorWheels;
        if (inputs.hslEnabled && inputs.hslCurves)
            request.hslCurves = *inputs.hslCurves;
        if (inputs.ofxEnabled) {
            request.ofxPlugin = inputs.ofxPlugin.value_or(QString());
            if (inputs.ofxParams)
                request.ofxParams = ofxParameterMap(*inputs.ofxParams);
        }
        request.orientation = code;
        request.denoise = inputs.denoise;
        request.longEdge = longEdge;
        image = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    }
    // Reached for a null image too: a develop that came back, even with nothing, takes its fence
    // down.
    if (fencePath)
        removeProxyCrashFence();
    if (image.isNull()) {
        RawRenderGate::leave();
        return {};
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The label weighs only the numeric values: with all of them within 0.0001 of zero the line
    // says "neutral", even if a LUT is on.
    const bool developed = std::any_of(inputs.values.begin(), inputs.values.end(),
        [](double v) { return std::fabs(v) > 0.0001; });
    QString line = QStringLiteral("🎞 ") + (isRawFile(imagePath) ? QStringLiteral("RAW DEVELOP") : QStringLiteral("DEVELOP"))
        + QStringLiteral(": ") + path::lastComponent(imagePath) + QStringLiteral(" → ")
        + QString::number(longEdge) + QStringLiteral("px (") + QString::number(image.width())
        + QLatin1Char('x') + QString::number(image.height()) + QStringLiteral(", ")
        + (developed ? QStringLiteral("developed") : QStringLiteral("neutral"));
    if (inputs.iccPath)
        line += QStringLiteral(" profile=") + path::lastComponent(*inputs.iccPath);
    if (inputs.ofxEnabled && inputs.ofxPlugin && !inputs.ofxPlugin->isEmpty())
        line += QStringLiteral(" +OFX");
    if (inputs.denoise)
        line += QStringLiteral(" +denoise");
    line += QStringLiteral(") in ") + text::formatFixed(elapsed, 2) + QLatin1Char('s');
    log(line);
    // Only a develop that gave pixels gets this far, so failed ones do not extend the interaction.
    if (registerInteraction)
        ThumbnailSchedulerGate::extendInteraction(elapsed);
    RawRenderGate::leave();
    return image;
}

// Develops once at the largest size and draws the smaller levels from that image. A failed develop
// or a changed sidecar is an error, while a failed resize only leaves its size out of the result,
// so callers must check that their size is there.
Expected<QMap<int, QImage>, CacheFailure> MultiResolutionCache::developLevels(
    const QString &imagePath, QList<int> sizes, const XMPTransformState &state)
{
    QMap<int, QImage> result;
    // Descending, since first() becomes the develop size and the loop below draws each size from
    // the one before.
    std::sort(sizes.begin(), sizes.end(), std::greater<int>());
    if (sizes.isEmpty())
        return result;
    // One read of the sidecar gives both the state it says and the develop inputs, so the pixels
    // always match the name they are stored under; a sidecar changed since the request fails here
    // and the retry picks up the new state.
    std::optional<CameraRawSettings> settings;
    if (const auto *hook = xmpTransformProvider.get(); hook && (*hook)(imagePath)) {
        // An image on a missing disk: its source cannot be developed anyway.
        return makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    }
    XMPSidecarManager reader;
    const std::optional<XMPMetadata> metadata = reader.readMetadata(imagePath);
    // No readable sidecar counts as neutral, so a request made for an edited state fails the
    // comparison below.
    const XMPTransformState readState = metadata
        ? XMPTransformState::makeFromXMP(metadata->cameraRawSettings, metadata->tiffOrientation)
        : XMPTransformState::neutral;
    if (readState != state)
        return makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    if (metadata)
        settings = metadata->cameraRawSettings;
    const RawDevelopInputs inputs = RawDevelopInputs::makeFromMetadata(settings);
    QImage image;
    {
        const cachetiming::Scope timing(cachetiming::Phase::Decode);
        image = developImage(imagePath, inputs, sizes.first(), /*registerInteraction=*/true);
    }
    if (image.isNull())
        return makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    result.insert(sizes.first(), image);
    QImage current = image;
    const cachetiming::Scope timing(cachetiming::Phase::Downscale);
    for (qsizetype i = 1; i < sizes.size(); ++i) {
        const int s = sizes[i];
        // s is the long edge. A 1500x1000 image at s = 256 has aspect 1.5, so w = 256 and h = 170
        // (170.67 cut off); 1000x1500 takes the other branch and gives 170x256.
        const double aspect = static_cast<double>(current.width()) / current.height();
        const int w = aspect > 1 ? s : static_cast<int>(aspect * s);
        const int h = aspect > 1 ? static_cast<int>(s / aspect) : s;
        QImage scaled;
        // The short side of a thin strip can be cut to 0: 3000x10 at 256 gives h = 0.85, so 0, and
        // the size is skipped.
        if (w >= 1 && h >= 1)
            scaled = current.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                         .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.isNull()) {
            log(QStringLiteral("⚠️ DEVELOP: failed to resize to %1px").arg(s));
            // current stays as it was, so the next size is drawn from the last good image.
            continue;
        }
        // This labels the pixels and converts none of them, so the develop's output has to be in
        // that space already.
        scaled.setColorSpace(cacheDisplayColorSpace());
        result.insert(s, scaled);
        current = scaled;
    }
    return result;
}

// ---- Generators

qint64 MultiResolutionCache::PreparedLevels::bytes() const
{
    // Counts decoded pixels in memory, not file sizes: 1024x768 at 4 bytes a pixel is 3,145,728.
    qint64 total = 0;
    for (const QImage &image : images)
        total += image.sizeInBytes();
    return total;
}

namespace {

CacheFailure folderNotCreated(const QString &imagePath)
{
    return CacheFailure::other(QStringLiteral("NSCocoaErrorDomain"), 513,
        QStringLiteral("The folder “%1” couldn’t be created.").arg(cacheFolderName(imagePath)));
}

} // namespace

Expected<QMap<CacheResolution, MultiResolutionCache::GeneratedLevel>, CacheFailure>
MultiResolutionCache::generateMissingLevels(
    const QString &imagePath, QList<Resolution> levels, const XMPTransformState &state)
{
    // Prepares and writes on the calling thread; an error from either half is passed on unchanged.
    const auto prepared = prepareMissingLevels(imagePath, std::move(levels), state);
    if (!prepared)
        return makeUnexpected(prepared.error());
    return writeLevels(prepared.value());
}

// Makes all the levels asked for or fails as a whole, so writeLevels gets no partial set from
// here. Vector renderers, a larger cached level, the develop engine and the image decoders are
// tried in that order, each only while images is still empty.
Expected<MultiResolutionCache::PreparedLevels, CacheFailure> MultiResolutionCache::prepareMissingLevels(
    const QString &imagePath, QList<Resolution> levels, const XMPTransformState &state)
{
    PreparedLevels prepared;
    prepared.imagePath = imagePath;
    prepared.state = state;
    // The record vouches for the source as it was before anything was read from it.
    prepared.identity = sourceIdentity(imagePath);
    prepared.creation = referenceSecondsNow();
    // Made before any decoding, so a cache folder that cannot be created fails before the costly
    // work.
    if (!QDir().mkpath(imageFolder(imagePath)))
        return makeUnexpected(folderNotCreated(imagePath));
    const QString name = path::lastComponent(imagePath);
    // Largest first: sizes.first() is the one size read from the source or looked up, and the
    // others follow from it.
    std::sort(levels.begin(), levels.end(),
        [](Resolution a, Resolution b) { return pixelSize(a) > pixelSize(b); });
    QList<int> sizes;
    for (const Resolution level : levels)
        sizes.append(pixelSize(level));
    // An empty set is a success; writeLevels then returns at once and writes no record.
    if (sizes.isEmpty())
        return prepared;
    const QString ext = path::extension(imagePath).toLower();

    QMap<int, QImage> images;
    bool raw = false;
    // An empty result does not end the job: the raster sources below still get their try.
    if (vectorDocumentExtensions().contains(ext)) {
        const cachetiming::Scope timing(cachetiming::Phase::Decode);
        images = decodeVectorDocumentLevels(imagePath, sizes);
        if (images.isEmpty())
            log(QStringLiteral("🖼️ VETTORIALE: %1 non rasterizzabile (EPS PostScript o file danneggiato) — "
                               "la griglia userà il segnaposto")
                    .arg(name));
    }
    if (images.isEmpty()) {
        const QImage larger = imageFromLargerLevel(imagePath, sizes.first(), state);
        if (!larger.isNull()) {
            images = downscaleToSizes(larger, sizes);
            // All or nothing: if one size is missing, the whole set is dropped and the source is
            // read instead.
            if (images.size() == sizes.size())
                log(QStringLiteral("♻️ CACHE: %1 → %2 px ricavati da un livello già in cache (nessuno sviluppo)")
                        .arg(name, sizesText(sizes)));
            else
                images.clear();
        }
    }
    if (images.isEmpty()) {
        // Asked only when the source itself must be read, since the check can sleep for 150 ms.
        if (!requireSourceComplete(imagePath))
            return makeUnexpected(CacheFailure::of(CacheError::SourceStillArriving));
        if (isHeavyJob(imagePath, state)) {
            // An error leaves images empty, so the decoders below take over. A set with a size
            // missing is accepted here and makes the final loop fail on that size.
            auto developed = developLevels(imagePath, sizes, state);
            if (developed && !developed.value().isEmpty())
                images = std::move(developed).value();
            else
                log(QStringLiteral("⚠️ DEVELOP: %1 non decodificato dal motore — ripiego sui decoder di immagini "
                                   "(la miniatura può non corrispondere all'editor)")
                        .arg(name));
        }
    }
    if (images.isEmpty()) {
        // One decode at the largest size, converted to sRGB and turned once; every smaller level
        // is drawn from the next larger one (an image smaller than a level is stored as it is).
        QImage decoded;
        {
            const cachetiming::Scope timing(cachetiming::Phase::Decode);
            decoded = ImageIODecoder::decodeThumbnail(imagePath, sizes.first());
        }
        if (!decoded.isNull()) {
            // Marks pixels that came from the image decoders, whatever the file type. The final
            // loop applies the sidecar's transform to them alone; developed images and levels
            // taken from the cache already carry it.
            raw = true;
            decoded = convertToSRGB(decoded, name + QStringLiteral(" @") + QString::number(sizes.first()) + QStringLiteral("px"));
            decoded = applyOrientation(decoded, XMPOrientationService::shared().relativeOrientation(imagePath));
            images.insert(sizes.first(), decoded);
            const cachetiming::Scope timing(cachetiming::Phase::Downscale);
            QImage current = decoded;
            for (qsizetype i = 1; i < sizes.size(); ++i) {
                const QImage scaled = ImageIODecoder::scaleImage(current, sizes[i]);
                // current is kept for the next size, but the gap left here makes the final loop
                // return an error.
                if (scaled.isNull())
                    continue;
                images.insert(sizes[i], scaled);
                current = scaled;
            }
        }
    }

    for (const Resolution level : levels) {
        const int size = pixelSize(level);
        QImage image = images.value(size);
        if (image.isNull())
            return makeUnexpected(CacheFailure::other(QStringLiteral("MultiResolutionCache"), 1,
                QStringLiteral("Failed to generate thumbnail for size %1").arg(size)));
        if (raw && state.isNonNeutral())
            image = applyTransformToImage(image, state);
        prepared.images.insert(level, image);
    }
    return prepared;
}

// Writes the level files first and the record last. A file that fails ends the call before the
// record, so files already written in this run stay without the record this run would have given
// them.
Expected<QMap<CacheResolution, MultiResolutionCache::GeneratedLevel>, CacheFailure>
MultiResolutionCache::writeLevels(const PreparedLevels &prepared)
{
    if (prepared.images.isEmpty())
        return QMap<Resolution, GeneratedLevel> {};
    const QString &imagePath = prepared.imagePath;
    const QString folder = imageFolder(imagePath);
    if (!QDir().mkpath(folder))
        return makeUnexpected(folderNotCreated(imagePath));
    // The suffix depends on the state and is shared by the files and the record, which ties them
    // together.
    const QString suffix = levelSuffix(imagePath, prepared.state);
    QMap<Resolution, GeneratedLevel> result;
    // Largest first, as they were drawn.
    QList<Resolution> levels = prepared.images.keys();
    // QMap keys come in ascending order, so this gives largest first as long as Resolution values
    // rise with the pixel size.
    std::reverse(levels.begin(), levels.end());
    for (const Resolution level : levels) {
        const QString file = folder + QLatin1Char('/') + QString::number(pixelSize(level)) + suffix + QStringLiteral(".heic");
        if (auto written = LevelWriter::writeLevelFile(prepared.images.value(level), file, level, prepared.uprightMark); !written)
            return makeUnexpected(written.error());
        result.insert(level, GeneratedLevel { file, prepared.flag });
    }
    {
        const cachetiming::Scope timing(cachetiming::Phase::Record);
        if (auto written = writeRecord(imagePath, suffix, prepared.state, prepared.identity, prepared.creation); !written)
            return makeUnexpected(written.error());
    }
    for (const Resolution level : levels)
        verifyWrittenEntry(imagePath, level, prepared.state);
    return result;
}

Expected<MultiResolutionCache::GeneratedLevel, CacheFailure> MultiResolutionCache::generateLevel(
    const QString &imagePath, Resolution level, const XMPTransformState &state)
{
    const auto prepared = prepareLevel(imagePath, level, state);
    if (!prepared)
        return makeUnexpected(prepared.error());
    const auto written = writeLevels(prepared.value());
    if (!written)
        return makeUnexpected(written.error());
    // prepareLevel always inserts this level on success, so the lookup does not fall back to an
    // empty entry.
    return written.value().value(level);
}

// The one-level counterpart of prepareMissingLevels, with the vector renderers placed after the
// develop engine. It does not create the folder: writeLevels does, so an unwritable cache shows
// only once the pixels exist.
Expected<MultiResolutionCache::PreparedLevels, CacheFailure> MultiResolutionCache::prepareLevel(
    const QString &imagePath, Resolution level, const XMPTransformState &state)
{
    PreparedLevels prepared;
    prepared.imagePath = imagePath;
    prepared.state = state;
    // The batch path leaves this at its default; writeLevels hands it on to the file writer.
    prepared.uprightMark = true;
    prepared.identity = sourceIdentity(imagePath);
    prepared.creation = referenceSecondsNow();
    const int size = pixelSize(level);
    const QString name = path::lastComponent(imagePath);
    QImage image;
    bool flag = true;
    const QImage larger = imageFromLargerLevel(imagePath, size, state);
    // If the downscale gave nothing, value() returns a null image and the source is read below.
    if (!larger.isNull())
        image = downscaleToSizes(larger, { size }).value(size);
    if (image.isNull()) {
        // A missing file gives the error that endLevelJob tries again after a delay.
        if (!QFile::exists(imagePath))
            return makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
        if (!requireSourceComplete(imagePath))
            return makeUnexpected(CacheFailure::of(CacheError::SourceStillArriving));
        if (isHeavyJob(imagePath, state)) {
            auto developed = developLevels(imagePath, { size }, state);
            // A develop error is not returned: image stays null and the later sources take over.
            if (developed)
                image = developed.value().value(size);
        }
    }
    const QString ext = path::extension(imagePath).toLower();
    if (image.isNull() && vectorDocumentExtensions().contains(ext)) {
        const cachetiming::Scope timing(cachetiming::Phase::Decode);
        // The Quick Look thumbnail serves both the other vector formats and a PDF page that failed
        // to render.
        if (pdfRenderableExtensions().contains(ext))
            image = renderPDFFirstPage(imagePath, size);
        if (image.isNull())
            image = renderQuickLookThumbnail(imagePath, size);
        flag = false;
    }
    if (image.isNull()) {
        // Set back to true because the decoder gives the pixels after all; flag stays false only
        // for those of the vector renderers.
        flag = true;
        {
            const cachetiming::Scope timing(cachetiming::Phase::Decode);
            image = ImageIODecoder::decodeThumbnail(imagePath, size);
        }
        // A file the decoder recognizes reports a resize failure, one it does not recognize a load
        // failure. Of the two, endLevelJob retries only the load failure.
        if (image.isNull())
            return makeUnexpected(CacheFailure::of(
                ImageIODecoder::canDecode(imagePath) ? CacheError::FailedToResizeImage
                                                     : CacheError::FailedToLoadImage));
        image = convertToSRGB(image, name + QStringLiteral(" @") + QString::number(size) + QStringLiteral("px"));
        // The turn comes before the sidecar's transform, as in the batch path; swapped, the
        // transform would work on an unturned frame.
        image = applyOrientation(image, XMPOrientationService::shared().relativeOrientation(imagePath));
        if (state.isNonNeutral())
            image = applyTransformToImage(image, state);
    }
    prepared.flag = flag;
    prepared.images.insert(level, image);
    return prepared;
}

} // namespace fq
