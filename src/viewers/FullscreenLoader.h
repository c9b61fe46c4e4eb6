// Loads the full-screen image progressively: the 512 px level (from the texture preloader's
// memory when it holds it), then the 1024 and 2048 px levels from the level cache, each replacing
// the one before. Every step stops once its image is no longer the current one.
#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>

namespace fq {

// What the viewer needs of the texture preloader and the level cache; the window gives the
// viewer one backed by both. Completions may run on any thread.
class FullscreenLevelSource
{
public:
    virtual ~FullscreenLevelSource();
    // The preloader's 512 px picture of the image, when it holds one.
    virtual std::optional<QImage> preloaded(const QString &imageURL, int pixels) = 0;
    virtual void setPriorityImage(const std::optional<QString> &imageURL) = 0;
    // The cache reads this image straight from its file (no levels made).
    virtual bool shouldBypassCache(const QString &imageURL) = 0;
    // The level is on disk and valid for the image's current develop state.
    virtual bool isLevelValid(const QString &imageURL, int pixels) = 0;
    // The decoded level, or none when it cannot be had.
    virtual void requestLevel(const QString &imageURL, int pixels, std::function<void(std::optional<QImage>)> completion) = 0;
    // Makes several levels in one develop pass.
    virtual void generateLevels(const QString &imageURL, const QList<int> &pixels, std::function<void()> completion) = 0;
    // A quarter turn of the image's stored orientation inside the sidecar undo transaction of
    // "Rotate"; `completion` gets the new EXIF orientation or the error's text, on the main queue.
    virtual void applyRotation(const QString &imageURL, int step,
        std::function<void(std::optional<int> orientation, QString error)> completion) = 0;
    // What stands for an image none of whose levels can be had (an unreadable file): the grid
    // cell's placeholder at about that size, or a null image for none. Main thread.
    virtual QImage placeholder(const QString &imageURL, int pixels);
};

class FullscreenLoader
{
public:
    static inline const QList<int> tiers { 512, 1024, 2048 };
    static constexpr int tierPauseMs = 50;
    // The label of an image whose every tier failed: its placeholder is shown instead.
    static inline const QString unreadableLabel = QStringLiteral("Unreadable image");

    // `show` receives each picture with its label ("512px (RAM)", "2048px (DISK)", or the
    // placeholder with unreadableLabel) on the main thread; `status` receives "Loading...", and
    // unreadableLabel when there is no placeholder to show.
    FullscreenLoader(std::shared_ptr<FullscreenLevelSource> source, std::function<void(const QImage &, const QString &label)> show,
        std::function<void(const QString &status)> status);
    ~FullscreenLoader();

    // Main thread.
    void loadImage(const QString &imageURL);
    std::optional<QString> currentURL() const;

    // The viewer's own log: only lines about failures and navigation time get through.
    static void log(const QString &message);

private:
    struct State;
    static void loadTier(const std::shared_ptr<State> &state, const QString &url, int index);
    static void uploadLevel(const std::shared_ptr<State> &state, std::optional<QImage> image, const QString &url, int index);
    static void showTexture(const std::shared_ptr<State> &state, const QImage &image, const QString &source,
        const QString &url, int index);
    static void showPlaceholder(const std::shared_ptr<State> &state, const QString &url);

    std::shared_ptr<State> m_state;
};

} // namespace fq
