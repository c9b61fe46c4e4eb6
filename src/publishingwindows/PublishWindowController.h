// The publish window: a form (title, picture size, link access, who can open the gallery, how
// many photos), each photo's progress, and the status with the buttons, all following one
// PublishViewModel. At most one is open; closing it during an upload cancels the upload.
#pragma once

#include "publishingwindows/PublishViewModel.h"
#include "publishingwindows/WrappedLinkText.h"

#include <QtWidgets/QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace fq {

class BusySpinner;

// Where one photo of the publish list stands: a dash while it waits, a spinner and "Preparing…"
// while it is exported, a bar and the percentage while it uploads, a green check once online, a
// warning and the message, cut at the end within 200 pixels, when it failed.
class PublishItemMark : public QWidget
{
    Q_OBJECT
public:
    static constexpr int maximumMessageWidth = 200;

    explicit PublishItemMark(QWidget *parent = nullptr);

    void setPhase(const PublishPhase &phase);
    // The text shown beside the mark, as cut to its width.
    QString text() const;
    // The upload bar (shown while uploading) and the spinner (shown while exporting).
    QProgressBar *bar() const { return m_bar; }
    BusySpinner *spinner() const { return m_spinner; }
    QLabel *textLabel() const { return m_text; }

private:
    BusySpinner *m_spinner = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_symbol = nullptr;
    QLabel *m_text = nullptr;
};

class PublishView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString sizeOptionKey = QStringLiteral("PublishSizeOption");

    PublishView(PublishViewModel &model, std::function<void()> onClose, QWidget *parent = nullptr);

    // The stored size as the sheet offers it: full resolution for "fullRes" and "original", else web.
    static PublishSizeOption storedSizeOption();
    // "37 %" for an upload fraction, clamped to 0…1 and rounded half away from zero.
    static QString percentText(double fraction);

    QTreeWidget *photoList() const { return m_photos; }
    // The mark of the photo at a position of the list.
    PublishItemMark *itemMark(int index) const;
    QPushButton *defaultButton() const { return m_default; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *statusLabel() const { return m_status; }
    // The status line's mark: a spinner while checking or publishing, else a symbol.
    BusySpinner *statusSpinner() const { return m_statusSpinner; }
    QLabel *statusMark() const { return m_statusMark; }
    // Below the link once published: what the link opens, and the development build's warning.
    QLabel *noteLabel() const { return m_note; }
    QLabel *developmentNoteLabel() const { return m_developmentNote; }
    QLabel *countLabel() const { return m_count; }
    WrappedLinkText *linkText() const { return m_link; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void runDefault();
    void runCancel();

    PublishViewModel &m_model;
    std::function<void()> m_onClose;
    QLineEdit *m_title = nullptr;
    QComboBox *m_size = nullptr;
    QComboBox *m_access = nullptr;
    QLabel *m_explanation = nullptr;
    QLabel *m_count = nullptr;
    QTreeWidget *m_photos = nullptr;
    QList<PublishItemMark *> m_marks;
    QWidget *m_statusRow = nullptr;
    BusySpinner *m_statusSpinner = nullptr;
    QLabel *m_statusMark = nullptr;
    QLabel *m_status = nullptr;
    WrappedLinkText *m_link = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_developmentNote = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_default = nullptr;
};

class PublishWindowController : public QWidget
{
    Q_OBJECT
public:
    // Shows the publish window for the photos, or brings the open one forward (a running upload
    // keeps its window; a request for the other destination replaces an idle one).
    static void present(const QStringList &urls, PublishDestination destination);
    static PublishWindowController *current();
    // Where new windows take their service and list; the program's own unless set.
    static void setServices(PublishService *service, PublishedGalleryStore *store);

    PublishViewModel &viewModel() { return *m_model; }
    PublishView &view() { return *m_view; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    PublishWindowController(const QStringList &urls, PublishDestination destination);

    PublishViewModel *m_model = nullptr;
    PublishView *m_view = nullptr;
};

} // namespace fq
