// The publish window; see PublishWindowController.h.
#include "publishingwindows/PublishWindowController.h"

#include "platform/defaults/Defaults.h"
#include "platform/ui/BusySpinner.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "publishing/CloudPublishService.h"
#include "sync/CloudEnvironment.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace fq {

namespace {

using StateKind = PublishViewModel::State::Kind;

// Shows one publish window at a time and draws its model. PublishWindowController::present reuses,
// replaces or creates the window, which owns both the model and the view. PublishView sends the
// user's edits and button presses to the model, and each changed signal runs refresh, which sets
// the widgets again from the model's state and passes each photo's phase to its PublishItemMark.
// Showing the view starts the account check; closing the window during an upload cancels the
// publication. The current window, the service and the store are kept in function-local statics
// shared by the whole program.
QPointer<PublishWindowController> &currentPublishWindow()
{
    static QPointer<PublishWindowController> window;
    return window;
}

// Returns a reference to the pointer itself, so that setServices can assign through it. Null means
// that CloudPublishService::shared() is used.
PublishService *&publishWindowService()
{
    static PublishService *service = nullptr;
    return service;
}

// Works like publishWindowService: null stands for the shared store, and the pointer owns nothing.
PublishedGalleryStore *&publishWindowStore()
{
    static PublishedGalleryStore *store = nullptr;
    return store;
}

QFrame *publishDivider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QString webSizeText() { return QStringLiteral("Web previews — %1 px JPEG").arg(2048); }

const QColor doneGreen(0x34, 0xc7, 0x59);
const QColor failedOrange(0xff, 0x9f, 0x0a);
const QColor failedRed(0xff, 0x45, 0x3a);

} // namespace

// All four parts are created once and stay in the row; setPhase only shows and hides them. The
// closing setPhase({}) needs them all to exist, and without it every part would show at once.
PublishItemMark::PublishItemMark(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(6);
    // The marks stand at the trailing edge of their column, whatever their width.
    row->addStretch(1);
    m_spinner = new BusySpinner(this, 12);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(70, 6);
    m_symbol = new QLabel(this);
    m_symbol->setFixedSize(13, 13);
    m_text = new QLabel(this);
    // Failure messages are shown here, and plain text keeps any markup in them from being
    // interpreted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QWidget *part : { static_cast<QWidget *>(m_spinner), static_cast<QWidget *>(m_bar), static_cast<QWidget *>(m_symbol),
             static_cast<QWidget *>(m_text) })
        row->addWidget(part, 0, Qt::AlignVCenter);
    setPhase({});
}

void PublishItemMark::setPhase(const PublishPhase &phase)
{
    using Kind = PublishPhase::Kind;
    m_spinner->setVisible(phase.kind == Kind::exporting);
    m_bar->setVisible(phase.kind == Kind::uploading);
    m_symbol->setVisible(phase.kind == Kind::done || phase.kind == Kind::failed);
    m_text->setVisible(phase.kind != Kind::done);
    QColor colour = palette().color(QPalette::PlaceholderText);
    QString text;
    // Undoes the width limits an earlier phase may have left: uploading fixes the width and failed
    // caps it, and either would clip the next text.
    m_text->setMinimumWidth(0);
    m_text->setMaximumWidth(QWIDGETSIZE_MAX);
    switch (phase.kind) {
    case Kind::waiting:
        text = QStringLiteral("—");
        break;
    case Kind::exporting:
        text = QStringLiteral("Preparing…");
        break;
    case Kind::uploading: {
        // std::clamp lets NaN through, and rounding NaN to an integer has no defined result, so
        // NaN counts as no progress. A fraction of 0.456 puts the bar at 456 of 1000, and 1.2 is
        // held at 1000.
        const double clamped = std::isnan(phase.fraction) ? 0 : std::clamp(phase.fraction, 0.0, 1.0);
        m_bar->setValue(static_cast<int>(std::lround(clamped * m_bar->maximum())));
        text = PublishView::percentText(phase.fraction);
        // The label is given the width of "100 %" from the start, so the bar beside it does not
        // shift as the digits grow from "9 %" to "10 %".
        m_text->setFixedWidth(m_text->fontMetrics().horizontalAdvance(PublishView::percentText(1)) + 2);
        break;
    }
    case Kind::done:
        m_symbol->setPixmap(Symbols::icon(QStringLiteral("checkmark.circle.fill"), doneGreen, 13).pixmap(13, 13));
        break;
    case Kind::failed:
        m_symbol->setPixmap(Symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), failedOrange, 13).pixmap(13, 13));
        colour = failedOrange;
        // A long message is cut to the width limit with an ellipsis; refresh puts the whole
        // message in the tooltip.
        text = m_text->fontMetrics().elidedText(phase.message, Qt::ElideRight, maximumMessageWidth);
        m_text->setMaximumWidth(maximumMessageWidth);
        break;
    }
    m_text->setText(text);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_text->setPalette(palette);
}

QString PublishItemMark::text() const
{
    // isVisibleTo asks whether the label would show if the mark did, so the answer is right even
    // before the window is on screen. A done photo has no text and gives an empty string.
    return m_text->isVisibleTo(this) ? m_text->text() : QString();
}

PublishSizeOption PublishView::storedSizeOption()
{
    // Both "fullRes" and "original" select full resolution. A missing or unknown value falls back
    // to the web size.
    const QString stored = Defaults::shared().string(sizeOptionKey);
    return stored == QLatin1String("fullRes") || stored == QLatin1String("original") ? PublishSizeOption::fullRes
                                                                                     : PublishSizeOption::web;
}

QString PublishView::percentText(double fraction)
{
    // NaN becomes 0 and values outside 0 to 1 are held at the ends, so the text stays between "0
    // %" and "100 %". For example, 0.456 becomes 45.6 and is shown as "46 %".
    const double clamped = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    return QString::number(static_cast<int>(std::round(clamped * 100))) + QStringLiteral(" %");
}

// The widgets are built once, in the order form, photo list, status and buttons, and the closing
// refresh fills in what depends on the state. The model is kept by reference and must outlive the
// view's use of it; onClose is how the view asks its window to close.
PublishView::PublishView(PublishViewModel &model, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_onClose(std::move(onClose))
{
    setMinimumSize(460, 380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *form = new QFormLayout;
    form->setContentsMargins(14, 14, 14, 14);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(10);
    m_title = new QLineEdit(m_model.title());
    m_title->setPlaceholderText(QStringLiteral("Album title"));
    // textEdited is sent for the user's typing but not for setText, so a title written by refresh
    // does not come back to the model as an edit.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setTitle(text); });
    form->addRow(QStringLiteral("Album"), m_title);
    const bool web = m_model.destination() == PublishDestination::publicWeb;
    if (web) {
        auto *fixed = new QLabel(webSizeText());
        fixed->setEnabled(false);
        form->addRow(QStringLiteral("Photos"), fixed);
    } else {
        // The size and access boxes exist only for a cloud share, since startPublishing fixes both
        // for the web. Code that uses them elsewhere must allow for null.
        m_size = new QComboBox;
        m_size->addItem(webSizeText(), QStringLiteral("web"));
        // This entry must stay second: runDefault takes index 1 to mean full resolution. Its data
        // string is what gets stored, so it must also be one that storedSizeOption recognises.
        m_size->addItem(QStringLiteral("Full resolution JPEG"), QStringLiteral("fullRes"));
        m_size->setCurrentIndex(storedSizeOption() == PublishSizeOption::fullRes ? 1 : 0);
        connect(m_size, &QComboBox::activated, this,
            [this] { Defaults::shared().setValue(sizeOptionKey, m_size->currentData().toString()); });
        form->addRow(QStringLiteral("Photos"), m_size);
        m_access = new QComboBox;
        m_access->addItem(QStringLiteral("Anyone with the link"));
        m_access->addItem(QStringLiteral("Invited people only"));
        connect(m_access, &QComboBox::activated, this, [this](int index) {
            // The index follows the order in which the two entries were added: 0 is anyone with
            // the link, 1 is invited people only.
            m_model.setLinkAccess(index == 1 ? PublishLinkAccess::invitedOnly : PublishLinkAccess::anyoneWithLink);
        });
        form->addRow(QStringLiteral("Access"), m_access);
    }
    m_explanation = new QLabel;
    m_explanation->setWordWrap(true);
    m_explanation->setTextFormat(Qt::PlainText);
    m_count = new QLabel;
    for (QLabel *caption : { m_explanation, m_count }) {
        QFont font = caption->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        caption->setFont(font);
        form->addRow(QString(), caption);
    }
    column->addLayout(form);
    column->addWidget(publishDivider());

    m_photos = new QTreeWidget;
    m_photos->setColumnCount(2);
    m_photos->setHeaderHidden(true);
    m_photos->setRootIsDecorated(false);
    m_photos->setUniformRowHeights(true);
    m_photos->setMinimumHeight(60);
    m_photos->header()->setStretchLastSection(false);
    m_photos->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_photos->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_photos->setTextElideMode(Qt::ElideMiddle);
    // Rows and marks are added in the order of the model's items; refresh relies on this, using
    // one index for the item, its row and its mark.
    for (const auto &item : m_model.items()) {
        auto *row = new QTreeWidgetItem(m_photos, { QFileInfo(item.url).fileName(), QString() });
        auto *mark = new PublishItemMark;
        // The tree takes ownership of the mark, so m_marks holds plain pointers that are valid
        // only as long as their rows are.
        m_photos->setItemWidget(row, 1, mark);
        m_marks.append(mark);
    }
    column->addWidget(m_photos, 1);
    column->addWidget(publishDivider());

    auto *status = new QVBoxLayout;
    status->setContentsMargins(14, 14, 14, 14);
    status->setSpacing(10);
    m_statusRow = new QWidget;
    auto *statusLine = new QHBoxLayout(m_statusRow);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->setSpacing(6);
    m_statusSpinner = new BusySpinner(m_statusRow, 12);
    m_statusMark = new QLabel;
    m_statusMark->setFixedSize(13, 13);
    m_status = new QLabel;
    m_status->setWordWrap(true);
    m_status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_status->setTextFormat(Qt::PlainText);
    // Aligned to the top, the spinner and the symbol stay beside the first line when a long
    // message wraps.
    statusLine->addWidget(m_statusSpinner, 0, Qt::AlignTop);
    statusLine->addWidget(m_statusMark, 0, Qt::AlignTop);
    statusLine->addWidget(m_status, 1);
    m_link = new WrappedLinkText;
    m_note = new QLabel;
    m_developmentNote = new QLabel;
    for (QLabel *note : { m_note, m_developmentNote }) {
        note->setWordWrap(true);
        note->setTextFormat(Qt::PlainText);
        QFont font = note->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        note->setFont(font);
    }
    m_note->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    m_developmentNote->setStyleSheet(QStringLiteral("color: %1;").arg(failedOrange.name()));
    m_developmentNote->setText(QStringLiteral(
        "Development build: these photos are in the Development database. The link carries "
        "“&env=development” so this page can read them — it is not a link to send to anyone else."));
    status->addWidget(m_statusRow);
    status->addWidget(m_link);
    status->addWidget(m_note);
    status->addWidget(m_developmentNote);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_copy = new QPushButton(QStringLiteral("Copy Link"));
    m_open = new QPushButton(QStringLiteral("Open Link"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_default = new QPushButton(QStringLiteral("Publish"));
    for (QPushButton *button : { m_copy, m_open, m_cancel, m_default })
        buttons->addWidget(button);
    status->addLayout(buttons);
    column->addLayout(status);

    connect(m_copy, &QPushButton::clicked, this, [this] { m_model.copyLink(); });
    connect(m_open, &QPushButton::clicked, this, [this] {
        // There is an entry only once the publication is done; before that the pointer is null and
        // the click does nothing.
        if (const auto *entry = m_model.publishedEntry())
            openPublishedGallery(*entry);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { runCancel(); });
    connect(m_default, &QPushButton::clicked, this, [this] { runDefault(); });
    // A plain window has no default button of its own: Return and Escape act as the sheet's.
    for (const QKeySequence key : { QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) }) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this] {
            if (m_default->isVisible() && m_default->isEnabled() && m_default->isDefault())
                m_default->click();
        });
    }
    // Escape does whatever the Cancel button does at that moment: it stops a running publication,
    // or else closes the window. Once the gallery is published the button is hidden, and Escape
    // does nothing.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (m_cancel->isVisible())
            m_cancel->click();
    });
    connect(&m_model, &PublishViewModel::changed, this, [this] { refresh(); });
    // Must come last, since refresh touches nearly every widget made above.
    refresh();
}

PublishItemMark *PublishView::itemMark(int index) const
{
    // value() gives a null pointer for an index out of range, where operator[] would assert or
    // read past the end.
    return m_marks.value(index);
}

void PublishView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model.checkAccount();
}

// The button's meaning follows the state: publish when ready, try again after a failure, close
// when done. In the other states a press is ignored, so nothing starts before the account check
// has succeeded.
void PublishView::runDefault()
{
    switch (m_model.state().kind) {
    case StateKind::ready:
    case StateKind::failed:
        // m_size is null for a web publication, which then asks for the web size.
        m_model.startPublishing(m_size && m_size->currentIndex() == 1 ? PublishSizeOption::fullRes : PublishSizeOption::web);
        break;
    case StateKind::done:
        m_onClose();
        break;
    default:
        break;
    }
}

// While publishing, the first press only cancels and the window stays open to show the outcome;
// with no publication running, the button closes the window.
void PublishView::runCancel()
{
    if (m_model.state().kind == StateKind::publishing)
        m_model.cancel();
    else
        m_onClose();
}

// Sets everything that can vary on each change, instead of tracking what changed. A new state
// therefore needs its own case below, and anything a case leaves alone keeps its value from the
// state before.
void PublishView::refresh()
{
    const auto &state = m_model.state();
    const bool locked = state.kind == StateKind::publishing || state.kind == StateKind::done;
    const bool web = m_model.destination() == PublishDestination::publicWeb;
    // Setting the same text again would move the cursor to the end while the user is typing in the
    // middle of the title.
    if (m_title->text() != m_model.title())
        m_title->setText(m_model.title());
    for (QWidget *field : { static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_size), static_cast<QWidget *>(m_access) }) {
        if (field)
            field->setEnabled(!locked);
    }
    if (web)
        m_explanation->setText(QStringLiteral(
            "Anyone with the link opens the gallery in a web browser — no app, no account. The photos are stored in the cloud "
            "library and the page reads them from there. Anyone who finds the link can see them: unpublish from Share ▸ "
            "Published Galleries…")
            + (isThisComputerOnlyLink(QUrl(galleryWebBase())) ? QStringLiteral("\n\n") + thisComputerOnlyLinkNote : QString()));
    else if (m_model.linkAccess() == PublishLinkAccess::invitedOnly)
        m_explanation->setText(QStringLiteral(
            "Only people you invite can open it. Invite them from Share ▸ Published Galleries… once it's published."));
    else
        m_explanation->setText(QStringLiteral("Anyone you send the link to can view the photos in Fenquill."));
    const QString photos = QStringLiteral("%1 photos").arg(m_model.urls().size());
    // The second argument already contains the word "photos": with 3 of 12 done, the line reads "3
    // of 12 photos uploaded".
    m_count->setText(locked ? QStringLiteral("%1 of %2 uploaded").arg(m_model.uploadedCount()).arg(photos) : photos);

    const auto &items = m_model.items();
    for (int i = 0; i < items.size() && i < m_marks.size(); ++i) {
        QTreeWidgetItem *row = m_photos->topLevelItem(i);
        const PublishPhase &phase = items[i].phase;
        m_marks[i]->setPhase(phase);
        row->setForeground(0, phase.kind == PublishPhase::Kind::failed ? palette().color(QPalette::PlaceholderText)
                                                                       : palette().color(QPalette::Text));
        QString tip = items[i].url;
        if (phase.kind == PublishPhase::Kind::failed)
            tip += QLatin1Char('\n') + phase.message;
        row->setToolTip(0, plainToolTip(tip));
        m_marks[i]->setToolTip(plainToolTip(tip));
    }
    // The marks' column is as wide as the widest mark: a failure's message takes more room.
    m_photos->resizeColumnToContents(1);

    m_link->setVisible(state.kind == StateKind::done);
    m_copy->setVisible(state.kind == StateKind::done);
    m_open->setVisible(state.kind == StateKind::done);
    m_cancel->setVisible(true);
    // The publishing case below sets neither text nor enabled state for this button because it is
    // hidden; whichever state follows sets them again.
    m_default->setVisible(state.kind != StateKind::publishing);
    QString statusText;
    QColor colour = palette().color(QPalette::PlaceholderText);
    QString symbol;
    bool busy = false;
    QString note;
    bool development = false;
    switch (state.kind) {
    case StateKind::checking:
        statusText = QStringLiteral("Checking your cloud library account…");
        busy = true;
        m_cancel->setText(QStringLiteral("Cancel"));
        m_default->setText(QStringLiteral("Publish"));
        m_default->setEnabled(false);
        break;
    case StateKind::ready:
        m_cancel->setText(QStringLiteral("Cancel"));
        m_default->setText(QStringLiteral("Publish"));
        m_default->setEnabled(!m_model.urls().isEmpty());
        break;
    case StateKind::blocked:
        statusText = state.message;
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        colour = failedOrange;
        m_cancel->setText(QStringLiteral("Cancel"));
        m_default->setText(QStringLiteral("Publish"));
        m_default->setEnabled(false);
        break;
    case StateKind::publishing:
        statusText = QStringLiteral("Publishing… keep this window open.");
        busy = true;
        m_cancel->setText(QStringLiteral("Cancel"));
        break;
    case StateKind::failed:
        statusText = state.message;
        symbol = QStringLiteral("xmark.octagon.fill");
        colour = failedRed;
        m_cancel->setText(QStringLiteral("Close"));
        m_default->setText(QStringLiteral("Retry"));
        m_default->setEnabled(true);
        break;
    case StateKind::done: {
        // The entry is read without a test, so a done state must always carry one;
        // finishPublishing sets the two together.
        const PublishedGalleryEntry &entry = *state.entry;
        // Only the headline is green; what the link opens is a note, and the development warning
        // is orange.
        statusText = m_model.linkWasCopied() ? QStringLiteral("Published — link copied to the clipboard") : QStringLiteral("Published");
        symbol = QStringLiteral("checkmark.circle.fill");
        colour = doneGreen;
        note = entry.kind == PublishedGalleryKind::publicWeb ? QStringLiteral("It's a web page: it opens in any browser, with no app.")
            : entry.linkAccess == PublishLinkAccess::invitedOnly
            ? QStringLiteral("Invited people only — invite them from Published Galleries.")
            : QStringLiteral("It's a cloud library link: it opens in Fenquill.");
        if (entry.kind == PublishedGalleryKind::publicWeb && isThisComputerOnlyLink(entry.link))
            note += QLatin1Char('\n') + thisComputerOnlyLinkNote;
        // The warning is for web galleries alone, and only when the current cloud environment is
        // not production.
        development = entry.kind == PublishedGalleryKind::publicWeb && !CloudEnvironment::current().production;
        m_link->setLink(entry.link.toString());
        m_open->setEnabled(canOpenPublishedGallery(entry));
        m_cancel->setVisible(false);
        m_default->setText(QStringLiteral("Done"));
        m_default->setEnabled(true);
        break;
    }
    }
    // The ready state leaves the text empty, and hiding the whole row then keeps it from taking up
    // space above the buttons.
    m_statusRow->setVisible(!statusText.isEmpty());
    m_statusSpinner->setVisible(busy);
    m_statusMark->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty())
        m_statusMark->setPixmap(Symbols::icon(symbol, colour, 13).pixmap(13, 13));
    m_status->setText(statusText);
    QFont font = m_status->font();
    // The weight is set before the height is measured below, because medium letters are wider and
    // may wrap onto one more line.
    font.setWeight(state.kind == StateKind::done ? QFont::Medium : QFont::Normal);
    m_status->setFont(font);
    // A wrapped label asks for no height of its own in this layout: give it its lines.
    m_status->setMinimumHeight(statusText.isEmpty() ? 0 : m_status->heightForWidth(std::max(m_status->width(), 380)));
    m_status->setStyleSheet(symbol.isEmpty() ? QStringLiteral("color: palette(placeholder-text);")
                                             : QStringLiteral("color: %1;").arg(colour.name()));
    m_note->setVisible(!note.isEmpty());
    m_note->setText(note);
    // The label may not have its final width yet, so at least 400 is assumed: a label still 100
    // wide would otherwise be measured as a tall, narrow column. An empty note gets 0, which
    // releases the height kept for an earlier one.
    m_note->setMinimumHeight(note.isEmpty() ? 0 : m_note->heightForWidth(std::max(m_note->width(), 400)));
    m_developmentNote->setVisible(development);
    m_developmentNote->setMinimumHeight(development ? m_developmentNote->heightForWidth(std::max(m_developmentNote->width(), 400)) : 0);
    // After a failure that is not a network error, Retry can still be clicked but is not the
    // default, so a stray Return does not start the same attempt again.
    m_default->setDefault(state.kind != StateKind::failed || state.retryable);
    // A push button with autoDefault also answers Return while it has the focus, so this must
    // follow the default setting for Return to stay off.
    m_default->setAutoDefault(m_default->isDefault());
}

// The window deletes itself when closed, and the model and view go with it as its children.
// Callers should therefore not keep the pointer, and must create it with new.
PublishWindowController::PublishWindowController(const QStringList &urls, PublishDestination destination)
    : QWidget(nullptr, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(destination == PublishDestination::publicWeb ? QStringLiteral("Publish Photos Online")
                                                                : QStringLiteral("Share Gallery via the Cloud Library"));
    // The service and store are looked up once, when the window is made; a later setServices
    // affects only windows made after it. The model keeps references, so both must outlive it.
    PublishService &service = publishWindowService() ? *publishWindowService() : CloudPublishService::shared();
    PublishedGalleryStore &store = publishWindowStore() ? *publishWindowStore() : PublishedGalleryStore::shared();
    m_model = new PublishViewModel(urls, std::nullopt, destination, service, store, this);
    m_view = new PublishView(*m_model, [this] { close(); }, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    resize(520, 460);
    windowframe::autosaveCentred(*this, QStringLiteral("PublishWindow"));
}

// The pointers are stored without taking ownership, so the caller must keep the objects alive
// while windows use them. Passing null goes back to the shared ones.
void PublishWindowController::setServices(PublishService *service, PublishedGalleryStore *store)
{
    publishWindowService() = service;
    publishWindowStore() = store;
}

PublishWindowController *PublishWindowController::current() { return currentPublishWindow().data(); }

void PublishWindowController::present(const QStringList &urls, PublishDestination destination)
{
    if (urls.isEmpty())
        return;
    PublishWindowController *open = current();
    if (open) {
        if (open->m_model->state().kind == StateKind::publishing) {
            // A publication under way is never replaced: the beep tells the user that the new
            // request was not taken up, and the running window is brought to the front.
            UiServices::shared().beep();
        } else if (open->m_model->destination() != destination) {
            open->close();
            // close() leads to the window's deletion, so the local pointer is dropped and a new
            // window is made below for the other destination.
            open = nullptr;
        }
    }
    if (!open) {
        open = new PublishWindowController(urls, destination);
        currentPublishWindow() = open;
    }
    open->show();
    open->raise();
    open->activateWindow();
}

void PublishWindowController::closeEvent(QCloseEvent *event)
{
    if (m_model->state().kind == StateKind::publishing) {
        BufferedLogger::shared().log(QStringLiteral("📡 PUBLISH: finestra chiusa durante l'upload → annullo"));
        // The model is destroyed along with the window, so it will not see the outcome. If the
        // gallery still goes online, the callback made in startPublishing records it in the store.
        m_model->cancel();
    }
    // The QPointer would clear itself only when the window is deleted, which happens after this
    // event. Clearing it now keeps present from reusing a window that is closing, and the
    // comparison keeps an older window from clearing a newer one's entry.
    if (currentPublishWindow() == this)
        currentPublishWindow() = nullptr;
    QWidget::closeEvent(event);
}

} // namespace fq
