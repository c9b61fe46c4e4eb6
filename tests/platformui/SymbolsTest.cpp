// Symbols and the folder chooser's dialog.
#include "platform/ui/FolderPicker.h"
#include "platform/ui/Symbols.h"

#include <QtCore/QDir>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QFileDialog>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Checks that symbols are drawn in the wanted size and tint, that an unknown name still draws
// something, and that the folder dialog accepts several folders. The drawing tests count pixels
// close to a colour instead of comparing whole images, so soft edges do not matter. A pixel counts
// when its alpha is above 200 and each channel is less than 8 away: for a red of 200, 193 to 207
// pass.
int pixelsNear(const QImage &image, const QColor &colour)
{
    int count = 0;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor c = plain.pixelColor(x, y);
            if (c.alpha() > 200 && std::abs(c.red() - colour.red()) < 8
                && std::abs(c.green() - colour.green()) < 8
                && std::abs(c.blue() - colour.blue()) < 8)
                ++count;
        }
    }
    return count;
}

TEST(SymbolsTest, NamedSymbolsAreDrawnInTheTint)
{
    const QStringList names{QStringLiteral("folder.badge.plus"), QStringLiteral("chevron.right"),
        QStringLiteral("externaldrive.badge.xmark"), QStringLiteral("person.crop.circle.badge.checkmark"),
        QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("plus.circle.fill"),
        QStringLiteral("star"), QStringLiteral("ellipsis.circle"), QStringLiteral("photo")};
    const QColor tint(200, 40, 30);
    for (const QString &name : names) {
        EXPECT_TRUE(Symbols::has(name)) << name.toStdString();
        const QImage image = Symbols::image(name, 32, tint);
        EXPECT_EQ(image.size(), QSize(32, 32));
        EXPECT_GT(pixelsNear(image, tint), 10) << name.toStdString();
    }
    // Size 16 at a ratio of 2.0 gives an image of 32 by 32 pixels.
    const QImage retina = Symbols::image(QStringLiteral("star"), 16, tint, 2.0);
    EXPECT_EQ(retina.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(retina.devicePixelRatio(), 2.0);
}

TEST(SymbolsTest, EveryDrawingIsValidSvg)
{
    const QDir folder(QStringLiteral(":/fq/symbols"));
    const QStringList files = folder.entryList({QStringLiteral("*.svg")});
    // A missing resource folder would give an empty list, and the loop would then pass without
    // checking anything.
    EXPECT_GT(files.size(), 40);
    for (const QString &file : files) {
        QSvgRenderer renderer(folder.filePath(file));
        EXPECT_TRUE(renderer.isValid()) << file.toStdString();
    }
}

TEST(SymbolsTest, WhiteDetailsStayWhite)
{
    // The tint is blue, so white pixels can only come from the drawing's own details, which
    // tinting must leave alone.
    const QImage image = Symbols::image(QStringLiteral("plus.circle.fill"), 64, QColor(0, 90, 255));
    EXPECT_GT(pixelsNear(image, Qt::white), 20);
}

TEST(SymbolsTest, MissingNameDrawsAVisiblePlaceholder)
{
    EXPECT_FALSE(Symbols::has(QStringLiteral("no.such.symbol")));
    // An unknown name must not give an empty image; the placeholder takes the tint like any
    // symbol.
    const QImage image = Symbols::image(QStringLiteral("no.such.symbol"), 32, Qt::red);
    EXPECT_GT(pixelsNear(image, Qt::red), 20);
}

TEST(FolderPickerTest, DialogChoosesSeveralFoldersWithoutTheNativeChooser)
{
    FolderPickerRequest request;
    request.title = QStringLiteral("Add Folder");
    request.directory = QDir::tempPath();
    request.acceptText = QStringLiteral("Add");
    auto dialog = FolderPicker::makeDialog(request, nullptr);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Add"));
    // Directory mode alone lets the user pick one folder. Several can be picked only if the views
    // inside Qt's own dialog use extended selection, and a native chooser would have no such views
    // to set.
    int multiple = 0;
    for (QAbstractItemView *view : dialog->findChildren<QAbstractItemView *>()) {
        if (view->selectionMode() == QAbstractItemView::ExtendedSelection)
            ++multiple;
    }
    EXPECT_GE(multiple, 1);
}

} // namespace
} // namespace fq
