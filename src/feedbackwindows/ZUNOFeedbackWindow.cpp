// The feedback window; see ZUNOFeedbackWindow.h.
#include "feedbackwindows/ZUNOFeedbackWindow.h"

#include "feedback/FeedbackReport.h"
#include "platform/files/FilePath.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "utils/Log.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QScreen>
#include <QtGui/QShortcut>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <functional>

namespace fq {

namespace {

// Runs one reusable window where a user writes a message, adds pictures and submits both as a
// report. Opening it builds the widgets on first use and empties the form each time; pasted
// pictures go through addScreenshots, which caps the list and redraws the tiles from it. Saving
// copies the form, encodes the pictures on a serial queue, then returns to the main thread to hand
// the report to the outbox. The outcome comes back as a status text, an alert or a delayed close.
// The widgets and the picture list stay on the main thread.
QLabel *plainLabel(const QString &text, QWidget *parent, qreal pointSize, bool secondary)
{
    auto *label = new QLabel(text, parent);
    // Status texts carry folders and failure reasons; under Qt's automatic detection one that
    // looks like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The message box: a picture pasted or dropped into it becomes a screenshot, text stays text.
class FeedbackMessageEdit final : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;
    // Receives one decoded picture, never a null one. While it is unset, pictures go to the base
    // class like other data.
    std::function<void(const QImage &)> onImage;

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override
    {
        return source->hasImage() || QPlainTextEdit::canInsertFromMimeData(source);
    }
    void insertFromMimeData(const QMimeData *source) override
    {
        // When the clipboard holds both a picture and text, the picture wins and the text is not
        // inserted. A picture that decodes to null falls through, so the text still gets in.
        if (source->hasImage() && onImage) {
            const QImage image = qvariant_cast<QImage>(source->imageData());
            if (!image.isNull()) {
                onImage(image);
                return;
            }
        }
        QPlainTextEdit::insertFromMimeData(source);
    }
};

} // namespace

ZUNOFeedbackWindow &ZUNOFeedbackWindow::shared()
{
    // Only the pointer is static, so no destructor runs at exit, when QApplication may already be
    // gone and widgets can no longer be destroyed.
    static ZUNOFeedbackWindow *window = new ZUNOFeedbackWindow;
    return *window;
}

ZUNOFeedbackWindow::ZUNOFeedbackWindow()
    : m_build(DispatchQueue::serial(QStringLiteral("fenquill.feedback.window.build"), QoS::UserInitiated))
{
}

ZUNOFeedbackWindow::~ZUNOFeedbackWindow()
{
    // A save still on its way finds no window and drops its outcome.
    delete m_window;
}

// Everything made here is owned by the window, directly or through a parent, so deleting m_window
// frees it all. The connections use the window as their context and end with it. m_window is set
// last: code that tests it, such as addScreenshots, would build a second window if it were called
// from in here.
void ZUNOFeedbackWindow::build()
{
    auto *window = new QWidget(nullptr, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    window->setObjectName(QStringLiteral("FeedbackWindow"));
    window->setWindowTitle(QStringLiteral("Write Feedback"));
    window->setFixedSize(460, 520);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    QLabel *heading = plainLabel(QStringLiteral("Tell us what happened"), window, 13, false);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    m_hint = plainLabel(QString(), window, 11, true);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);
    auto *message = new FeedbackMessageEdit(window);
    message->onImage = [this](const QImage &image) { addScreenshots({ image }); };
    m_message = message;
    m_message->setObjectName(QStringLiteral("FeedbackMessage"));
    m_message->setFixedHeight(160);
    layout->addWidget(m_message);
    layout->addWidget(plainLabel(QStringLiteral("Screenshots (Ctrl+V to paste — up to %1)").arg(maxScreenshots),
        window, 11, true));

    auto *well = new QScrollArea(window);
    well->setObjectName(QStringLiteral("FeedbackImageWell"));
    well->setFixedHeight(120);
    well->setWidgetResizable(true);
    // The row grows sideways only. Tiles of 72 pixels with margins of 8 above and below need 88 of
    // the 120, which leaves room for the horizontal scroll bar.
    well->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *strip = new QWidget(well);
    m_tiles = new QHBoxLayout(strip);
    m_tiles->setContentsMargins(8, 8, 8, 8);
    m_tiles->setSpacing(8);
    m_placeholder = plainLabel(QStringLiteral("Paste screenshots here (Ctrl+V)"), strip, 11, true);
    m_placeholder->setAlignment(Qt::AlignCenter);
    // The placeholder stays item 0 of this layout for good; reloadScreenshots relies on that and
    // removes only what follows it.
    m_tiles->addWidget(m_placeholder, 1);
    well->setWidget(strip);
    m_well = well;
    layout->addWidget(well);

    // The status names a folder: it takes the window's whole width on a line of its own, not
    // what the buttons leave of theirs.
    m_status = plainLabel(QString(), window, 11, true);
    m_status->setObjectName(QStringLiteral("FeedbackStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_reveal = new QPushButton(QStringLiteral("Show in File Manager"), window);
    m_reveal->setObjectName(QStringLiteral("FeedbackReveal"));
    m_reveal->hide();
    QObject::connect(m_reveal, &QPushButton::clicked, window, [this] {
        if (!m_savedPath.isEmpty())
            Workspace::shared().revealInFileManager({ m_savedPath });
    });
    buttons->addWidget(m_reveal);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), window);
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // Closing only hides the window, since it is not set to delete itself. The widgets remain for
    // the next showFeedback and for a save still under way.
    QObject::connect(cancel, &QPushButton::clicked, window, &QWidget::close);
    buttons->addWidget(cancel);
    m_save = new QPushButton(window);
    m_save->setObjectName(QStringLiteral("FeedbackSave"));
    m_save->setDefault(true);
    QObject::connect(m_save, &QPushButton::clicked, window, [this] { save(); });
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    // The message box takes its own pastes (a picture becomes a screenshot there too); anywhere
    // else in the window a picture on the clipboard becomes a screenshot.
    auto *paste = new QShortcut(QKeySequence::Paste, well);
    // The shortcut works wherever the focus is in the window. A focused message box claims the
    // paste keys before shortcuts are tried, so one paste is not handled twice.
    paste->setContext(Qt::WindowShortcut);
    QObject::connect(paste, &QShortcut::activated, window, [this] { pasteFromClipboard(); });
    m_window = window;
}

void ZUNOFeedbackWindow::showFeedback(QObject *)
{
    if (!m_window)
        build();
    // This also happens when the window is already open, so a second call discards what was typed.
    reset();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // The frame is centred in the work area of the primary screen, then moved by its top left
        // corner, which is what move() expects. A 460 by 520 frame in an area of 1920 by 1040 at
        // the origin lands at 730, 260.
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_message->setFocus();
}

void ZUNOFeedbackWindow::reset()
{
    m_message->clear();
    m_images.clear();
    m_savedPath.clear();
    reloadScreenshots();
    m_status->clear();
    m_reveal->hide();
    m_save->setEnabled(true);
    // Where the report goes is read afresh each time: the address may have been set meanwhile.
    m_sends = feedbackDelivery::resolveEndpoint(QStringLiteral("/report")).status == feedbackDelivery::Endpoint::Status::Usable;
    // m_sends keeps the wording of the button, the hint and the later progress and failure texts
    // in step until the next reset.
    m_save->setText(m_sends ? QStringLiteral("Send") : QStringLiteral("Save"));
    m_hint->setText(QStringLiteral("Describe the problem or suggestion. Paste screenshots with Ctrl+V. ")
        + (m_sends ? QStringLiteral("The report is sent to the feedback address set for Fenquill.")
                   : QStringLiteral("The report is saved on this computer; no feedback address is set, so Fenquill "
                                    "sends nothing.")));
}

QString ZUNOFeedbackWindow::statusText() const
{
    // The label does not exist before the first build, so the text is empty until then.
    return m_status ? m_status->text() : QString();
}

QString ZUNOFeedbackWindow::message() const
{
    return m_message ? m_message->toPlainText() : QString();
}

// Builds the window if needed but does not show it. showFeedback clears the form, so text meant to
// be seen has to be set after it.
void ZUNOFeedbackWindow::setMessage(const QString &text)
{
    if (!m_window)
        build();
    m_message->setPlainText(text);
}

// False before the window is built and from the start of a save. A permanent failure or a reset
// makes it true again; after a delivered or queued report it stays false, so the same form is not
// submitted twice.
bool ZUNOFeedbackWindow::canSave() const
{
    return m_save && m_save->isEnabled();
}

void ZUNOFeedbackWindow::pasteFromClipboard()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // Text on the clipboard is ignored here; only the message box takes it.
    if (!data || !data->hasImage())
        return;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull())
        addScreenshots({ image });
}

void ZUNOFeedbackWindow::addScreenshots(const QList<QImage> &images)
{
    if (!m_window)
        build();
    if (images.isEmpty())
        return;
    // Say the limit is 5, 4 pictures are held and 3 arrive: room is 1, the first is added and the
    // status reports that 2 were not.
    const qsizetype room = maxScreenshots - m_images.size();
    if (room < 1) {
        m_status->setText(QStringLiteral("Up to %1 screenshots per report — nothing was added.").arg(maxScreenshots));
        return;
    }
    m_images.append(images.mid(0, room));
    reloadScreenshots();
    if (images.size() > room)
        m_status->setText(QStringLiteral("Up to %1 screenshots per report — %2 were not added.")
                              .arg(maxScreenshots)
                              .arg(images.size() - room));
    else
        m_status->clear();
}

void ZUNOFeedbackWindow::removeScreenshot(qsizetype index)
{
    // The index comes from a click that was queued; by the time it runs, an earlier removal may
    // have shortened the list.
    if (index < 0 || index >= m_images.size())
        return;
    m_images.removeAt(index);
    reloadScreenshots();
}

void ZUNOFeedbackWindow::reloadScreenshots()
{
    // takeAt only detaches an item from the layout, so the tile and its layout item are both
    // deleted by hand. Stopping at 1 spares the placeholder.
    while (m_tiles->count() > 1) {
        QLayoutItem *item = m_tiles->takeAt(1);
        delete item->widget();
        delete item;
    }
    m_placeholder->setVisible(m_images.isEmpty());
    for (qsizetype index = 0; index < m_images.size(); ++index) {
        auto *tile = new QLabel(m_placeholder->parentWidget());
        tile->setObjectName(QStringLiteral("FeedbackScreenshot"));
        tile->setFixedSize(72, 72);
        tile->setAlignment(Qt::AlignCenter);
        // Only the tile is scaled: a picture of 1440 by 720 is shown at 72 by 36, while m_images
        // keeps the full size for the report.
        tile->setPixmap(QPixmap::fromImage(m_images[index].scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        auto *remove = new QToolButton(tile);
        remove->setAutoRaise(true);
        remove->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), Qt::gray, 14));
        remove->setAccessibleName(QStringLiteral("Remove"));
        // 54 plus 18 is 72, so the button sits in the tile's upper right corner.
        remove->setGeometry(54, 0, 18, 18);
        // The captured index stays right because each change to m_images is followed by a reload,
        // which makes new tiles with new indexes.
        QObject::connect(remove, &QToolButton::clicked, tile, [this, index] {
            // After the click has been handled: the tile goes with the reload.
            QMetaObject::invokeMethod(m_window, [this, index] { removeScreenshot(index); }, Qt::QueuedConnection);
        });
        m_tiles->addWidget(tile);
    }
}

// Works on its argument alone and touches no field, which is what lets save call it from the build
// queue.
QList<feedbackReport::Image> ZUNOFeedbackWindow::pngScreenshots(const QList<QImage> &images)
{
    QList<feedbackReport::Image> encoded;
    for (qsizetype index = 0; index < images.size(); ++index) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A picture that cannot be encoded is left out, yet the others keep their numbers: if the
        // second of three fails, the names are screenshot-1.png and screenshot-3.png.
        if (!images[index].save(&buffer, "PNG"))
            continue;
        encoded.append({ QStringLiteral("screenshot-%1.png").arg(index + 1), QStringLiteral("image/png"), png });
    }
    return encoded;
}

QJsonObject ZUNOFeedbackWindow::makeReport(const QString &message) const
{
    // Encodes on the calling thread, so large pictures hold it up, and passes the message
    // untrimmed. save does not go through here.
    return feedbackReport::makeWindowReport(message, pngScreenshots(m_images));
}

void ZUNOFeedbackWindow::save()
{
    const QString text = message().trimmed();
    // A message of spaces alone counts as empty, but a picture without a message is enough.
    if (text.isEmpty() && m_images.isEmpty()) {
        m_status->setText(QStringLiteral("Add a message or a screenshot first."));
        return;
    }
    // Disabled before any work starts, so a second click cannot submit the same report while the
    // first is being encoded.
    m_save->setEnabled(false);
    m_status->setText(m_sends ? QStringLiteral("Sending…") : QStringLiteral("Saving…"));
    // Milliseconds since 1970 are far below 2 to the 53rd, so the double holds them exactly and
    // the log can turn them back into a whole number.
    const double id = double(QDateTime::currentMSecsSinceEpoch());
    // The program's context is read here; the pictures are encoded on the build queue. The
    // window's fields stay on the main thread: the worker has copies (QImage shares the pixels).
    QPointer<QWidget> window(m_window);
    // The outbox is chosen now, with the shared queue as the default, and held weakly: it may be
    // destroyed while the pictures are encoded.
    QPointer<ZUNOFeedbackQueue> outbox(m_outbox ? m_outbox.data() : &ZUNOFeedbackQueue::shared());
    feedbackReport::ReportFrame frame = feedbackReport::reportFrame(QStringLiteral("window"));
    m_build.async([this, window, outbox, text, images = m_images, frame = std::move(frame), id] {
        QJsonObject report = feedbackReport::makeWindowReport(text, pngScreenshots(images), frame);
        const qsizetype count = images.size();
        // Back to the main thread for the outbox and the widgets. From here a missing window only
        // means that the outcome is not shown; the report is still enqueued.
        DispatchQueue::main().async([this, window, outbox, report = std::move(report), count, id] {
            logMessage(QStringLiteral("📨 Feedback submitted (id %1, %2 screenshot(s))")
                           .arg(QString::number(qint64(id)), QString::number(count)));
            if (!outbox) {
                if (window)
                    showOutcome(ZUNOFeedbackDelivery::failedPermanent(QStringLiteral("the outbox is closed")));
                return;
            }
            outbox->enqueue(report,
                [this, window](const ZUNOFeedbackDelivery &outcome) {
                    if (window)
                        showOutcome(outcome);
                },
                id);
        });
    });
}

// Takes the cases in order: permanent failure, delivery, a report kept without a usable address,
// and anything left counts as queued. It needs a living m_window, which the callers in save test
// first. Only the failure branch enables saving again.
void ZUNOFeedbackWindow::showOutcome(const ZUNOFeedbackDelivery &outcome)
{
    using State = ZUNOFeedbackDelivery::State;
    if (outcome.state == State::FailedPermanent) {
        // Nothing is lost: the message and the screenshots stay for another try.
        m_save->setEnabled(true);
        m_status->clear();
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = m_sends ? QStringLiteral("Could not send feedback") : QStringLiteral("Could not save feedback");
        request.informativeText = outcome.reason;
        request.buttons = { QStringLiteral("OK") };
        UiServices::shared().showAlert(request, m_window, [](AlertAnswer) { });
        return;
    }
    if (outcome.state == State::Delivered) {
        m_status->setText(QStringLiteral("Thanks! Your feedback was sent."));
        closeLater(deliveredCloseDelay);
        return;
    }
    // Resolved again instead of trusting m_sends, because the address may have changed since the
    // form was opened. Without a path there is no file to point to, so such an outcome falls
    // through to the queued texts.
    const auto endpoint = feedbackDelivery::resolveEndpoint(QStringLiteral("/report"));
    if (endpoint.status != feedbackDelivery::Endpoint::Status::Usable && !outcome.path.isEmpty()) {
        // Kept with nowhere to go: the window stays, with the way to the file.
        m_savedPath = outcome.path;
        const QString folder = path::deletingLastComponent(outcome.path);
        // An unset address has its own sentence; other unusable ones give the endpoint's reason.
        // There, arg with two values fills both places in one pass, so a folder name containing %2
        // is not replaced by the reason.
        m_status->setText(endpoint.status == feedbackDelivery::Endpoint::Status::NotSet
                ? QStringLiteral("Saved on this computer in %1. No feedback address is set, so Fenquill sends nothing.")
                      .arg(folder)
                : QStringLiteral("Saved on this computer in %1. It is not sent: %2.").arg(folder, endpoint.reason));
        m_reveal->show();
        return;
    }
    // Being offline is recognised by comparing the reason's text, so the outcome must carry
    // exactly what offlineReason() returns; any other wording gets the general sentence.
    m_status->setText(outcome.reason == feedbackDelivery::offlineReason()
            ? QStringLiteral("You’re offline — your feedback is queued and will be sent automatically when you’re back online.")
            : QStringLiteral("Your feedback is queued and will be sent automatically (%1).").arg(outcome.reason));
    closeLater(queuedCloseDelay);
}

void ZUNOFeedbackWindow::closeLater(std::chrono::milliseconds delay)
{
    // The callback runs after this method has returned, so it holds a weak pointer to the window
    // and does nothing if the window has been deleted by then.
    QPointer<QWidget> window(m_window);
    DispatchQueue::main().asyncAfter(delay, [window] {
        if (window)
            window->close();
    });
}

} // namespace fq
