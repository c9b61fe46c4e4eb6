// The thumbnail develop renderer.
#include "develop/core/FQRawDevelopRenderer.h"

#include "develop/DevelopLog.h"
#include "develop/core/DevelopExecution.h"
#include "develop/core/DevelopTables.h"
#include "develop/core/Geometry.h"
#include "develop/core/HalfFloat.h"
#include "develop/core/LookupTables.h"
#include "develop/rawbridge/PlatformRawFilter.h"
#include "develop/rawbridge/RawBridge.h"
#include "ofx/FQOFXHost.h"
#include "platform/memory/PixelLimit.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

// Renders one thumbnail request into an sRGB QImage. The settings become develop inputs, then up
// to three decoders are tried in turn until one yields a picture. That picture is oriented,
// shrunk, straightened and cropped, developed to half floats, converted from an optional ICC
// profile, passed through an optional OFX plugin and finally quantised. Each stage works on the
// result of the one before, so their order matters. A failed decode or develop gives a null image,
// while a failed profile or plugin leaves the pixels as they were.
struct ProfileCloser {
    void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Releases a Little CMS transform on every return path. unique_ptr skips the deleter for null, so
// a transform that could not be created needs no special case.
struct TransformDeleter {
    void operator()(void *transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile linearSRGBProfile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyY d65 = { 0.3127, 0.3290, 1.0 };
    const cmsCIExyYTRIPLE primaries
        = { { 0.6400, 0.3300, 1.0 }, { 0.3000, 0.6000, 1.0 }, { 0.1500, 0.0600, 1.0 } };
    cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
    // One gamma 1.0 curve serves all three channels. The profile keeps its own copies, so the
    // curve is freed once, after the profile is made.
    cmsToneCurve *curves[3] = { linear, linear, linear };
    Profile profile(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(linear);
    return profile;
}

// The platform image decoder's path: the file decoded near the requested size, turned upright by
// its own EXIF orientation, converted from its embedded profile (sRGB when it has none) to linear
// sRGB half floats, so the develop program never applies a display gamma a second time.
FQImage decodeWithImageReader(const QString &path, int64_t longEdge)
{
    // Opened without blocking and read only as a regular file, through the descriptor checked: a
    // FIFO or device that carries an image's name must not hang a thumbnail worker.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat info {
    };
    // The check is made on the open descriptor, so the file tested is the file read. QFile does
    // not own the descriptor yet, hence the explicit close.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    QImageReader reader(&file, QFileInfo(path).suffix().toLatin1());
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        const double pixels = double(size.width()) * double(size.height());
        // Allows about four times the pixels of a longEdge square, so the later downscale still
        // has detail to work from. With longEdge 512 the budget is 1048576 (unless the picture cap
        // is lower); a 6000 × 4000 file gives sqrt(0.0437) × 6000, so 1254, and is read at 1254 ×
        // 836.
        const double budget
            = std::min(4.0 * double(longEdge) * double(longEdge), double(kMaxPicturePixels));
        if (budget < pixels) {
            const int longest = std::max(size.width(), size.height());
            const int maxPixel
                = std::max(int(std::floor(std::sqrt(budget / pixels) * longest)), 64);
            reader.setScaledSize(size.scaled(maxPixel, maxPixel, Qt::KeepAspectRatio));
        }
    }
    QImage decoded = reader.read();
    // Checked again after decoding, because a format may not report its size beforehand. The
    // product is taken in 64 bits so it cannot overflow.
    if (decoded.isNull() || qint64(decoded.width()) * decoded.height() > kMaxPicturePixels)
        return nullptr;
    const QByteArray icc = decoded.colorSpace().iccProfile();
    // Whatever the decoder returned, this gives the four 16-bit channels in the order TYPE_RGBA_16
    // expects.
    decoded = decoded.convertToFormat(QImage::Format_RGBA64);
    auto out = HalfImage::createUninitialized(decoded.width(), decoded.height(), /*premultiplied=*/true);
    if (!out)
        return nullptr;
    Profile source(icc.isEmpty()
            ? nullptr
            : cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    Profile destination = linearSRGBProfile();
    Transform transform;
    if (source && destination)
        transform.reset(cmsCreateTransform(source.get(), TYPE_RGBA_16, destination.get(),
            TYPE_RGBA_HALF_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    // Reached when there is no embedded profile, when it cannot be parsed, or when it does not fit
    // RGB data; the pixels are then read as sRGB.
    if (!transform) {
        source.reset(cmsCreate_sRGBProfile());
        transform.reset(cmsCreateTransform(source.get(), TYPE_RGBA_16, destination.get(),
            TYPE_RGBA_HALF_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    }
    if (!transform)
        return nullptr;
    for (int y = 0; y < decoded.height(); ++y)
        cmsDoTransform(transform.get(), decoded.constScanLine(y), out->mutableRow(y),
            cmsUInt32Number(decoded.width()));
    // Little CMS does not write the extra channel unless asked to, and this image was created
    // uninitialised, so alpha must be filled here.
    out->fillOpaqueAlpha();
    return out;
}

FQImage decodeWithRawBridge(const QString &path, int64_t longEdge)
{
    return FQImageTakingRawBridge(FQDecodeRawForProxy(path, longEdge));
}

// LibRaw's own processing with its noise reduction, scaled at decode time.
FQImage decodeWithPlatformRawFilter(const QString &path, int64_t longEdge)
{
#if FQ_HAVE_RAWBRIDGE
    PlatformRawFilter::Options options;
    options.longEdge = int(std::min<int64_t>(longEdge, std::numeric_limits<int>::max()));
    options.denoise = true;
    const std::optional<PlatformRawImage> raw = PlatformRawFilter::render(path, options);
    return raw ? FQImageFromPlatformRaw(*raw) : nullptr;
#else
    Q_UNUSED(path);
    Q_UNUSED(longEdge);
    return nullptr;
#endif
}

std::vector<float> toFloats(const std::vector<double> &values)
{
    return std::vector<float>(values.begin(), values.end());
}

// Developed values are understood in the profile's space and converted to sRGB in place.
void applyProfile(const QByteArray &icc, DevelopedPixels &pixels, int width, int height)
{
    // An unusable profile returns early and leaves the developed pixels unchanged. Source and
    // destination share one pixel format, which lets each row be converted onto itself.
    Profile source(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!source)
        return;
    Profile destination(cmsCreate_sRGBProfile());
    Transform transform(cmsCreateTransform(source.get(), TYPE_RGBA_HALF_FLT, destination.get(),
        TYPE_RGBA_HALF_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (!transform)
        return;
    for (int y = 0; y < height; ++y) {
        uint16_t *row = pixels.data() + std::size_t(y) * std::size_t(width) * 4;
        cmsDoTransform(transform.get(), row, row, cmsUInt32Number(width));
        for (int x = 0; x < width; ++x)
            row[std::size_t(x) * 4 + 3] = kHalfOne;
    }
}

} // namespace

FQAdjustValues FQThumbnailDevelopInputs(const FQDevelopThumbnailRequest &request)
{
    FQAdjustValues inputs;
    inputs.preserveColors = request.preserveColors;
    inputs.printSim = request.printSimulation;
    inputs.cmyk = request.cmykSimulation;

    const std::vector<double> &curve = request.toneCurve;
    // Needs whole x, y pairs and at least two of them; other lists leave the curve off.
    if (curve.size() > 3 && curve.size() % 2 == 0) {
        std::vector<float> xs, ys;
        bool identity = true;
        for (std::size_t j = 0; j + 1 < curve.size(); j += 2) {
            xs.push_back(std::clamp(float(curve[j]), 0.0f, 1.0f));
            ys.push_back(std::clamp(float(curve[j + 1]), 0.0f, 1.0f));
            // A curve whose points all lie within 0.002 of the diagonal counts as identity and
            // gets no table: (0,0), (0.5,0.501), (1,1) is skipped.
            if (std::fabs(ys.back() - xs.back()) > 0.002f)
                identity = false;
        }
        if (!identity) {
            inputs.curveImage = FQCurveLUTImage(xs.data(), ys.data(), int(xs.size()));
            inputs.curveOn = bool(inputs.curveImage);
        }
    }
    if (!request.colorWheels.empty()) {
        const std::vector<float> flat = toFloats(request.colorWheels);
        FQColorWheelsFromArray(flat.data(), int(flat.size()), inputs.wheels);
    }
    if (!request.hslCurves.empty()) {
        const std::vector<float> flat = toFloats(request.hslCurves);
        std::vector<float> samples(std::size_t(kHSLCurveCount) * kCurveTableWidth);
        // Neutral curves return false, so no table is built and the HSL stage stays off.
        if (FQHSLCurveSamples(flat.data(), int(flat.size()), samples.data())) {
            inputs.hslImage = FQHSLCurvesLUTImage(samples.data());
            inputs.hslOn = bool(inputs.hslImage);
        }
    }
    if (!request.lutPath.isEmpty()) {
        int size = 0;
        FQImage lut = FQLoadCubeLUT(request.lutPath, size);
        if (lut && size > 1) {
            inputs.lutImage = std::move(lut);
            inputs.lutSize = size;
            inputs.lutDomain = request.lutDomain;
        }
    }
    // Reads at most 12 values, and sliders beyond a shorter list keep their initial values. NaN is
    // tested apart because clamp would pass it on; infinities end at the slider's limits.
    const std::size_t adjustCount = std::min<std::size_t>(request.adjustments.size(), 12);
    for (std::size_t i = 0; i < adjustCount; ++i) {
        const FQDevelopSlider &slider = FQDevelopSliders[i];
        const float value = float(request.adjustments[i]);
        inputs.adjust[i] = std::isnan(value) ? slider.defaultValue
                                             : std::clamp(value, slider.minimum, slider.maximum);
    }
    return inputs;
}

QImage FQRawDevelopRenderer::newDevelopedThumbnail(const FQDevelopThumbnailRequest &request)
{
    if (request.longEdge <= 0 || request.url.isEmpty())
        return QImage();
    const QString path = request.url;

    const FQAdjustValues inputs = FQThumbnailDevelopInputs(request);
    QByteArray icc;
    // A profile that cannot be read or is shorter than 132 bytes is dropped, and the render goes
    // on without the conversion.
    if (!request.profileICCPath.isEmpty()
        && (!FQReadFileBytes(request.profileICCPath, icc) || icc.size() < 132))
        icc.clear();

    FQImage image;
    if (request.denoise) {
        image = decodeWithPlatformRawFilter(path, request.longEdge);
        if (!image)
            developLog(QStringLiteral(
                "[FQRawDevelopRenderer] Il filtro raw della piattaforma non decodifica %1: "
                "segue la decodifica di base")
                           .arg(QFileInfo(path).fileName()));
    }
    // Runs both when noise reduction was not asked for and when its decoder failed. The general
    // image reader comes last.
    if (!image)
        image = decodeWithRawBridge(path, request.longEdge);
    if (!image)
        image = decodeWithImageReader(path, request.longEdge);
    if (!image)
        return QImage();

    // The crop comes last because its edges refer to the upright, straightened picture. The size
    // limit is applied before it, so a cropped thumbnail can end up smaller than longEdge.
    image = FQApplyOrientation(image, request.orientation);
    image = FQDownscaleImage(image, request.longEdge);
    image = FQStraightenImage(image, request.straightenDeg);
    image = FQCropImage(
        image, request.cropLeft, request.cropTop, request.cropRight, request.cropBottom);

    DevelopedPixels pixels;
    int32_t width = 0, height = 0;
    if (!FQDevelopToHalfPixels(image, inputs, request.preserveHighlights, pixels, width, height))
        return QImage();
    // Done before the plugin, so the plugin receives sRGB values.
    if (!icc.isEmpty())
        applyProfile(icc, pixels, width, height);

    if (!request.ofxPlugin.isEmpty()) {
        std::vector<float> buffer;
        try {
            buffer.resize(std::size_t(width) * std::size_t(height) * 4);
        } catch (const std::bad_alloc &) {
            return QImage();
        }
        // Rows are flipped on the way in and again on the way back, as OFX images start at the
        // bottom row. The result is copied back only on success, so a failed plugin leaves the
        // developed pixels intact.
        FQHalfToFloatRowsFlipped(pixels.data(), width, height, buffer.data());
        // The buffer is this render's alone: it is handed over, and comes back as the output.
        const std::optional<QString> error = FQOFXHost::renderPlugin(request.ofxPlugin,
            buffer, width, height, request.ofxParams ? &*request.ofxParams : nullptr);
        if (error)
            developLog(QStringLiteral("[FQRawDevelopRenderer] OFX '%1' fallita: %2")
                           .arg(request.ofxPlugin, *error));
        else
            FQFloatToHalfRowsFlipped(buffer.data(), width, height, pixels.data());
    }

    QImage out;
    // The requested edge, not the final size, picks the depth: 512 gives dithered 8-bit channels,
    // 1024 gives 16-bit ones.
    if (request.longEdge < 1024) {
        out = QImage(width, height, QImage::Format_RGBX8888);
        if (out.isNull())
            return QImage();
        std::vector<uint8_t> rgba;
        try {
            rgba.resize(std::size_t(width) * std::size_t(height) * 4);
        } catch (const std::bad_alloc &) {
            return QImage();
        }
        FQHalfToRGBA8Dithered(
            pixels.data(), std::size_t(width) * std::size_t(height), rgba.data(), width);
        for (int y = 0; y < height; ++y)
            std::memcpy(out.scanLine(y), rgba.data() + std::size_t(y) * std::size_t(width) * 4,
                std::size_t(width) * 4);
    } else {
        out = QImage(width, height, QImage::Format_RGBX64);
        if (out.isNull())
            return QImage();
        for (int y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<uint16_t *>(out.scanLine(y));
            const uint16_t *in = pixels.data() + std::size_t(y) * std::size_t(width) * 4;
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // Clamped before scaling, since a highlight above 1 would wrap around in 16
                    // bits. 0.5 becomes 32767.5 and rounds to 32768.
                    const float v
                        = std::clamp(FQHalfToFloat(in[std::size_t(x) * 4 + c]), 0.0f, 1.0f);
                    row[std::size_t(x) * 4 + c] = uint16_t(std::lround(v * 65535.0f));
                }
                // RGBX64 expects its unused fourth channel to be fully opaque.
                row[std::size_t(x) * 4 + 3] = 65535;
            }
        }
    }
    // Only labels the image; the pixel values are not converted.
    out.setColorSpace(QColorSpace::SRgb);
    return out;
}

const char *FQRawCoreVersion()
{
    return "libquorraw portable core — TW-MAC-019";
}

} // namespace fq
