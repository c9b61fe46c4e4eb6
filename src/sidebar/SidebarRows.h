// The sidebar's row widgets: the collapsible section header, the one-line group row of a person
// or a device, and the two-line folder row with a square thumbnail and an accessory. They hold no
// state beyond what they are given.
#pragma once

#include <QtCore/QUuid>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace fq {

class FolderThumbMirror;

// The fill of a selected row (sRGB 198/255, 0.4, 0.2).
QColor sidebarSelectionColour();

// Main thread. A click anywhere on the padded row flips the expansion.
class SidebarSectionHeader : public QWidget
{
    Q_OBJECT
public:
    SidebarSectionHeader(const QString &symbol, const QString &title, QWidget *parent = nullptr);

    void setCount(qint64 count);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    QString chevronSymbol() const;
    QString countText() const;

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void refresh();

    QLabel *m_chevron = nullptr;
    QLabel *m_count = nullptr;
    bool m_expanded = true;
};

// Main thread.
class SidebarGroupRow : public QWidget
{
    Q_OBJECT
public:
    SidebarGroupRow(const QString &symbol, const QString &name, qint64 count,
        QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

Q_SIGNALS:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    QString m_symbol;
    QString m_name;
    QLabel *m_icon = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_count = nullptr;
    bool m_selected = false;
};

// A rounded square thumbnail: an image filling it, else a symbol at 40 % of its side.
class SidebarThumbnail : public QWidget
{
    Q_OBJECT
public:
    explicit SidebarThumbnail(int side, QWidget *parent = nullptr);

    void setImage(const QImage &image);
    void setFallback(const QString &symbol, const QColor &colour);
    bool hasImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    QImage m_image;
    QString m_symbol;
    QColor m_colour;
};

// A shared or device folder's mosaic from the mirror, else the fallback symbol; drawn again as
// soon as the mirror stores a mosaic, so one that arrives later shows without a rebuild.
class FolderMirrorThumbnailView : public SidebarThumbnail
{
    Q_OBJECT
public:
    FolderMirrorThumbnailView(FolderThumbMirror &mirror, const QUuid &folderID, int side, QWidget *parent = nullptr);

private:
    void reload();

    FolderThumbMirror &m_mirror;
    QUuid m_folderID;
};

struct SidebarFolderRowContent
{
    QString title;           // plain text
    QString titleExtension;  // a weaker-coloured run after the title (a photo's extension)
    std::optional<QString> subtitle;
    QString subtitleHelp;
    bool isSelected = false;
    bool isDimmed = false;
    QString tooltip;
};

// Main thread. The thumbnail and accessory are widgets the caller gives.
class SidebarFolderRow : public QWidget
{
    Q_OBJECT
public:
    SidebarFolderRow(QWidget *thumbnail, QWidget *accessory, QWidget *parent = nullptr);

    void setContent(const SidebarFolderRowContent &content);
    const SidebarFolderRowContent &content() const { return m_content; }
    QString titleText() const;
    QString subtitleText() const;

Q_SIGNALS:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    SidebarFolderRowContent m_content;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_body = nullptr;
};

} // namespace fq
