// The base of the inspector's tabs that follow the selected image.
#pragma once

#include <QtWidgets/QWidget>

#include <optional>

namespace fq {

// Main thread. The panel hands every selection change to the shown tab.
class InspectorTab : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The selected image (none: nothing selected); a tab that shows the image reloads.
    virtual void setImage(const std::optional<QString> &imageURL) { Q_UNUSED(imageURL); }
};

} // namespace fq
