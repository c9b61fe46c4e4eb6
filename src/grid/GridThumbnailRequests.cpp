// The grid's thumbnail requests for image cells; see GridThumbnailRequests.h.
#include "grid/GridThumbnailRequests.h"

#include "develop/rawbridge/RawBridge.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <algorithm>
#include <deque>
#include <set>
#include <mutex>
#include <vector>

namespace fq {

namespace {

// One per image request, shared by the request body and the level completion.
struct ThumbnailDelivery {
    // Held while the image is handed over, not just while the flag is read, so a preview and the
    // final image of one request cannot overlap or swap order.
    std::mutex lock;
    // Set just before the final delivery, even when that image is null; from then on a preview is
    // discarded.
    bool finalDelivered = false;
};

// Frees the bridge's preview buffer when the bytes are no longer read.
struct PreviewBuffer {
    uint8_t *bytes = nullptr;
    ~PreviewBuffer() { rawbridge_preview_free(bytes); }
};

// Compares with lower-case names only, so the caller lowers the extension first.
bool isVectorDocument(const QString &extension)
{
    return extension == QLatin1String("svg") || extension == QLatin1String("pdf")
        || extension == QLatin1String("ai") || extension == QLatin1String("eps");
}

} // namespace

// The levels waiting for a place in the cache. Shared with the completions, which may outlive the
// requests object; everything under `lock`, which is never held while the cache is called.
class GridThumbnailRequests::LevelTurns : public std::enable_shared_from_this<LevelTurns>
{
public:
    using Completion = std::function<void(const QImage &)>;

    LevelTurns(std::shared_ptr<GridLevelProvider> levels, DispatchQueue queue, int limit)
        : m_levels(std::move(levels))
        , m_queue(std::move(queue))
        , m_limit(limit)
    { }

    // Appending keeps the waiting levels in request order, which startTurns() relies on. The
    // guard's scope ends before startTurns(), which takes the same non-recursive mutex.
    void add(const QString &url, Resolution resolution, Completion completion)
    {
        {
            std::lock_guard guard(m_lock);
            m_waiting.push_back({ url, resolution, std::move(completion) });
        }
        startTurns();
    }

    void setVisible(QSet<QString> paths)
    {
        {
            std::lock_guard guard(m_lock);
            m_visible = std::move(paths);
        }
        // Cells that left the view may have given up their places; the cache is asked on the
        // request queue, never on the caller's thread.
        const std::weak_ptr<LevelTurns> weak = weak_from_this();
        m_queue.async([weak] {
            if (const auto turns = weak.lock())
                turns->startTurns();
        });
    }

    int waiting() const
    {
        std::lock_guard guard(m_lock);
        return int(m_waiting.size());
    }

    // Hands waiting levels to the cache while fewer than the limit are there. A level whose cell
    // has left the view no longer holds a place from the cells on screen: the screen a scroll
    // stops on does not wait for the rows it passed over.
    void startTurns()
    {
        // Levels are picked under the lock but handed over after it is released: requestLevel may
        // answer on this very stack, and its completion takes m_lock again.
        std::vector<Waiting> taken;
        {
            std::lock_guard guard(m_lock);
            while (!m_waiting.empty()) {
                // The search runs from the oldest request, so cells on screen are served in the
                // order they asked.
                auto next = std::find_if(m_waiting.begin(), m_waiting.end(),
                    [this](const Waiting &w) { return m_visible.contains(w.url); });
                // A visible level competes only with visible ones; any other needs a free place
                // among all. With a limit of 6 and six off-screen levels in the cache, a visible
                // level still starts, as it counts 0 of 6, and the total becomes 7. Off-screen
                // levels then wait until the total falls below 6. If a visible level is blocked,
                // the others would be too, so the loop can stop.
                if (next != m_waiting.end() ? visibleInCache() >= m_limit : m_inCache.size() >= size_t(m_limit))
                    break;
                // None on screen: the latest of the others is the nearest to where the view is.
                if (next == m_waiting.end())
                    next = std::prev(m_waiting.end());
                // Takes the place at once, so the next pass of the loop counts it, and copies the
                // url before the entry is moved from.
                m_inCache.insert(next->url);
                taken.push_back(std::move(*next));
                m_waiting.erase(next);
            }
        }
        const std::weak_ptr<LevelTurns> weak = weak_from_this();
        for (Waiting &w : taken) {
            m_levels->requestLevel(w.url, w.resolution,
                [weak, url = w.url, completion = std::move(w.completion)](const QImage &level) {
                    // Runs before the weak pointer is tried, so the request gets its image even
                    // when the turns object is gone.
                    completion(level);
                    const auto self = weak.lock();
                    if (!self)
                        return;
                    {
                        std::lock_guard guard(self->m_lock);
                        // Erases through the iterator, which frees one place. The same url can
                        // hold several, for instance at two resolutions, and erasing by key would
                        // free them all.
                        if (const auto it = self->m_inCache.find(url); it != self->m_inCache.end())
                            self->m_inCache.erase(it);
                    }
                    // Not from here: the cache may be answering on the caller's stack.
                    self->m_queue.async([weak] {
                        if (const auto turns = weak.lock())
                            turns->startTurns();
                    });
                });
        }
    }

private:
    struct Waiting {
        QString url;
        Resolution resolution;
        Completion completion;
    };

    // Under m_lock.
    int visibleInCache() const
    {
        // Judged against the current m_visible on each call, so a level loses or regains its
        // visible place as the view scrolls, while its entry in m_inCache stays put.
        return int(std::count_if(m_inCache.begin(), m_inCache.end(), [this](const QString &url) { return m_visible.contains(url); }));
    }

    const std::shared_ptr<GridLevelProvider> m_levels;
    const DispatchQueue m_queue;
    const int m_limit;
    mutable std::mutex m_lock;
    // Oldest request at the front, latest at the back.
    std::deque<Waiting> m_waiting;
    // Replaced as a whole by setVisible(); empty until its first call, so until then levels start
    // latest first.
    QSet<QString> m_visible;
    std::multiset<QString> m_inCache; // the cells whose levels the cache is asked for
};

// m_turns is built from the members m_levels and m_queue, since `levels` has been moved from by
// then. Both must therefore stay declared before m_turns in the class.
GridThumbnailRequests::GridThumbnailRequests(
    std::shared_ptr<GridLevelProvider> levels, std::optional<DispatchQueue> queue)
    : m_levels(std::move(levels))
    , m_queue(queue ? *queue
                    : DispatchQueue::concurrent(QStringLiteral("fenquill.grid.thumbnail-requests"), QoS::Utility))
    , m_turns(std::make_shared<LevelTurns>(m_levels, m_queue, levelsInCacheLimit()))
{ }

int GridThumbnailRequests::levelsInCacheLimit()
{
    return maxConcurrentCacheJobs() + 2;
}

void GridThumbnailRequests::setVisiblePaths(QSet<QString> paths)
{
    m_turns->setVisible(std::move(paths));
}

int GridThumbnailRequests::waitingLevels() const
{
    return m_turns->waiting();
}

// Upper bounds are inclusive: 256 gives Tiny, 257 gives Small, and everything above 1024 gives
// Large.
GridThumbnailRequests::Resolution GridThumbnailRequests::resolutionForPixelSize(qint64 p)
{
    if (p <= 256)
        return Resolution::Tiny;
    if (p <= 512)
        return Resolution::Small;
    if (p <= 1024)
        return Resolution::Medium;
    return Resolution::Large;
}

QImage GridThumbnailRequests::embeddedPreviewImage(const QString &path, qint64 pixelSize)
{
    uint64_t length = 0;
    PreviewBuffer buffer { rawbridge_extract_preview(QFile::encodeName(path).constData(), &length) };
    if (!buffer.bytes || length == 0 || length > uint64_t(std::numeric_limits<int>::max()))
        return {};
    // fromRawData() does not copy, so `buffer` has to outlive the reader. Being declared first, it
    // is destroyed last, after the reader and device.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(buffer.bytes), qsizetype(length));
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "jpeg");
    reader.setAutoTransform(true);
    // This is the stored size, before the EXIF rotation. Fitting it into a square box below gives
    // the same long edge whichever way the image is turned.
    const QSize full = reader.size();
    if (!full.isValid())
        return {};
    const int target = int(std::max<qint64>(pixelSize, 64));
    const int longEdge = std::max(full.width(), full.height());
    // Only shrinks: for a target of 512, a 6000×4000 preview is decoded at 512×341, while one of
    // 400×300 keeps its size.
    if (longEdge > target) {
        // The JPEG reader decodes at a reduced DCT scale for a smaller size.
        reader.setScaledSize(full.scaled(target, target, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    return image;
}

QImage GridThumbnailRequests::makeVectorPlaceholder(const QString &path, qint64 pixelSize)
{
    // The clamp bounds the allocation and keeps the frame and text sizes below above zero.
    const int side = int(std::clamp<qint64>(pixelSize, 32, 1024));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(QColor::fromRgbF(0.16f, 0.16f, 0.18f));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = side * 0.12;
    QPen frame(QColor::fromRgbF(0.45f, 0.45f, 0.5f), std::max(side * 0.012, 1.0));
    // QPen measures dashes in pen widths, so pixel lengths are divided by the width. At side 256
    // the pen is 3.072 px wide and a 12.8 px dash becomes about 4.17 units.
    const double dash = side * 0.05 / frame.widthF();
    const double gap = side * 0.035 / frame.widthF();
    frame.setDashPattern({ dash, gap });
    painter.setPen(frame);
    painter.drawRect(QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
    QString text = path::extension(path).toUpper();
    if (text.isEmpty())
        text = QStringLiteral("?");
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // Longer extensions get smaller letters to fit the frame: at side 200, three letters are 44 px
    // high and five are 32 px.
    font.setPixelSize(std::max(1, int(side * (text.size() >= 5 ? 0.16 : 0.22))));
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0.78f, 0.78f, 0.82f));
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, text);
    return image;
}

// Asks for the level first and then, for a raw file, extracts the embedded preview on the same
// queue job while the level may still be in the making. `delivery` settles the race between the
// two: the completion makes the final delivery, and the preview goes out only if it gets there
// first.
void GridThumbnailRequests::requestImage(const QString &url, qint64 pixelSize, Deliver deliver)
{
    // The job holds its own references, so a request already queued can finish after this object
    // is destroyed.
    auto levels = m_levels;
    auto turns = m_turns;
    m_queue.async([levels, turns, url, pixelSize, deliver = std::move(deliver)] {
        auto delivery = std::make_shared<ThumbnailDelivery>();
        QElapsedTimer started;
        started.start();
        const QString name = path::lastComponent(url);
        const Resolution resolution = resolutionForPixelSize(pixelSize);
        auto completion = [levels, url, name, pixelSize, delivery, deliver, started](const QImage &level) {
            // Counted from the start of the queue job, so it includes the time spent waiting for a
            // turn.
            const qint64 ms = started.elapsed();
            if (ms > 100) {
                BufferedLogger::shared().log(QStringLiteral("🐢 GRID: %1 @%2px delivered in %3 ms")
                        .arg(name, QString::number(pixelSize), QString::number(ms)));
            }
            QImage image = level;
            // A placeholder replaces a null level only for files that are not expected to decode.
            // For any other file the null image is logged and delivered, so the request still
            // ends.
            if (image.isNull()) {
                const QString ext = path::extension(url).toLower();
                if (isVectorDocument(ext) || unsupportedRawExtensions().contains(ext)
                    || levels->isKnownUndecodable(url))
                    image = makeVectorPlaceholder(url, pixelSize);
                if (image.isNull()) {
                    BufferedLogger::shared().log(QStringLiteral("🖤 GRID: nil thumbnail for %1 @%2px")
                            .arg(name, QString::number(pixelSize)));
                }
            }
            // `deliver` runs under this lock, so a preview being delivered at the same moment
            // finishes first, and a later one sees the flag.
            std::lock_guard lock(delivery->lock);
            delivery->finalDelivered = true;
            deliver(image, url, pixelSize);
        };
        // A ready level skips the turns and takes up no place there. No lock is held here, because
        // the completion may run before requestLevel returns.
        if (levels->isLevelReady(url, resolution))
            levels->requestLevel(url, resolution, std::move(completion));
        else
            turns->add(url, resolution, std::move(completion));
        if (!rawExtensions().contains(path::extension(url).toLower()))
            return;
        {
            // Skips the extraction when the level has already answered. The lock is released
            // before the slow decoding, so a level finishing meanwhile is delivered without
            // waiting for it.
            std::lock_guard lock(delivery->lock);
            if (delivery->finalDelivered)
                return;
        }
        QElapsedTimer extraction;
        extraction.start();
        const QImage preview = embeddedPreviewImage(url, pixelSize);
        if (preview.isNull())
            return;
        BufferedLogger::shared().log(QStringLiteral("⚡ PREVIEW embedded %1 ms — %2 @%3px")
                .arg(QString::number(extraction.elapsed()), name, QString::number(pixelSize)));
        // Checked again because the level may have arrived during the extraction; keeping the lock
        // through `deliver` stops the final image from overtaking the preview.
        std::lock_guard lock(delivery->lock);
        if (!delivery->finalDelivered)
            deliver(preview, url, pixelSize);
    });
}

} // namespace fq
