// Shared by the grid suites: a delegate that records what the view tells it, item builders and a
// key sender with a native scan code.
#pragma once

#include "grid/FQGridView.h"
#include "grid/FQGridViewDelegate.h"
#include "grid/GridThumbnailRequests.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>

#include <mutex>
#include <optional>
#include <vector>

namespace fq::test {

// A level cache that answers at once (immediate) or when the test completes its requests.
class FakeLevelProvider : public GridLevelProvider
{
public:
    // The mutex stays held while an immediate completion runs, so that completion must not call
    // requestLevel, requestCount or isLevelReady on this provider: std::mutex is not recursive and
    // the call would block for good.
    void requestLevel(const QString &path, Resolution resolution,
        std::function<void(const QImage &)> completion) override
    {
        std::lock_guard lock(mutex);
        requested.emplace_back(path, resolution);
        // Tests whether a value is set, not whether the image is valid: immediate = QImage() makes
        // each request complete at once with a null image.
        if (immediate)
            completion(*immediate);
        else
            pending.push_back(std::move(completion));
    }
    bool isKnownUndecodable(const QString &path) override { return undecodable.contains(path); }
    // The resolution is ignored, so a path put into ready counts as ready at every level.
    bool isLevelReady(const QString &path, Resolution) override
    {
        std::lock_guard lock(mutex);
        return ready.contains(path);
    }
    size_t requestCount()
    {
        std::lock_guard lock(mutex);
        return requested.size();
    }
    // Completes the oldest request still open.
    void completeOldest(const QImage &image)
    {
        // The completion is moved out under the lock and called after it is released, so it may
        // itself lead to another requestLevel, which takes the same mutex. With nothing pending
        // the call does nothing.
        std::function<void(const QImage &)> taken;
        {
            std::lock_guard lock(mutex);
            if (pending.empty())
                return;
            taken = std::move(pending.front());
            pending.erase(pending.begin());
        }
        taken(image);
    }
    void completeAll(const QImage &image)
    {
        // Swapping leaves pending empty before the first completion runs. Requests that arrive
        // while the completions run collect there and wait for the next call, which is why some
        // tests call this in a loop.
        std::vector<std::function<void(const QImage &)>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(pending);
        }
        for (auto &completion : taken)
            completion(image);
    }

    std::mutex mutex;
    // Grows with each request, immediate ones included, and is not shortened by completions, so
    // tests can use an index into it as the order of arrival.
    std::vector<std::pair<QString, MultiResolutionCache::Resolution>> requested;
    std::vector<std::function<void(const QImage &)>> pending;
    // Unset, requests wait in pending until the test completes them.
    std::optional<QImage> immediate;
    QSet<QString> undecodable;
    QSet<QString> ready;
};


// Each recording callback appends to its own list in call order, so a test sees repeated
// notifications as well as the last value. The three flags are the answers the view gets back and
// can be changed in the middle of a test.
struct RecordingGridDelegate : FQGridViewDelegate {
    std::vector<std::pair<QString, qint64>> requests;
    std::vector<QString> selections;
    std::vector<std::pair<QString, std::uint64_t>> opens;
    std::vector<QString> spaces;
    std::vector<QString> altClicks;
    std::vector<std::pair<QString, qint64>> ratings;
    std::vector<double> sizes;
    std::vector<double> scrolls;
    int layouts = 0;
    std::vector<QStringList> multi;
    std::vector<std::pair<qint64, qint64>> ranges;
    std::vector<std::pair<QString, QString>> drops;
    bool consumeKeys = false;
    bool spaceImplemented = true;
    bool takesDrops = true;

    void requestThumbnail(FQGridView &, const FQGridItemPtr &item, qint64 px) override
    {
        // Records the url, where the other item callbacks record the itemID; for imageItem the two
        // differ by the "image-" prefix.
        requests.emplace_back(item->url, px);
    }
    void selectionChanged(FQGridView &, const FQGridItemPtr &item) override
    {
        // A null item is kept as an empty string, so a selection change to nothing still leaves an
        // entry.
        selections.push_back(item ? item->itemID : QString());
    }
    void openItem(FQGridView &, const FQGridItemPtr &item, std::uint64_t flags) override
    {
        opens.emplace_back(item->itemID, flags);
    }
    void altClickItem(FQGridView &, const FQGridItemPtr &item) override { altClicks.push_back(item->itemID); }
    void setRating(FQGridView &, qint64 rating, const FQGridItemPtr &item) override
    {
        ratings.emplace_back(item->itemID, rating);
    }
    void thumbnailSizeChanged(FQGridView &, double size) override { sizes.push_back(size); }
    void scrollOffsetChanged(FQGridView &, double offset) override { scrolls.push_back(offset); }
    void layoutChanged(FQGridView &, double, double, qint64) override { ++layouts; }
    bool handleKeyDown(FQGridView &, QKeyEvent &) override { return consumeKeys; }
    QMenu *menuForItem(FQGridView &, const FQGridItemPtr &) override { return nullptr; }
    bool implementsPressSpace() const override { return spaceImplemented; }
    void pressSpace(FQGridView &, const FQGridItemPtr &item) override { spaces.push_back(item->itemID); }
    void multiSelectionChanged(FQGridView &, const QStringList &ids) override { multi.push_back(ids); }
    void visibleRangeChanged(FQGridView &, qint64 a, qint64 b) override { ranges.emplace_back(a, b); }
    bool acceptsXMPDrops() const override { return takesDrops; }
    void dropXMPFile(FQGridView &, const QString &file, const FQGridItemPtr &item) override
    {
        drops.emplace_back(file, item->itemID);
    }
};

// A square image of one colour.
inline QImage filledImage(QColor colour, int side = 16)
{
    // The constructor leaves the pixels uninitialised; fill gives them defined values.
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// imageItem(7) has the url /photos/img0007.jpg and the itemID image-/photos/img0007.jpg. Equal
// arguments give equal ids but separate objects. The folder must not contain a marker such as %1,
// because the second arg call would replace it.
inline FQGridItemPtr imageItem(int i, const QString &folder = QStringLiteral("/photos"))
{
    auto item = std::make_shared<FQGridItem>();
    // Four padded digits make text order match number order up to 9999.
    item->url = QStringLiteral("%1/img%2.jpg").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
    item->itemID = QStringLiteral("image-") + item->url;
    item->name = QStringLiteral("img%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    item->fileType = QStringLiteral("JPG");
    item->fileTypeColor = 0xFF3B82F6;
    return item;
}

// folderItem("trip") has the url /photos/trip and the itemID folder-/photos/trip; the prefix keeps
// it apart from an image with the same url.
inline FQGridItemPtr folderItem(const QString &name, qint64 subCount = -1)
{
    auto item = std::make_shared<FQGridItem>();
    item->url = QStringLiteral("/photos/") + name;
    item->itemID = QStringLiteral("folder-") + item->url;
    item->name = name;
    item->isFolder = true;
    item->subCount = subCount;
    return item;
}

// images(3, 5) gives img0005 to img0007, so a second batch that starts where the first ended
// repeats no id. A count of 0 gives an empty list.
inline QList<FQGridItemPtr> images(int count, int from = 0)
{
    QList<FQGridItemPtr> list;
    for (int i = from; i < from + count; ++i)
        list.append(imageItem(i));
    return list;
}

// A key press as the X server sends it: with the XKB scan code, or 0 for a synthetic event.
inline void sendKey(QWidget &widget, int qtKey, quint32 scanCode,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = QString())
{
    // After the modifiers come the native scan code, the native virtual key and the native
    // modifiers; only the scan code is passed on, the other two stay 0.
    QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, scanCode, 0, 0, text);
    // sendEvent delivers before it returns, so the event can live on the stack and a test can
    // check the result straight away. It goes to this widget whether or not it has the focus.
    QCoreApplication::sendEvent(&widget, &event);
}

} // namespace fq::test
