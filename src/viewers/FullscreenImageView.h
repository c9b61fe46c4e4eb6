// The full-screen viewer as the main window shows it: a black stage with the selected image, the
// information row and hints along the top, the camera caption and the Edit button. While shown it
// keeps its window above the others and a keyboard monitor turns keys into navigation through the
// folder (wrapping around), zoom commands, closing and editing.
#pragma once

#include "viewers/FullscreenLoader.h"

#include <QtCore/QPointer>
#include <QtCore/QSizeF>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace fq {

class FullscreenCameraPill;
class FullscreenGLView;

class FullscreenImageView : public QWidget
{
    Q_OBJECT
public:
    // The browser's selection as the host sees it.
    struct Selection {
        std::function<std::optional<QString>()> selectedImage;
        std::function<void(const QString &imageURL)> selectImage;
        // The image's pixel size when its listing or header knows it.
        std::function<std::optional<QSizeF>(const QString &imageURL)> pixelSize;
    };

    FullscreenImageView(QStringList allImages, Selection selection, std::shared_ptr<FullscreenLevelSource> source,
        QWidget *parent = nullptr);
    ~FullscreenImageView() override;

    std::optional<int> currentIndex() const;
    FullscreenGLView *viewer() const { return m_viewer; }
    // Runs when the selection's image changed: a new viewer for the new image, zoom back to 1.
    void selectionDidChange();
    void navigateNext();
    void navigatePrevious();

    // Raises the window and installs the keyboard monitor; the opposite. The main window calls
    // them as it shows and hides the host (show and hide events do too).
    void enterHostWindow();
    void leaveHostWindow();
    // The monitor: true when the key was the viewer's.
    bool handleKeyEvent(QKeyEvent *event);

    QString resolutionText() const;
    QString pixelSizeText() const;
    // The widget that receives the keys the viewer lets through (the grid, which rates and
    // labels the selected image with them), whichever widget has the keyboard focus.
    void setKeyPassThrough(QWidget *target) { m_passThrough = target; }
    // The fixed feedback button, shown beside the Edit button (the view takes it).
    void setFeedbackButton(QWidget *button);
    QWidget *feedbackButton() const { return m_feedbackButton; }
    QPushButton *editButton() const { return m_edit; }

signals:
    // The host asks to be closed (the main window clears its full-screen flag).
    void closeRequested();
    // Edit in this program's raw editor.
    void openInRawEditor(const QString &imageURL);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void editSelected();
    void requestClose();
    void requestRawEditor();
    void postCameraCommand(const QString &command);
    void prefetchNeighbors();
    void updateLabels();
    void layoutOverlays();

    QStringList m_allImages;
    Selection m_selection;
    std::shared_ptr<FullscreenLevelSource> m_source;
    FullscreenGLView *m_viewer = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_resolution = nullptr;
    QLabel *m_pixelSize = nullptr;
    QLabel *m_hints = nullptr;
    QLabel *m_empty = nullptr;
    QPushButton *m_edit = nullptr;
    FullscreenCameraPill *m_pill = nullptr;
    QPointer<QWidget> m_feedbackButton;
    std::optional<QString> m_shownURL;
    QPointer<QWidget> m_hostWindow;
    QPointer<QWidget> m_passThrough;
    std::optional<bool> m_savedStaysOnTop;
    bool m_monitorInstalled = false;
    bool m_swallowNextPress = false;
    bool m_forwarding = false;
};

} // namespace fq
