// The history submenu; see RawEditHistoryMenu.h.
#include "grid/RawEditHistoryMenu.h"

#include "cache/MultiResolutionCache.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>

#include <cmath>

namespace fq {

namespace {

// Builds the history submenu from the image's stored versions each time it is about to open. fill
// clears the old rows, adds the current state and one submenu per version, and hands the chosen
// version to the revert or branch callback. Row pictures are loaded on a background queue, scaled
// there and set as icons back on the main queue, so the menu can open before they are ready.
constexpr int rowPictureHeight = 28;

// Pictures are decoded off the GUI thread and set on the row when they arrive.
void setPictureLater(QAction *row, std::function<QImage()> load)
{
    // A refill or the closing of the menu can delete the row while its picture is still loading.
    // The guarded pointer then turns null, and it is tested on the main queue, where rows are
    // deleted.
    QPointer<QAction> target(row);
    DispatchQueue::global(QoS::UserInitiated).async([target, load = std::move(load)] {
        const QImage image = load();
        if (image.isNull())
            return;
        // The width follows the aspect ratio at a height of 28: a 400 by 300 picture gives 37.33,
        // rounded to 37. The lower bound of 1 keeps a very tall, narrow picture from rounding to a
        // width of zero.
        const int width = std::max(1,
            int(std::lround(
                double(image.width()) / std::max(image.height(), 1) * rowPictureHeight)));
        const QImage scaled = image.scaled(
            width, rowPictureHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        DispatchQueue::main().async([target, scaled] {
            if (target)
                target->setIcon(QIcon(QPixmap::fromImage(scaled)));
        });
    });
}

} // namespace

RawEditHistoryMenu::RawEditHistoryMenu(
    const QString &imageURL, Action revert, Action branch, QWidget *parent)
    : QMenu(QStringLiteral("History"), parent)
    , m_imageURL(imageURL)
    , m_revert(std::move(revert))
    , m_branch(std::move(branch))
{
    connect(this, &QMenu::aboutToShow, this, &RawEditHistoryMenu::fill);
}

QString RawEditHistoryMenu::versionTitle(
    const QDateTime &savedAt, const std::optional<QString> &origin)
{
    QString title = QLocale().toString(savedAt.toLocalTime(), QLocale::ShortFormat);
    if (origin)
        title += QStringLiteral(" — ") + *origin;
    return title;
}

void RawEditHistoryMenu::fill()
{
    clear();
    QAction *current = addAction(QStringLiteral("Current"));
    current->setCheckable(true);
    current->setChecked(true);
    current->setEnabled(false);
    const QString image = m_imageURL;
    setPictureLater(current, [image] {
        const LevelImage level = MultiResolutionCache::shared().cachedImage(
            image, MultiResolutionCache::Resolution::Tiny);
        return level ? level.image() : QImage();
    });
    addSeparator();
    const std::vector<RawEditHistory::Version> versions = RawEditHistory::versions(m_imageURL);
    if (versions.empty()) {
        addAction(QStringLiteral("No previous versions"))->setEnabled(false);
    } else {
        for (const RawEditHistory::Version &version : versions) {
            const QString title = versionTitle(version.savedAt, version.origin);
            QMenu *submenu = addMenu(title);
            if (version.thumbnailURL) {
                const QString file = *version.thumbnailURL;
                setPictureLater(
                    submenu->menuAction(), [file] { return QImageReader(file).read(); });
            }
            // The target is copied into both handlers, so they do not depend on the version list,
            // which ends with this call.
            const RawEditHistoryMenuTarget target { m_imageURL, version.url };
            connect(submenu->addAction(QStringLiteral("Revert to This Version…")),
                &QAction::triggered, this, [this, target] {
                    // An empty callback leaves the row visible but without effect.
                    if (m_revert)
                        m_revert(target);
                });
            connect(submenu->addAction(QStringLiteral("Create a New Version from This")),
                &QAction::triggered, this, [this, target] {
                    if (m_branch)
                        m_branch(target);
                });
        }
    }
    RawEditHistory::scheduleThumbnailRerender(m_imageURL);
}

} // namespace fq
