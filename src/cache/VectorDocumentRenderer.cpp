// The vector-document renderers; see VectorDocumentRenderer.h.
#include "cache/VectorDocumentRenderer.h"

#include "cache/ImageOps.h"
#include "cache/MultiResolutionCache.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "utils/BufferedLogger.h"
#include "utils/Log.h"

#include <QtCore/QFile>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgRenderer>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace fq {

namespace {

const hookRegistry::Listed listedVectorAlert { "VectorDocumentAlert::present", VectorDocumentAlert::present };

// Scales both sides by one factor so that the longer becomes longEdge, enlarging as well as
// reducing. Both inputs must be above 0, since the longer one is the divisor. A 612 × 792 page at
// 256 has a scale of 0.3232 and gives 198 × 256; a very thin shape keeps at least one pixel
// across.
QSize scaledSize(double width, double height, int longEdge)
{
    const double scale = longEdge / std::max(width, height);
    return QSize(std::max(1, static_cast<int>(std::lround(width * scale))),
        std::max(1, static_cast<int>(std::lround(height * scale))));
}

QString placeholderFontFamily()
{
    // A function-local static, so the font is registered once, by the first caller, and later
    // tiles reuse the name.
    static const QString family = [] {
        // The packaged font, so the tile looks the same on every machine.
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
        // A negative id means the font file could not be loaded; the family name is then left for
        // Qt to match among the installed fonts.
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.first();
    }();
    return family;
}

} // namespace

QImage renderPDFFirstPage(const QString &path, int longEdge)
{
    if (longEdge < 1)
        return {};
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    // Points, with the page's own rotation already applied.
    const QSizeF box = page->pageSizeF();
    // Both sides are divisors below, so an empty or degenerate page has to stop here.
    if (box.width() < 1 || box.height() < 1)
        return {};
    const QSize pixels = scaledSize(box.width(), box.height(), longEdge);
    // A PDF point is 1/72 inch. Each axis gets its own resolution because the pixel sides were
    // rounded separately: 612 × 792 points at 198 × 256 pixels needs about 23.29 dpi across and
    // 23.27 down for the page to fill the image exactly.
    const double dpiX = 72.0 * pixels.width() / box.width();
    const double dpiY = 72.0 * pixels.height() / box.height();
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    document->setPaperColor(Qt::white);
    QImage rendered = page->renderToImage(dpiX, dpiY, 0, 0, pixels.width(), pixels.height());
    if (rendered.isNull())
        return {};
    if (rendered.size() != pixels)
        rendered = rendered.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The paper is opaque white, so the alpha channel is dropped. Setting the colour space
    // afterwards only tags the image and converts no pixels.
    QImage result = rendered.convertToFormat(QImage::Format_RGBX8888);
    result.setColorSpace(cacheDisplayColorSpace());
    return result;
}

QImage renderQuickLookThumbnail(const QString &path, int longEdge)
{
    const QString name = path::lastComponent(path);
    // A PDF whose page failed to render also arrives here from decodeVectorDocumentLevels(), and
    // leaves with the log line and a null image.
    if (path::extension(path).compare(QLatin1String("svg"), Qt::CaseInsensitive) != 0 || longEdge < 1) {
        BufferedLogger::shared().log(QStringLiteral("🖼️ VETTORIALE: %1 non renderizzabile — nessuna rappresentazione").arg(name));
        return {};
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        BufferedLogger::shared().log(QStringLiteral("🖼️ VETTORIALE: %1 non renderizzabile — SVG non valido").arg(name));
        return {};
    }
    // The view box gives the proportions; without a usable one the renderer's default size is
    // tried, and after that a square.
    QSizeF size = renderer.viewBoxF().size();
    if (size.width() <= 0 || size.height() <= 0)
        size = renderer.defaultSize();
    if (size.width() <= 0 || size.height() <= 0)
        size = QSizeF(longEdge, longEdge);
    // The cap bounds the memory: a square drawing at 4096 takes 4096 × 4096 × 4 bytes, 64 MiB.
    const QSize pixels = scaledSize(size.width(), size.height(), std::min(longEdge, 4096));
    QImage image(pixels, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    image.setColorSpace(cacheDisplayColorSpace());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // Painting ends before the image is returned, so no painter is still active on it.
    painter.end();
    return image;
}

QImage redrawImage(const QImage &image, int longEdge)
{
    if (image.isNull() || longEdge < 1)
        return {};
    const QSize pixels = scaledSize(image.width(), image.height(), longEdge);
    // Premultiplied first, so that smooth scaling does not mix the hidden colour of transparent
    // pixels into the edges.
    QImage result = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                        .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!result.isNull())
        result.setColorSpace(cacheDisplayColorSpace());
    return result;
}

QMap<int, QImage> decodeVectorDocumentLevels(const QString &path, QList<int> sizes)
{
    QMap<int, QImage> result;
    sizes.removeIf([](int size) { return size < 1; });
    if (sizes.isEmpty())
        return result;
    // Largest first, because the loop below draws each level from the one before it.
    std::sort(sizes.begin(), sizes.end(), std::greater<int>());
    // A largest request of 10 is rendered at 16 and then reduced to 10; one of 8000 is rendered at
    // 4096 and stays that size under the key 8000.
    const int renderSize = std::clamp(sizes.first(), 16, 4096);
    QImage image;
    if (pdfRenderableExtensions().contains(path::extension(path).toLower()))
        image = renderPDFFirstPage(path, renderSize);
    if (image.isNull())
        image = renderQuickLookThumbnail(path, renderSize);
    if (image.isNull())
        return result;
    QImage current = image;
    for (const int size : sizes) {
        // For 1024, 256 and 64 the render is reduced twice, 256 from 1024 and 64 from 256. A size
        // not below the current long edge shares the current image, and so does one whose redraw
        // fails, so each requested size has an entry.
        if (size < std::max(current.width(), current.height())) {
            const QImage smaller = redrawImage(current, size);
            if (!smaller.isNull())
                current = smaller;
        }
        result.insert(size, current);
    }
    return result;
}

double vectorPlaceholderFontSize(const QString &label, int side)
{
    // The same clamp as in makeVectorPlaceholder(), so a raw side gives the size the tile really
    // uses. "PDF" at 256 gives 0.22 × 256 = 56.32; a label of five letters or more gives 40.96.
    const int n = std::clamp(side, 32, 1024);
    return (label.size() <= 4 ? 0.22 : 0.16) * n;
}

QImage makeVectorPlaceholder(const QString &path, int pixelSize)
{
    const QString extension = path::extension(path).toUpper();
    const QString label = extension.isEmpty() ? QStringLiteral("?") : extension;
    const int n = std::clamp(pixelSize, 32, 1024);
    QImage image(n, n, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return {};
    image.setColorSpace(cacheDisplayColorSpace());
    image.fill(QColor::fromRgbF(0.16f, 0.16f, 0.18f, 1));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPen frame(QColor::fromRgbF(0.45f, 0.45f, 0.5f, 1));
    // At least one pixel wide: a side of 256 gives 3.07, while 32 would give 0.38 and is raised to
    // 1.
    const double lineWidth = std::max(0.012 * n, 1.0);
    frame.setWidthF(lineWidth);
    // Qt measures dashes in line widths.
    frame.setDashPattern({ 0.05 * n / lineWidth, 0.035 * n / lineWidth });
    painter.setPen(frame);
    const double inset = 0.12 * n;
    painter.drawRect(QRectF(inset, inset, n - 2 * inset, n - 2 * inset));
    QFont font(placeholderFontFamily());
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(vectorPlaceholderFontSize(label, n)))));
    QPainterPath text;
    text.addText(0, 0, font, label);
    const QRectF bounds = text.boundingRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.78f, 0.78f, 0.82f, 1));
    // addText() puts the baseline at y = 0, so the bounds start above it. Subtracting their left
    // and top centres the drawn shape of the letters, not the text line with its ascent and
    // descent.
    painter.translate((n - bounds.width()) / 2 - bounds.left(), (n - bounds.height()) / 2 - bounds.top());
    painter.drawPath(text);
    painter.end();
    return image;
}

bool alertIfVectorDocument(const QString &path)
{
    if (!vectorDocumentExtensions().contains(path::extension(path).toLower()))
        return false;
    const QString name = path::lastComponent(path);
    logMessage(QStringLiteral("🚫 EDITOR: %1 è un documento vettoriale — non si sviluppa").arg(name));
    // Without an installed presenter the log line is the only trace, and the answer is still true.
    if (const auto *present = VectorDocumentAlert::present.get())
        (*present)(name + QStringLiteral(" is a vector document"),
            QStringLiteral("SVG, PDF, Illustrator and EPS files have no photographic pixels to "
                           "develop. Press Space to preview them, or double-click to open them in "
                           "the app set in Preferences ▸ Open With."));
    return true;
}

} // namespace fq
