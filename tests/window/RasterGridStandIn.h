// A raster stand-in for the grid: a plain widget that records what the window hands it.
#pragma once

#include "window/BrowserGrid.h"

#include <QtWidgets/QWidget>

namespace fq::test {

// Implements the grid interface without drawing any items: setters store the last value they were
// given in public fields, where a test can read them back. Control can also run the other way,
// since the stored callbacks can be invoked by a test as if the grid had raised them.
class RasterGridStandIn final : public BrowserGrid
{
public:
    // The widget is tied to the parent through Qt ownership, and this class never deletes it.
    explicit RasterGridStandIn(QWidget *parent)
        : m_widget(new QWidget(parent))
    {
        m_widget->setObjectName(QStringLiteral("GridStandIn"));
        // Lets the plain widget accept the focus that focusGrid() requests.
        m_widget->setFocusPolicy(Qt::StrongFocus);
    }
    QWidget *widget() override { return m_widget; }
    void setCallbacks(Callbacks callbacks) override { this->callbacks = std::move(callbacks); }
    void setItems(const QList<GridEntry> &items, quint64) override { this->items = items; }
    void setScrollOffset(double offset) override { scrollOffset = offset; }
    void setDisableAutoScroll(bool disable) override { autoScrollDisabled = disable; }
    void setFolderToSelect(const std::optional<QString> &folder) override { folderToSelect = folder; }
    void setThumbnailSize(double size) override { thumbnailSize = size; }
    void focusGrid() override { m_widget->setFocus(Qt::OtherFocusReason); }
    // Counted, because a request carries no value to store.
    void revealSelection() override { ++reveals; }
    void setDropTargetFolder(const std::optional<QString> &folder) override { dropTargetFolder = folder; }

    Callbacks callbacks;
    QList<GridEntry> items;
    double scrollOffset = 0;
    bool autoScrollDisabled = false;
    std::optional<QString> folderToSelect;
    double thumbnailSize = 0;
    int reveals = 0;
    std::optional<QString> dropTargetFolder;

private:
    QWidget *m_widget;
};

} // namespace fq::test
