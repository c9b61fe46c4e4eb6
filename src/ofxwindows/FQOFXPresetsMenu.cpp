/*
 * Turns the model's list of preset items into a QMenu and routes each choice back to the model.
 * build makes one action per item and measures the thumbnails as it goes; if there are any, it
 * gives the menu a style of its own that draws those rows with every title in one column. popUnder
 * shows the result below a button and leaves the menu to delete itself. The actions keep copies of
 * the item data but only a reference to the controller.
 */
#include "ofxwindows/FQOFXPresetsMenu.h"

#include "ofx/OFXParamsPanelController.h"
#include "ofx/PresetImages.h"

#include "platform/ui/UiServices.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>

namespace fq::FQOFXPresetsMenu {

namespace {

// Row layout from left to right: check mark, picture, gap, title, right margin. sizeFromContents
// and drawControl both use these values and must agree, or titles are cut off.
constexpr int kCheckColumn = 20;
constexpr int kGap = 8;
constexpr int kRightMargin = 16;
constexpr int kVerticalMargin = 3;

// Rows with a thumbnail: the check mark, the picture at its own width and 72 points high, then
// the title. The application's style draws every other row and the highlight.
class ThumbnailMenuStyle : public QProxyStyle
{
public:
    // QProxyStyle takes ownership of the style it is given, so a fresh instance of the
    // application's style is created instead of handing over the shared one.
    explicit ThumbnailMenuStyle(int pictureWidth)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
        , m_pictureWidth(pictureWidth)
    {
    }

    QSize sizeFromContents(
        ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (type != CT_MenuItem || !item || item->icon.isNull())
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        // With pictures 108 wide and a size of 100 the row is 20 + 108 + 8 + 100 + 16 = 252 wide
        // and 72 + 2 * 3 = 78 high.
        return { kCheckColumn + m_pictureWidth + kGap + size.width() + kRightMargin,
            kThumbnailHeight + 2 * kVerticalMargin };
    }

    void drawControl(
        ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element != CE_MenuItem || !item || item->icon.isNull()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // A copy without text, icon and check mark lets the base style paint just the background
        // and the highlight; otherwise it would draw its own version of them under ours.
        QStyleOptionMenuItem background(*item);
        background.text.clear();
        background.icon = QIcon();
        background.checkType = QStyleOptionMenuItem::NotCheckable;
        background.checked = false;
        QProxyStyle::drawControl(element, &background, painter, widget);

        // A disabled row keeps the normal text colour even under the pointer.
        const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
        const QPalette::ColorRole ink = selected ? QPalette::HighlightedText : QPalette::Text;
        const QRect row = item->rect;
        painter->save();
        painter->setFont(item->font);
        if (item->checked) {
            painter->setPen(item->palette.color(ink));
            painter->drawText(QRect(row.x(), row.y(), kCheckColumn, row.height()), Qt::AlignCenter, QStringLiteral("✓"));
        }
        const QPixmap picture = item->icon.pixmap(QSize(m_pictureWidth, kThumbnailHeight), painter->device()->devicePixelRatioF());
        const QSizeF shown = picture.deviceIndependentSize();
        // Shorter pictures are centred in the row: 60 high in a row of 78 starts 9 below its top.
        // Narrower ones stay at the left edge of the picture column.
        painter->drawPixmap(QPointF(row.x() + kCheckColumn, row.y() + (row.height() - shown.height()) / 2), picture);
        const QRect text(row.x() + kCheckColumn + m_pictureWidth + kGap, row.y(),
            row.width() - kCheckColumn - m_pictureWidth - kGap - kRightMargin, row.height());
        // TextShowMnemonic also turns the doubled "&&" from menuText back into one "&".
        proxy()->drawItemText(painter, text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine,
            item->palette, item->state & State_Enabled, item->text, ink);
        painter->restore();
    }

private:
    int m_pictureWidth;
};

// Menu texts treat "&" as a mnemonic marker; a preset name shows as it was written.
QString menuText(const QString &title)
{
    // "B&W" becomes "B&&W", which the menu shows as "B&W".
    return QString(title).replace(u'&', QStringLiteral("&&"));
}

std::optional<QPixmap> thumbnail(const QString &path, double scale)
{
    // The picture is requested in device pixels and then marked with the scale: at scale 2 a
    // height of 144 pixels is asked for, which counts as 72 points when drawn.
    const std::optional<QImage> image = loadMenuThumbnail(path, kThumbnailHeight * scale);
    if (!image)
        return std::nullopt;
    QPixmap pixmap = QPixmap::fromImage(*image);
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

} // namespace

QMenu *build(OFXParamsPanelController &controller, QWidget *parent)
{
    using Kind = OFXPresetMenuItem::Kind;
    auto *menu = new QMenu(parent);
    // The scale comes from the parent's screen, or from the application when there is no parent.
    const double scale = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    int pictureWidth = 0;
    for (const OFXPresetMenuItem &item : controller.buildPresetsMenu()) {
        switch (item.kind) {
        case Kind::Preset: {
            QAction *action = menu->addAction(menuText(item.title));
            action->setCheckable(true);
            action->setChecked(item.checked);
            if (item.thumbnail) {
                if (const std::optional<QPixmap> picture = thumbnail(*item.thumbnail, scale)) {
                    action->setIcon(QIcon(*picture));
                    // The widest picture sets the column for the whole menu. Rounding up keeps a
                    // fractional width from being clipped.
                    pictureWidth = std::max(pictureWidth, int(std::ceil(picture->deviceIndependentSize().width())));
                }
            }
            // url and title are copied because the item belongs to the list being looped over,
            // which is gone by the time the action fires.
            QObject::connect(action, &QAction::triggered, menu, [&controller, url = item.url, title = item.title] {
                if (!controller.applyPickedPreset(url, title))
                    UiServices::shared().beep();
            });
            break;
        }
        case Kind::NoPresets:
            menu->addAction(item.title)->setEnabled(false);
            break;
        case Kind::Separator:
            menu->addSeparator();
            break;
        case Kind::SavePreset:
            QObject::connect(menu->addAction(item.title), &QAction::triggered, menu,
                [&controller] { controller.startPresetSave(); });
            break;
        case Kind::Manage: {
            QMenu *manage = menu->addMenu(item.title);
            for (const OFXPresetMenuItem &remove : item.submenu) {
                QObject::connect(manage->addAction(menuText(remove.title)), &QAction::triggered, menu,
                    [&controller, url = remove.url] { controller.deletePickedPreset(url); });
            }
            break;
        }
        // Delete items are taken from the Manage item's submenu above; one at the top level adds
        // nothing.
        case Kind::DeletePreset:
            break;
        }
    }
    if (pictureWidth > 0) {
        // QWidget::setStyle does not take ownership, so the menu is made the style's parent and
        // the two are destroyed together. Without pictures the menu keeps the usual style.
        auto *style = new ThumbnailMenuStyle(pictureWidth);
        style->setParent(menu);
        menu->setStyle(style);
    }
    return menu;
}

QMenu *popUnder(OFXParamsPanelController &controller, QWidget *button)
{
    QMenu *menu = build(controller, button);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once while the menu stays open, so the returned pointer is good only until
    // the menu closes and deletes itself.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    return menu;
}

} // namespace fq::FQOFXPresetsMenu
