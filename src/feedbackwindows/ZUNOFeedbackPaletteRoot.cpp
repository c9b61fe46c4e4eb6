// The feedback palette's content; see ZUNOFeedbackPaletteRoot.h.
#include "feedbackwindows/ZUNOFeedbackPaletteRoot.h"

#include "feedback/ZUNOFeedbackChatVM.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "feedbackwindows/ZUNOFeedbackTextView.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/Symbols.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Builds the palette's widgets once and then keeps them in step with the chat model. User input
// goes one way: composer, buttons, chips and drops call the model. The model's signals come back
// and start the matching rebuild or refresh method, which reads the model's state afresh. History
// rows and attachment chips are thrown away and made anew, while the other widgets are updated in
// place. Whether a usable feedback address is set decides between the wording for sending and for
// saving, and sends() is asked again at each refresh.
const QColor paletteAccent(10, 132, 255);

// Works on a copy, so the shared accent colour keeps its own alpha.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// A frame painted as a rounded rectangle of one fill.
class PaletteRoundedBox final : public QFrame
{
public:
    PaletteRoundedBox(QColor fill, qreal radius, QWidget *parent)
        : QFrame(parent)
        , m_fill(fill)
        , m_radius(radius)
    { }

protected:
    // Replaces QFrame's painting altogether, so a frame style set on the box would not show.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, m_fill);
    }

private:
    QColor m_fill;
    qreal m_radius;
};

// The default colour is invalid and leaves the label's palette alone; a valid one replaces only
// the text colour.
QLabel *paletteText(const QString &text, qreal pointSize, QWidget *parent, QColor colour = {})
{
    auto *label = new QLabel(text, parent);
    // Messages, names and notices are shown as written, never as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    return label;
}

// The tool tip serves as the accessible name too, since the button shows nothing but an icon.
QToolButton *paletteSymbolButton(const QString &symbol, const QString &toolTip, int side, QColor tint, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, tint, side));
    button->setIconSize(QSize(side, side));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Judges by the kinds of data on offer, which is enough while a drag enters; whether the content
// is taken is the model's decision at the drop.
bool isPaletteDropKind(const QMimeData &data)
{
    return data.hasFormat(QStringLiteral("image/svg+xml")) || data.hasUrls() || data.hasImage();
}

} // namespace

// Makes the widgets, connects the signals and then loads the present state, in that order, because
// the refresh methods use widgets from all over the column. The model and the settings are held by
// reference and must outlive this widget.
ZUNOFeedbackPaletteRoot::ZUNOFeedbackPaletteRoot(ZUNOFeedbackChatVM &vm, ZUNOFeedbackPaletteSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_vm(vm)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("FeedbackPaletteRoot"));
    setAcceptDrops(true);
    setMinimumSize(280, 360);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    // The card's body text is still empty at this point; refreshDestination fills it at the end of
    // the constructor.
    m_intro = makeIntroCard();
    m_intro->setVisible(!settings.introHidden());
    column->addWidget(m_intro);
    connect(&settings, &ZUNOFeedbackPaletteSettings::introHiddenChanged, m_intro,
        [this](bool hidden) { m_intro->setVisible(!hidden); });

    m_history = new QScrollArea(this);
    m_history->setObjectName(QStringLiteral("FeedbackHistory"));
    m_history->setFrameShape(QFrame::NoFrame);
    m_history->setWidgetResizable(true);
    m_history->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went would change the width the bubbles wrap at, and again.
    m_history->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_historyColumn = new QWidget(m_history);
    m_historyRows = new QVBoxLayout(m_historyColumn);
    m_historyRows->setContentsMargins(2, 2, 2, 2);
    m_historyRows->setSpacing(4);
    // Stays at index 0 for good and pushes a short history down towards the composer.
    // rebuildHistory relies on it and removes only what comes after.
    m_historyRows->addStretch(1);
    m_history->setWidget(m_historyColumn);
    // The width of the visible area sets where the bubbles wrap, and eventFilter watches it for
    // changes.
    m_history->viewport()->installEventFilter(this);
    // The range changes when the layout gives the content a new height; while m_followEnd is set,
    // each such change moves the bar to the new end.
    connect(m_history->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_followEnd)
            m_history->verticalScrollBar()->setValue(maximum);
    });
    column->addWidget(m_history, 1);

    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("FeedbackAttachmentStrip"));
    m_strip->setFrameShape(QFrame::NoFrame);
    // Leaves 4 points around the height of the 36-point chips that rebuildStrip makes.
    m_strip->setFixedHeight(40);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    auto *chips = new QWidget(m_strip);
    m_chips = new QHBoxLayout(chips);
    m_chips->setContentsMargins(0, 0, 0, 0);
    m_chips->setSpacing(4);
    m_strip->setWidget(chips);
    column->addWidget(m_strip);

    m_notice = new PaletteRoundedBox(withAlpha(QColor(255, 149, 0), 0.14), 6, this);
    m_notice->setObjectName(QStringLiteral("FeedbackAttachNotice"));
    auto *noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(6, 6, 6, 6);
    noticeRow->setSpacing(6);
    auto *warning = new QLabel(m_notice);
    warning->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("exclamationmark.triangle"), 10, QColor(255, 149, 0))));
    noticeRow->addWidget(warning, 0, Qt::AlignTop);
    m_noticeText = paletteText({}, 10, m_notice);
    m_noticeText->setWordWrap(true);
    m_noticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noticeRow->addWidget(m_noticeText, 1);
    auto *closeNotice = paletteSymbolButton(QStringLiteral("xmark"), QStringLiteral("Dismiss"), 9,
        palette().color(QPalette::PlaceholderText), m_notice);
    // The box is not hidden here: the model drops its notice, and refreshNotice hides the box on
    // the model's signal.
    connect(closeNotice, &QToolButton::clicked, this, [this] { m_vm.setAttachNotice(std::nullopt); });
    noticeRow->addWidget(closeNotice, 0, Qt::AlignTop);
    column->addWidget(m_notice);

    m_composer = new ZUNOComposerTextView(this);
    m_composer->setFixedHeight(56);
    // The composer, the button and the shortcut all end in the same send(), so the rules for what
    // may go out stay in the model.
    m_composer->onSend = [this] { m_vm.send(); };
    m_composer->onFiles = [this](const QStringList &paths) { m_vm.addFiles(paths); };
    m_composer->onPasteImages = [this](const QMimeData &data) { return m_vm.pasteFrom(data); };
    column->addWidget(m_composer);
    // The hint is a label lying on the editor's viewport; refreshComposerState shows it while the
    // model's draft is empty.
    m_placeholder = paletteText(QStringLiteral("Describe a bug or idea… (Enter to save)"), 11, m_composer->viewport(),
        withAlpha(palette().color(QPalette::PlaceholderText), 0.65));
    // Clicks go through the hint to the editor below, which would otherwise not get the cursor
    // where the label lies.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->move(7, 5);
    // Typed text goes to the model, and a draft changed there comes back through draftChanged
    // below. This round trip ends only if one side stays quiet when the text is already the same.
    connect(m_composer, &QPlainTextEdit::textChanged, this, [this] { m_vm.setDraft(m_composer->toPlainText()); });

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(6);
    auto *attach = paletteSymbolButton(QStringLiteral("paperclip"), QStringLiteral("Attach images…"), 14,
        palette().color(QPalette::WindowText), this);
    attach->setObjectName(QStringLiteral("FeedbackAttach"));
    connect(attach, &QToolButton::clicked, this, [this] {
        const QStringList paths = QFileDialog::getOpenFileNames(window(), QStringLiteral("Attach"), QString(),
            QStringLiteral("Images and documents (*.png *.jpg *.jpeg *.gif *.webp *.svg *.tif *.tiff *.heic *.heif "
                           "*.bmp *.ico *.jp2 *.pdf *.eps *.ai *.psd *.sketch *.indd *.afdesign *.cdr *.zip)"));
        // A cancelled dialog returns an empty list, and the model is not called for it.
        if (!paths.isEmpty())
            m_vm.addFiles(paths);
    });
    toolbar->addWidget(attach);
    auto *paste = paletteSymbolButton(QStringLiteral("doc.on.clipboard"), QStringLiteral("Paste image (Ctrl+V)"), 14,
        palette().color(QPalette::WindowText), this);
    paste->setObjectName(QStringLiteral("FeedbackPaste"));
    connect(paste, &QToolButton::clicked, this, [this] { m_vm.pasteFromPasteboard(); });
    toolbar->addWidget(paste);
    toolbar->addStretch(1);
    // What is still being prepared: Save waits for it.
    m_intake = new QWidget(this);
    m_intake->setObjectName(QStringLiteral("FeedbackIntake"));
    auto *intakeRow = new QHBoxLayout(m_intake);
    intakeRow->setContentsMargins(0, 0, 0, 0);
    intakeRow->setSpacing(4);
    auto *busy = new QProgressBar(m_intake);
    // An empty range makes the bar run without a percentage, as no measure of progress is known
    // here.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(28, 6);
    intakeRow->addWidget(busy);
    m_intakeText = paletteText({}, 10, m_intake, palette().color(QPalette::PlaceholderText));
    m_intakeText->setObjectName(QStringLiteral("FeedbackIntakeText"));
    // With its width ignored, a long text is cut off instead of widening the palette;
    // refreshComposerState puts the full text in the tool tip.
    m_intakeText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    intakeRow->addWidget(m_intakeText, 1);
    // Above the composer, across the palette: the name stays readable.
    column->insertWidget(column->indexOf(m_composer), m_intake);
    m_outboxCount = paletteText({}, 10, this, palette().color(QPalette::PlaceholderText));
    m_outboxCount->setObjectName(QStringLiteral("FeedbackOutboxCount"));
    toolbar->addWidget(m_outboxCount);
    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("FeedbackSave"));
    m_send->setDefault(true);
    connect(m_send, &QPushButton::clicked, this, [this] { m_vm.send(); });
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    // Works only while the focus is in this widget or one of its children, so the same keys stay
    // free in the program's other windows.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // Also while Save is disabled by a picture being prepared: the model then says why nothing was saved.
    connect(shortcut, &QShortcut::activated, this, [this] { m_vm.send(); });
    toolbar->addWidget(m_send);
    column->addLayout(toolbar);

    connect(&vm, &ZUNOFeedbackChatVM::historyChanged, this, &ZUNOFeedbackPaletteRoot::rebuildHistory);
    // The composer's state follows the strip, because the Save button is enabled there by asking
    // the model again.
    connect(&vm, &ZUNOFeedbackChatVM::pendingChanged, this, [this] {
        rebuildStrip();
        refreshComposerState();
    });
    connect(&vm, &ZUNOFeedbackChatVM::draftChanged, this, [this](const QString &draft) {
        m_composer->setDraft(draft);
        refreshComposerState();
    });
    connect(&vm, &ZUNOFeedbackChatVM::attachNoticeChanged, this, &ZUNOFeedbackPaletteRoot::refreshNotice);
    connect(&vm, &ZUNOFeedbackChatVM::intakeChanged, this, &ZUNOFeedbackPaletteRoot::refreshComposerState);
    connect(&vm.reportOutbox(), &ZUNOFeedbackQueue::pendingCountChanged, this,
        &ZUNOFeedbackPaletteRoot::refreshOutboxCount);
    // Setting the feedback address changes what the palette says about where messages go.
    connect(&Defaults::shared(), &Defaults::changed, this, [this](const QString &key) {
        // The signal names the setting that changed; any other key is of no interest here.
        if (key == feedbackDelivery::endpointKey)
            refreshDestination();
    });
    // The model's state from before the connections was announced by no signal, so each part is
    // filled by hand once. refreshDestination repeats some of these calls, but it alone sets the
    // button's text and the body of the intro card.
    m_composer->setDraft(vm.draft());
    rebuildHistory();
    rebuildStrip();
    refreshNotice();
    refreshComposerState();
    refreshDestination();
}

// Resolves the address of the report path at each call and keeps no copy, so a changed setting
// counts from the next call on. An address that is set but not usable counts as not sending.
bool ZUNOFeedbackPaletteRoot::sends()
{
    return feedbackDelivery::resolveEndpoint(QStringLiteral("/report")).status == feedbackDelivery::Endpoint::Status::Usable;
}

// Rewrites the texts that depend on whether messages leave the computer. The history is rebuilt as
// well, since the tool tips and buttons of failed entries carry the same choice of words. It needs
// the intro card, the button, the composer parts and the history list to exist.
void ZUNOFeedbackPaletteRoot::refreshDestination()
{
    const bool sending = sends();
    m_send->setText(sending ? QStringLiteral("Send") : QStringLiteral("Save"));
    m_introBody->setText(QStringLiteral("Found a bug or have an idea? Write it here — ")
        + (sending ? QStringLiteral("each message is sent to the feedback address set for Fenquill. ")
                   : QStringLiteral("each message is saved as a report on this computer; no feedback address is "
                                    "set, so Fenquill sends nothing. "))
        + QStringLiteral("Drag or paste screenshots and files (PNG, JPEG, SVG; TIFF/HEIC become PNG). An .ai, .eps or "
                         ".pdf is kept BOTH as a PNG preview and as the zipped original — up to %1 attachments, max 5 "
                         "MB each.")
              .arg(feedbackAttachments::maxPending));
    refreshComposerState();
    refreshOutboxCount();
    rebuildHistory();
}

// Sets m_introBody on the way, so it has to run before the first refreshDestination. The card
// belongs to this widget; the caller puts it into the column and sets its visibility.
QWidget *ZUNOFeedbackPaletteRoot::makeIntroCard()
{
    auto *card = new PaletteRoundedBox(withAlpha(paletteAccent, 0.09), 8, this);
    card->setObjectName(QStringLiteral("FeedbackIntro"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(8);
    auto *symbol = new QLabel(card);
    symbol->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("bubble.left"), 17, paletteAccent)));
    symbol->setContentsMargins(0, 1, 0, 0);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = paletteText(QStringLiteral("Write us your feedback"), 12, card);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    texts->addWidget(title);
    m_introBody = paletteText({}, 10.5, card, palette().color(QPalette::PlaceholderText));
    m_introBody->setWordWrap(true);
    texts->addWidget(m_introBody);
    row->addLayout(texts, 1);
    auto *hide = paletteSymbolButton(QStringLiteral("xmark"), QStringLiteral("Hide this message"), 9,
        palette().color(QPalette::PlaceholderText), card);
    hide->setObjectName(QStringLiteral("FeedbackIntroHide"));
    // Changes the setting only; the constructor's connection to introHiddenChanged hides the card,
    // which also covers a change made elsewhere.
    connect(hide, &QToolButton::clicked, this, [this] { m_settings.setIntroHidden(true); });
    row->addWidget(hide, 0, Qt::AlignTop);
    return card;
}

// Builds one row: the bubble, the status line and, for a failed entry, the error and the buttons
// to deal with it. The index must lie within the history. The row gets its parent here, but the
// caller adds it to the layout. There are two early returns, one for entries that did not fail and
// one for failed entries the model no longer keeps.
QWidget *ZUNOFeedbackPaletteRoot::makeEntryRow(int index)
{
    const ZUNOFeedbackEntry entry = m_vm.history().at(index);
    auto *row = new QWidget(m_historyColumn);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Only an explicit false fades the bubble, the same test that decides further down whether
    // error and buttons follow.
    auto *bubble = new PaletteRoundedBox(withAlpha(paletteAccent, entry.ok == false ? 0.45 : 0.9), 11, row);
    auto *bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(9, 6, 9, 6);
    auto *text = paletteText(entry.text.isEmpty() ? QStringLiteral("(no text)") : entry.text, 11, bubble, Qt::white);
    text->setObjectName(QStringLiteral("FeedbackBubbleText"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A wrapped label gets no height of its own in an aligned layout: the bubble is as wide as
    // its longest line, at most 85 % of the list, and the label as high as the text needs there.
    const QFontMetrics metrics(text->font());
    // Finds the width of the longest line with 2 points to spare, so a line measured at 120 asks
    // for 122.
    int natural = 0;
    for (const QString &line : text->text().split(u'\n'))
        natural = std::max(natural, metrics.horizontalAdvance(line) + 2);
    // The 4 stands for the list's side margins and the 18 for the bubble's. A viewport 304 wide
    // gives 300 * 0.85 = 255, less 18 = 237 for the text. The floor of 80 keeps the width usable
    // while the list is very narrow or not laid out yet.
    const int available = std::max(80, int((m_history->viewport()->width() - 4) * 0.85) - 18);
    const int width = std::min(natural, available);
    text->setWordWrap(true);
    text->setFixedWidth(width);
    // Asked after word wrap is on, so that the height counts the wrapped lines; a minimum keeps
    // the layout from cutting them off.
    text->setMinimumHeight(text->heightForWidth(width));
    bubbleLayout->addWidget(text);
    column->addWidget(bubble, 0, Qt::AlignRight);
    const QColor statusColour = palette().color(QPalette::PlaceholderText);
    auto *statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(2);
    statusRow->addStretch(1);
    if (entry.imageCount >= 1) {
        auto *clip = new QLabel(row);
        clip->setObjectName(QStringLiteral("FeedbackAttachmentSymbol"));
        clip->setPixmap(Symbols::icon(QStringLiteral("paperclip"), statusColour, 11).pixmap(11, 11));
        statusRow->addWidget(clip);
        statusRow->addWidget(paletteText(QString::number(entry.imageCount), 9, row, statusColour));
        statusRow->addSpacing(6);
    }
    auto *status = paletteText(feedbackEntryStatusLine(entry), 9, row, statusColour);
    status->setObjectName(QStringLiteral("FeedbackStatusLine"));
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Why a message waits, for whoever wonders.
    if (entry.queued == true && entry.err)
        status->setToolTip(*entry.err);
    statusRow->addWidget(status);
    column->addLayout(statusRow);
    // From here on the row deals with a failed entry only.
    if (entry.ok != false)
        return row;
    if (entry.err) {
        auto *error = paletteText(*entry.err, 9.5, row, QColor(255, 69, 58));
        error->setObjectName(QStringLiteral("FeedbackError"));
        error->setWordWrap(true);
        error->setAlignment(Qt::AlignRight);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(error);
    }
    // The buttons act on the message the model has kept. Without it there is nothing to retry or
    // put back, and the row ends with its error.
    if (!m_vm.isKept(entry.ts))
        return row;
    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    // The handlers below capture this value instead of the index, because entries may have been
    // added or removed by the time of the click.
    const double id = entry.ts;
    auto *retry = new QPushButton(Symbols::icon(QStringLiteral("arrow.clockwise"), palette().color(QPalette::ButtonText), 10),
        QStringLiteral("Retry"), row);
    retry->setObjectName(QStringLiteral("FeedbackRetry"));
    const bool sending = sends();
    retry->setToolTip(sending ? QStringLiteral("Sending failed — retry with the same text and attachments")
                              : QStringLiteral("Saving failed — retry with the same text and attachments"));
    connect(retry, &QPushButton::clicked, this, [this, id] { m_vm.retry(id); });
    actions->addWidget(retry);
    // Offered only when there is something to leave out; without attachments it would do the same
    // as Retry.
    if (m_vm.hasKeptAttachments(id)) {
        auto *textOnly = new QPushButton(sending ? QStringLiteral("Send text only") : QStringLiteral("Save text only"), row);
        textOnly->setObjectName(QStringLiteral("FeedbackTextOnly"));
        textOnly->setToolTip(sending ? QStringLiteral("Re-send just the message, without the attachments")
                                     : QStringLiteral("Save just the message, without the attachments"));
        connect(textOnly, &QPushButton::clicked, this, [this, id] { m_vm.sendTextOnly(id); });
        actions->addWidget(textOnly);
    }
    auto *putBack = paletteSymbolButton(QStringLiteral("arrow.uturn.left"),
        QStringLiteral("Put this message back in the composer so nothing is lost"), 12,
        palette().color(QPalette::ButtonText), row);
    putBack->setObjectName(QStringLiteral("FeedbackPutBack"));
    connect(putBack, &QToolButton::clicked, this, [this, id] { m_vm.restoreToComposer(id); });
    actions->addWidget(putBack);
    // Together with the stretch before the buttons this centres them in the row.
    actions->addStretch(1);
    column->addLayout(actions);
    return row;
}

// Makes all rows anew from the model, then scrolls to the end if the number of entries changed or
// the list already stood there. Someone reading further up keeps the place when only the state of
// an entry changes.
void ZUNOFeedbackPaletteRoot::rebuildHistory()
{
    const QScrollBar *bar = m_history->verticalScrollBar();
    // Has to be read before the rows go, since removing them changes the bar's range. Up to 2
    // points short still counts as the end, and so does a scroll under way that the layout has not
    // yet let finish.
    const bool atEnd = m_followEnd || bar->value() >= bar->maximum() - 2;
    // Stops at one item, the stretch at index 0. takeAt only detaches the layout item, so the row
    // widget and the item are deleted separately.
    while (m_historyRows->count() > 1) {
        QLayoutItem *item = m_historyRows->takeAt(1);
        delete item->widget();
        delete item;
    }
    const qsizetype count = m_vm.history().size();
    for (int index = 0; index < count; ++index)
        m_historyRows->addWidget(makeEntryRow(index));
    // A new message scrolls into view; a list shown to its end stays there.
    if ((count != m_shownEntries || atEnd) && count > 0)
        scrollHistoryToEnd();
    // Kept for the comparison above at the next rebuild; a removed entry counts as a change just
    // like a new one.
    m_shownEntries = count;
}

void ZUNOFeedbackPaletteRoot::scrollHistoryToEnd()
{
    // The list takes its new height over the next layout passes: follow the range until then.
    m_followEnd = true;
    // Goes to the end as known now; the rangeChanged handler does the rest while the flag is set.
    m_history->verticalScrollBar()->setValue(m_history->verticalScrollBar()->maximum());
    // Afterwards the list is left to the user. Until then a scroll upwards is undone by the next
    // change of the range.
    QTimer::singleShot(1000, this, [this] { m_followEnd = false; });
}

// Runs at each showing, also when the palette returns with the program's activation, so the latest
// message is in view then.
void ZUNOFeedbackPaletteRoot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_vm.history().isEmpty())
        scrollHistoryToEnd();
}

// Makes a chip for each pending attachment, followed by the counter and a stretch. Unlike the
// history, this layout has no lasting item, so m_counter points to a new label after each call.
void ZUNOFeedbackPaletteRoot::rebuildStrip()
{
    // takeAt returns null once the layout is empty, which ends the loop. The stretch has no
    // widget, and deleting null does nothing.
    while (QLayoutItem *item = m_chips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<ZUNOFeedbackAttachment> &pending = m_vm.pending();
    for (qsizetype index = 0; index < pending.size(); ++index) {
        const ZUNOFeedbackAttachment &attachment = pending.at(index);
        auto *chip = new QToolButton(m_strip->widget());
        chip->setObjectName(QStringLiteral("FeedbackChip"));
        chip->setFixedSize(36, 36);
        chip->setIconSize(QSize(36, 36));
        chip->setAutoRaise(true);
        // The order matters: an archive gets its symbol even if it has a preview. A preview is
        // scaled to cover 72 by 72 with its proportions kept, so 400 by 200 becomes 144 by 72.
        // What has neither gets the plain document symbol.
        if (attachment.isArchive)
            chip->setIcon(Symbols::icon(QStringLiteral("doc.zipper"), paletteAccent, 24));
        else if (!attachment.preview.isNull())
            chip->setIcon(QPixmap::fromImage(attachment.preview.scaled(
                72, 72, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)));
        else
            chip->setIcon(Symbols::icon(QStringLiteral("doc"), palette().color(QPalette::WindowText), 24));
        QString tip = QStringLiteral("%1 (%2)").arg(attachment.name, feedbackAttachments::byteCountText(attachment.data.size()));
        if (attachment.note)
            tip += QStringLiteral(" — ") + *attachment.note;
        chip->setToolTip(tip + QStringLiteral(" — click to remove"));
        // The model removes by position, and positions shift when other attachments go. The click
        // therefore looks this id up in the list of that moment, and does nothing if it is no
        // longer there.
        const QUuid id = attachment.id;
        connect(chip, &QToolButton::clicked, this, [this, id] {
            const QList<ZUNOFeedbackAttachment> &now = m_vm.pending();
            for (qsizetype at = 0; at < now.size(); ++at)
                if (now.at(at).id == id) {
                    m_vm.removeAttachment(at);
                    // Leaves the loop at once, as the positions counted so far no longer hold
                    // after a removal.
                    return;
                }
        });
        m_chips->addWidget(chip);
    }
    const qsizetype count = pending.size();
    // Changes from the muted colour to orange when the limit is reached, so a full strip is
    // noticed before the next attachment is tried.
    m_counter = paletteText(QStringLiteral("%1/%2").arg(count).arg(feedbackAttachments::maxPending), 10, m_strip->widget(),
        count < feedbackAttachments::maxPending ? palette().color(QPalette::PlaceholderText) : QColor(255, 149, 0));
    m_counter->setObjectName(QStringLiteral("FeedbackAttachmentCounter"));
    m_counter->setContentsMargins(2, 0, 0, 0);
    m_counter->setToolTip(QStringLiteral("%1 of %2 attachments used").arg(count).arg(feedbackAttachments::maxPending));
    m_chips->addWidget(m_counter);
    m_chips->addStretch(1);
    // Without attachments the whole strip goes, counter included, and the history gets its room.
    m_strip->setVisible(!pending.isEmpty());
}

// The box follows the presence of a notice and not its text: an empty notice that is set would
// still show it.
void ZUNOFeedbackPaletteRoot::refreshNotice()
{
    const std::optional<QString> &notice = m_vm.attachNotice();
    m_noticeText->setText(notice.value_or(QString()));
    m_notice->setVisible(notice.has_value());
}

// Brings the hint, the Save button, the line about preparation and the tool tip in line with the
// model. It runs on changes of draft, attachments, intake and destination, so it must only read
// the model; a change made here could call it again.
void ZUNOFeedbackPaletteRoot::refreshComposerState()
{
    m_placeholder->setVisible(m_vm.draft().isEmpty());
    m_send->setEnabled(m_vm.canSend());
    // An empty text means that nothing is being prepared, and the line with the busy bar is
    // hidden.
    const QString intake = m_vm.intakeText();
    m_intake->setVisible(!intake.isEmpty());
    m_intakeText->setText(intake);
    m_intakeText->setToolTip(intake);
    const bool sending = sends();
    const QString verb = sending ? QStringLiteral("Send") : QStringLiteral("Save");
    // While something is prepared, the tip tells why the button has to wait. Here arg() applies to
    // the literal alone, so a per cent sign in the intake text is not taken for a place marker.
    m_send->setToolTip(intake.isEmpty() ? (sending ? QStringLiteral("Send this message (Ctrl+Return)")
                                                   : QStringLiteral("Save this message as a report on this computer (Ctrl+Return)"))
                                        : intake + QStringLiteral(" %1 waits until it is attached.").arg(verb));
}

// Shows the same count as "waiting" when messages are sent and as "saved" when they are not, which
// is why refreshDestination calls it too. At zero the label is hidden, though its text is still
// set.
void ZUNOFeedbackPaletteRoot::refreshOutboxCount()
{
    const int count = m_vm.reportOutbox().pendingCount();
    m_outboxCount->setVisible(count >= 1);
    const QString reports = count == 1 ? QStringLiteral("1 report") : QStringLiteral("%1 reports").arg(count);
    if (sends()) {
        m_outboxCount->setText(QStringLiteral("%1 waiting").arg(count));
        m_outboxCount->setToolTip(reports + QStringLiteral(" sending in the background"));
    } else {
        m_outboxCount->setText(QStringLiteral("%1 saved").arg(count));
        m_outboxCount->setToolTip(reports + QStringLiteral(" kept on this computer — no feedback address is set"));
    }
}

// Repaints only when the state really changes, so repeated calls with the same value cost nothing.
void ZUNOFeedbackPaletteRoot::setDropTargeted(bool targeted)
{
    if (targeted == m_dropTargeted)
        return;
    m_dropTargeted = targeted;
    update();
}

// Draws just the ring that marks a possible drop; the children paint themselves. The inset of 1 is
// half the pen's width and keeps the stroke within the widget.
void ZUNOFeedbackPaletteRoot::paintEvent(QPaintEvent *)
{
    if (!m_dropTargeted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(paletteAccent, 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

void ZUNOFeedbackPaletteRoot::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag that is not accepted brings neither a leave nor a drop event, so the ring must not be
    // turned on for it.
    if (!isPaletteDropKind(*event->mimeData()))
        return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void ZUNOFeedbackPaletteRoot::dragLeaveEvent(QDragLeaveEvent *)
{
    setDropTargeted(false);
}

void ZUNOFeedbackPaletteRoot::dropEvent(QDropEvent *event)
{
    // Cleared here as well, because a drop is not followed by a leave event and the ring would
    // stay.
    setDropTargeted(false);
    // The drag's source learns from accept or ignore whether the model took anything.
    if (m_vm.acceptDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ZUNOFeedbackPaletteRoot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The hint lies in no layout, so its size is set by hand to fit its text.
    m_placeholder->adjustSize();
}

bool ZUNOFeedbackPaletteRoot::eventFilter(QObject *watched, QEvent *event)
{
    // The bubbles' widths follow the list's, once the resizing settles.
    if (watched == m_history->viewport() && event->type() == QEvent::Resize && !m_rewrapQueued) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        // A change of height alone does not affect wrapping and is ignored. The rebuild cannot set
        // itself off again through the width, because the vertical scroll bar is always shown.
        if (resize->oldSize().width() != resize->size().width()) {
            m_rewrapQueued = true;
            // The zero delay puts the rebuild behind the events now being handled. Together with
            // the flag, several resizes in a row lead to one rebuild instead of one each.
            QTimer::singleShot(0, this, [this] {
                m_rewrapQueued = false;
                rebuildHistory();
            });
        }
    }
    // The filter only listens; the viewport still gets its event unless the base class decides
    // otherwise.
    return QWidget::eventFilter(watched, event);
}

} // namespace fq
