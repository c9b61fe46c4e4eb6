// The picture a folder's share carries: the folder's own preview mosaic, the program's icon only
// for a folder that has none.
#include "app/ShareWiring.h"

#include "platform/files/FilePath.h"
#include "thumbnails/FavoriteThumbnailStore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

namespace {

using namespace fq;

QImage decoded(const std::optional<QByteArray> &png)
{
    return png ? QImage::fromData(*png, "PNG") : QImage();
}

TEST(ShareWiring, AFolderSharesItsMosaicStretchedToASquareElseTheProgramsIcon)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Trip"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString mosaic = FavoriteThumbnailStore::shared().diskURL(path::standardized(folder)) + QStringLiteral(".png");
    QDir().mkpath(QFileInfo(mosaic).absolutePath());
    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(mosaic, "PNG"));

    const QImage shared = decoded(folderShareThumbnail(folder));
    ASSERT_FALSE(shared.isNull());
    EXPECT_EQ(shared.size(), QSize(256, 256));
    EXPECT_EQ(QColor(shared.pixel(10, 245)), QColor(Qt::red)) << "the whole square, aspect not kept";

    ASSERT_TRUE(QFile::remove(mosaic));
    const QImage icon = decoded(folderShareThumbnail(folder));
    // The test program may have no icon: then the share goes without a picture.
    if (!icon.isNull()) {
        EXPECT_EQ(icon.size(), QSize(256, 256));
        EXPECT_NE(QColor(icon.pixel(128, 128)), QColor(Qt::red));
    }

    // A damaged mosaic is no picture: the icon stands in for it.
    QFile damaged(mosaic);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("\x89PNG\r\n\x1a\nnot really");
    damaged.close();
    EXPECT_EQ(decoded(folderShareThumbnail(folder)).isNull(), icon.isNull());
}

} // namespace
