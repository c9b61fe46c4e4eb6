// The search index tab; see SearchIndexInspectorView.h.
#include "window/SearchIndexInspectorView.h"

#include "browser/SelectionManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "search/InstalledImageClassifier.h"
#include "search/OnDeviceLanguageModel.h"
#include "search/SearchEngine.h"
#include "search/SearchFieldView.h"
#include "search/SearchIndex.h"
#include "search/SearchIndexer.h"
#include "window/ChipFlow.h"
#include "window/Divider.h"
#include "window/VisionTagRow.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

using namespace inspection;

namespace {

// Stands in for a value the index does not hold, so an empty column still shows something in its
// row.
const QString dash = QString(QChar(0x2014));
// The widest chip text, in pixels: the inspector is at least 250 pixels wide.
constexpr int kWidestChip = 150;
// Orange marks what is waiting or what differs between disk and index, green what is done, and red
// an error text or the error state.
const QColor orange(255, 149, 0);
const QColor green(52, 199, 89);
const QColor red(255, 59, 48);

// Takes the muted colour from the widget's palette at the moment of the call. tint() stores the
// result in the label, so a later palette change shows once the cards are built again.
QColor secondary(const QWidget *widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

// Data from the disk and the index is shown as typed, never as markup.
QLabel *plainLabel(const QString &text, int pointSize, QWidget *parent, bool bold = false)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// A button shows its text as it stands: "&" is no keyboard mnemonic.
QString literalButtonText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

// A label of text that may hold no break (a path, a stored column): it takes the card's width and
// wraps where it can, instead of widening the card past the panel.
void fitToCard(QLabel *label)
{
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// What the cards show, in order: a tree whose signature is unchanged need not be rebuilt, so the
// text the user selected in it stays selected.
QString contentSignature(const QWidget *root)
{
    QString signature;
    // The search is recursive and follows the order in which children were added. Both trees come
    // from the same building code, so equal content gives equal strings.
    for (const QWidget *child : root->findChildren<QWidget *>()) {
        signature += QLatin1String(child->metaObject()->className());
        // The enabled state counts on its own: "Find Similar" can become clickable while its text
        // stays the same.
        signature += child->isEnabled() ? u'+' : u'-';
        if (const auto *label = qobject_cast<const QLabel *>(child)) {
            signature += label->text();
            // A value can turn orange without a change of text, as when the file on disk no longer
            // matches the index, so the colour belongs to the signature.
            signature += label->palette().color(QPalette::WindowText).name(QColor::HexArgb);
            if (const QPixmap pixmap = label->pixmap(); !pixmap.isNull()) {
                // Symbols carry no text. Hashing their pixels makes a new shape or colour count as
                // a change.
                const QImage image = pixmap.toImage();
                signature += QString::number(qHashBits(image.constBits(), size_t(image.sizeInBytes())));
            }
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(child)) {
            // Chip texts are shortened in the middle, so two long words may look alike; the
            // tooltip can still tell them apart.
            signature += button->text() + button->toolTip();
        } else if (const auto *text = qobject_cast<const QPlainTextEdit *>(child)) {
            signature += text->toPlainText();
        }
        // The separator keeps the end of one widget's text from running into the entry of the
        // next.
        signature += u'\x1f';
    }
    return signature;
}

// Sets the WindowText role, which QLabel draws its text with and which contentSignature() reads
// back. The other palette roles stay as they were.
void tint(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Paints the symbol into a square image of the given side, in one of three ways: a ring with the
// inner symbol at half size, the symbol at full size, or a plain dot when the name is unknown. A
// misspelt name therefore shows as a dot and not as an empty space.
QLabel *symbolLabel(const QString &symbol, const QColor &color, int side, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // A ring is drawn by hand when the symbol set lacks the ".circle" form. If
    // "magnifyingglass.circle" is missing, the 7 characters of ".circle" are cut off and
    // "magnifyingglass" is painted inside the ring: at side 48 the glyph covers 12 to 36 in both
    // directions.
    const bool ringed = symbol.endsWith(QStringLiteral(".circle")) && !Symbols::has(symbol);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString name = ringed ? symbol.chopped(7) : symbol;
    if (ringed) {
        painter.setPen(QPen(color, 1.2));
        painter.drawEllipse(QRectF(0.6, 0.6, side - 1.2, side - 1.2));
        Symbols::paint(painter, QRectF(side * 0.25, side * 0.25, side * 0.5, side * 0.5), name, color);
    } else if (Symbols::has(name)) {
        Symbols::paint(painter, QRectF(0, 0, side, side), name, color);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(side * 0.25, side * 0.25, side * 0.5, side * 0.5));
    }
    // Painting has to be finished before the image is turned into a pixmap.
    painter.end();
    label->setPixmap(QPixmap::fromImage(image));
    label->setFixedSize(side, side);
    return label;
}

// Makes a rounded frame with a vertical layout already installed. The card builders rely on that
// layout type when they cast frame->layout() to QVBoxLayout, so a different layout here would
// break those casts.
QFrame *card(QWidget *parent, int spacing, bool header = false)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("SearchIndexCard"));
    // The selector names the frame by its object name. Without it the background and the rounding
    // would also apply to the labels and rows inside the card.
    frame->setStyleSheet(header ? QStringLiteral("#SearchIndexCard { background: palette(base); border-radius: 8px; }")
                                : QStringLiteral("#SearchIndexCard { background: rgba(255,255,255,10); border-radius: 8px; }"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(spacing);
    return frame;
}

QWidget *heading(const QString &symbol, const QString &title, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbolLabel(symbol, secondary(parent), 12, row));
    QLabel *text = plainLabel(title, 11, row, true);
    tint(text, secondary(parent));
    layout->addWidget(text);
    layout->addStretch();
    return row;
}

// One line of a key and its value. The key column has a fixed width so that the values of
// successive rows line up; the value takes the rest, wraps, and can be selected with the mouse.
// With warn set the value turns orange.
QWidget *fieldRow(const QString &key, const QString &value, bool monospaced, bool warn, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *keyLabel = plainLabel(key, 10, row);
    keyLabel->setFixedWidth(92);
    tint(keyLabel, secondary(parent));
    keyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(keyLabel);
    QLabel *valueLabel = plainLabel(value, 11, row);
    if (monospaced) {
        QFont font = valueLabel->font();
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        valueLabel->setFont(font);
    }
    if (warn)
        tint(valueLabel, orange);
    fitToCard(valueLabel);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(valueLabel, 1);
    return row;
}

// Gives the device name stored with the row, or nothing when there is no snapshot, no row or an
// empty name. Callers can then test one optional and choose their own fallback.
std::optional<QString> visionDeviceName(const std::optional<Snapshot> &snapshot)
{
    if (snapshot && snapshot->row && !snapshot->row->visionDevice.isEmpty())
        return snapshot->row->visionDevice;
    return std::nullopt;
}

} // namespace

// Builds the fixed parts, which are the two header lines and the scroll area, and then connects
// the two sources of change. The cards themselves are made by rebuild(), which needs these parts
// to exist, so it comes last.
SearchIndexInspectorView::SearchIndexInspectorView(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("SearchIndexInspector"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(12, 6, 12, 6);
    headerLayout->setSpacing(2);
    m_indexLine = plainLabel(QString(), 11, header);
    m_visionLine = plainLabel(QString(), 11, header);
    for (QLabel *line : { m_indexLine, m_visionLine }) {
        fitToCard(line);
        headerLayout->addWidget(line);
    }
    header->setToolTip(tr("The whole index, not this photo: how many files have been read, how many have been through "
                          "the on-device analysis, and whether the background pump is running, off, or held back."));
    layout->addWidget(header);
    layout->addWidget(horizontalDivider(this));
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll, 1);

    // A new selection asks for an immediate load with the busy indicator. Indexer progress below
    // asks for a throttled and quiet one, but refreshes the header at once because those counts
    // need no snapshot.
    connect(&m_services.selection, &SelectionManager::selectionChanged, this, [this] { reload(true); });
    connect(&m_services.indexer, &SearchIndexer::progressChanged, this, [this] {
        rebuildHeader();
        reload(false);
    });
    // Fills the panel without reading the index; the first load comes with a selection change or
    // when the view is shown.
    rebuild();
}

SearchIndexInspectorView::~SearchIndexInspectorView() = default;

// Loads again each time the view is shown, since the file or its row may have changed in the
// meantime.
void SearchIndexInspectorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reload(true);
}

// A forced reload also shows the busy indicator. The catch-up in load() has to be forced yet
// quiet, so it calls load() directly.
void SearchIndexInspectorView::reload(bool force)
{
    load(force, /*showBusy=*/force);
}

// Main thread. Asks the throttle, gathers what the background work needs, reads the snapshot on a
// utility queue and hands it back to applySnapshot() on the main queue. With no image selected it
// drops the snapshot and shows the empty page without asking the throttle.
void SearchIndexInspectorView::load(bool force, bool showBusy)
{
    const std::optional<ImageFile> image = m_services.selection.selectedImage();
    if (!image) {
        m_snapshot.reset();
        rebuild();
        return;
    }
    // The answer has two independent parts: whether to load now, and whether to schedule a
    // catch-up after a delay. The catch-up makes sure that a change arriving while loads are held
    // back is shown in the end.
    const ReloadThrottle::Decision decision = m_throttle.request(force, Clock::now());
    if (decision.catchUpIn) {
        // The view may be destroyed before the delay has passed, so the block holds a guarded
        // pointer and checks it first.
        QPointer<SearchIndexInspectorView> self(this);
        DispatchQueue::main().asyncAfter(*decision.catchUpIn, [self] {
            if (!self)
                return;
            // The throttle is told that the catch-up has run before load() asks it again.
            self->m_throttle.catchUpRan();
            self->load(/*force=*/true, /*showBusy=*/false);
        });
    }
    if (!decision.loadNow)
        return;
    // The standardized path is both the key for the lookup and what applySnapshot() compares, so
    // both places must use the same form.
    const QString path = path::standardized(image->url);
    const SearchIndexer::Progress progress = m_services.indexer.progress();
    const bool indexingEnabled = SearchIndexer::isIndexingEnabled();
    // Files still to be read, never below zero: 40 done of 100 available gives 60, while 100 done
    // with 90 still available gives 0 instead of -10.
    const qint64 pending = progress.done < progress.available ? progress.available - progress.done : 0;
    // A reload that follows the indexer's progress runs quietly: showing and hiding the busy
    // indicator would rebuild the cards each time.
    if (showBusy) {
        m_loading = true;
        rebuild();
    }
    QPointer<SearchIndexInspectorView> self(this);
    // The view is guarded but the index is a plain pointer, so the index must outlive the queued
    // block. The sidecar lookup and the pump conditions are copied, which keeps the block from
    // touching members of the view off the main thread.
    SearchIndex *index = &m_services.index;
    const auto sidecarOf = m_services.sidecarOf;
    const PumpConditions pump = m_services.pump;
    DispatchQueue::global(QoS::Utility).async([self, index, path, sidecarOf, pump, indexingEnabled, progress, pending] {
        Snapshot snapshot = loadSnapshot(*index, path, sidecarOf);
        snapshot.pumpReason = pumpReason(indexingEnabled, progress.isRunning, pending, progress.isVisionPass, pump);
        // Widgets and members may be touched on the main thread only, so the finished snapshot is
        // moved back there, where the guarded pointer is tested.
        DispatchQueue::main().async([self, path, snapshot = std::move(snapshot)] {
            if (self)
                self->applySnapshot(path, snapshot);
        });
    });
}

// Receives a loaded snapshot on the main thread and shows it if it still fits the selection.
void SearchIndexInspectorView::applySnapshot(const QString &path, const Snapshot &snapshot)
{
    m_loading = false;
    // The selection may have moved on during the load. If A was selected and then B, the snapshot
    // of A arrives with a path that differs from B's and is not stored, so B's cards are not
    // filled with A's data.
    const std::optional<QString> selected = m_services.selection.selectedImageURL();
    if (selected && path::standardized(*selected) == path)
        m_snapshot = snapshot;
    rebuild();
}

QString SearchIndexInspectorView::headerText() const
{
    return m_indexLine->text() + u'\n' + m_visionLine->text();
}

// Fills the two lines about the whole index. The counts are read live from the indexer, while the
// reason for the pump's state comes from the last snapshot and is an ellipsis until there is one.
void SearchIndexInspectorView::rebuildHeader()
{
    const SearchIndexer::Progress p = m_services.indexer.progress();
    const QString reason = m_snapshot ? m_snapshot->pumpReason : QStringLiteral("…");
    // With 40 of 100 files read the line starts "Index: 40 / 100 files" and is orange; at 100 of
    // 100 it has the normal text colour. The reason is appended after the arg() calls, so a
    // percent sign in it is not taken for a placeholder.
    m_indexLine->setText(tr("Index: %1 / %2 files").arg(p.done).arg(p.available) + QStringLiteral("  ·  ") + reason);
    tint(m_indexLine, p.available > p.done ? orange : palette().color(QPalette::WindowText));
    // The order of the tests matters: analysis switched off wins over everything, then a running
    // pass, then files still waiting. With analysis on, no pass running and 70 of 100 analysed,
    // the line says that the analysis follows the metadata pass.
    QString vision;
    if (!p.visionEnabled)
        vision = tr("analysis off");
    else if (p.isVisionPass)
        vision = tr("analyzing…");
    else if (p.available > p.visionDone)
        vision = tr("after the metadata pass");
    else
        vision = tr("up to date");
    m_visionLine->setText(tr("Analysis: %1 / %2 files").arg(p.visionDone).arg(p.available) + QStringLiteral("  ·  ") + vision);
    tint(m_visionLine, p.visionEnabled ? palette().color(QPalette::WindowText) : secondary(this));
}

// Builds a complete new tree of cards from the selection and the current snapshot, then puts it in
// place only if it differs from the one shown. It reads nothing from the disk or index itself, so
// it can be called after any change of state.
void SearchIndexInspectorView::rebuild()
{
    rebuildHeader();
    // The tree has no parent while it is being built. It either passes to the scroll area in
    // setWidget() or is deleted below when nothing has changed.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    const std::optional<ImageFile> image = m_services.selection.selectedImage();
    if (image) {
        const QList<WordGroup> groups = wordGroups(m_snapshot, image, m_services.translations);
        layout->addWidget(fileCard(*image));
        layout->addWidget(statusCard());
        layout->addWidget(visionCard(*image));
        layout->addWidget(wordsCard(groups));
        layout->addWidget(documentCard(*image, groups));
        layout->addStretch();
    } else {
        layout->addStretch();
        auto *icon = symbolLabel(QStringLiteral("magnifyingglass.circle"), secondary(this), 48, content);
        layout->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel *text = plainLabel(tr("Select an image to see what the search index knows about it"), 12, content);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        tint(text, secondary(this));
        layout->addWidget(text);
        layout->addStretch();
    }
    // Indexing reports progress about once a second: a tree showing the same is kept as it is.
    if (m_scroll->widget() && contentSignature(m_scroll->widget()) == contentSignature(content)) {
        // The old tree stays, with its text selection and scroll position, and its buttons keep
        // the image they were built for. That image has the same path, since the path is part of
        // the compared text.
        delete content;
        return;
    }
    // Counts actual replacements; calls that kept the old tree are not included.
    ++m_rebuilds;
    const int scroll = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    // takeWidget() gives the old tree back to the caller, who must delete it. On the first call
    // there is none, and deleting a null pointer does nothing.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
    // The position is set after the new tree is in place, because the range of the bar depends on
    // the content. A value past the end of a shorter tree is limited to the new range.
    m_scroll->verticalScrollBar()->setValue(scroll);
}

QWidget *SearchIndexInspectorView::fileCard(const ImageFile &image)
{
    // The card starts as a child of the view and moves to the content widget when rebuild() adds
    // it to the layout, so it is deleted together with that tree. The other cards do the same.
    QFrame *frame = card(this, 3, true);
    QLabel *name = plainLabel(QFileInfo(image.url).fileName(), 14, frame, true);
    fitToCard(name);
    frame->layout()->addWidget(name);
    QLabel *path = plainLabel(image.url, 9, frame);
    fitToCard(path);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tint(path, secondary(this));
    frame->layout()->addWidget(path);
    return frame;
}

// Shows the state of the row, its times and errors, and then one line for each pass. The lambdas
// append to the card's layout when they are called, so the order of the calls is the order on
// screen.
QWidget *SearchIndexInspectorView::statusCard()
{
    QFrame *frame = card(this, 8);
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());
    // Until the first snapshot arrives the state is "loading", which has the muted colour.
    const RowState state = m_snapshot ? rowState(*m_snapshot) : RowState::loading;
    const QColor stateColor = state == RowState::indexed ? green
        : state == RowState::error                       ? red
        : state == RowState::queued || state == RowState::stale ? orange
                                                                : secondary(this);
    auto *header = new QWidget(frame);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(symbolLabel(symbol(state), stateColor, 18, header), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(label(state), 12, header, true));
    QLabel *explained = plainLabel(explanation(state), 11, header);
    explained->setWordWrap(true);
    tint(explained, secondary(this));
    texts->addWidget(explained);
    headerLayout->addLayout(texts, 1);
    layout->addWidget(header);

    const std::optional<SearchIndex::IndexedImage> row = m_snapshot ? m_snapshot->row : std::nullopt;
    const auto errorLine = [&](const QString &text) {
        QLabel *error = plainLabel(text, 11, frame);
        fitToCard(error);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        tint(error, red);
        layout->addWidget(error);
    };
    if (row && row->error)
        errorLine(*row->error);
    layout->addWidget(fieldRow(QStringLiteral("indexed_at"),
        row && row->indexedAt ? timestamp(*row->indexedAt) : tr("never"), false, false, frame));
    layout->addWidget(fieldRow(QStringLiteral("vision_at"),
        row && row->visionAt ? timestamp(*row->visionAt) : tr("never"), false, false, frame));
    const std::optional<QString> device = visionDeviceName(m_snapshot);
    layout->addWidget(fieldRow(QStringLiteral("vision_device"), device.value_or(tr("this computer")), false, false, frame));
    if (row && row->visionError && !row->visionError->isEmpty())
        errorLine(*row->visionError);
    layout->addWidget(horizontalDivider(frame));

    // The analysis switch is read live and not from the snapshot, so a rebuild follows the setting
    // even before the next load.
    const bool visionOn = m_services.indexer.progress().visionEnabled;
    // Adds one line with symbol, title and status. titleSecondary mutes the title for a pass that
    // is not in use.
    const auto passLine = [&](const QString &title, bool titleSecondary, const QString &sym, const QColor &color,
                              const QString &status) {
        auto *line = new QWidget(frame);
        auto *lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(8);
        lineLayout->addWidget(symbolLabel(sym, color, 11, line));
        QLabel *titleLabel = plainLabel(title, 11, line);
        if (titleSecondary)
            tint(titleLabel, secondary(this));
        titleLabel->setWordWrap(true);
        lineLayout->addWidget(titleLabel, 1);
        QLabel *statusLabel = plainLabel(status, 10, line);
        tint(statusLabel, secondary(this));
        lineLayout->addWidget(statusLabel);
        layout->addWidget(line);
    };
    // A row with a stored device name says where its analysis was made: the name "Studio" gives
    // "done (from the cloud library, Studio)".
    const QString done = device ? tr("done (from the cloud library, %1)").arg(*device) : tr("done");
    // The metadata bit decides between done and queued. Without a row nothing is known about the
    // file yet, so the line shows a dash and not "queued".
    if (row && (row->stages & SearchStage::metadata))
        passLine(tr("META — file name, EXIF, sidecar"), false, QStringLiteral("checkmark.circle.fill"), green, tr("done"));
    else if (row)
        passLine(tr("META — file name, EXIF, sidecar"), false, QStringLiteral("clock"), orange, tr("queued"));
    else
        passLine(tr("META — file name, EXIF, sidecar"), false, QStringLiteral("clock"), secondary(this), dash);
    // A finished pass stays marked as done after the analysis has been switched off; just its
    // title is muted. An unfinished pass is queued if the analysis is on and the file has a row, a
    // dash if there is no row, and off otherwise.
    const auto analysisLine = [&](const QString &title, bool isDone) {
        if (isDone)
            passLine(title, !visionOn, QStringLiteral("checkmark.circle.fill"), green, done);
        else if (visionOn && row)
            passLine(title, false, QStringLiteral("clock"), orange, tr("queued"));
        else if (visionOn)
            passLine(title, false, QStringLiteral("clock"), secondary(this), dash);
        else
            passLine(title, true, QStringLiteral("moon.zzz"), secondary(this), tr("off"));
    };
    // Without an installed classifier the analysis reads text, faces and the feature print only.
    const InstalledImageClassifier &classifier = *InstalledImageClassifier::shared();
    const InstalledImageClassifier::Status classifierStatus = classifier.status();
    const bool recognizes = classifierStatus.state == InstalledImageClassifier::State::Installed;
    // Both the stage bit and a version above zero are needed here, the same test that visionCard()
    // makes for its own hint.
    analysisLine(recognizes ? tr("ANALYSIS — objects and scenes, faces, similarity")
                            : tr("ANALYSIS — faces, similarity (no object classifier here)"),
        row && (row->stages & SearchStage::vision) && row->visionVersion > 0);
    if (!recognizes) {
        QLabel *where = plainLabel(InstalledImageClassifier::explanation(classifierStatus, classifier.folder()), 10, frame);
        where->setObjectName(QStringLiteral("classifierExplanation"));
        where->setWordWrap(true);
        where->setTextInteractionFlags(Qt::TextSelectableByMouse);
        tint(where, secondary(this));
        layout->addWidget(where);
    }
    analysisLine(tr("OCR — text in the photo"), row && (row->stages & SearchStage::ocr));
    passLine(tr("CAPTION — a sentence describing it"), true, QStringLiteral("circle.dotted"), secondary(this), tr("not yet"));
    // The language model reads the searches, not the photos; a model file that failed is named here
    // too, as the classifier's is.
    if (const std::optional<QString> model = OnDeviceLanguageModel::shared()->failedFileMessage()) {
        QLabel *why = plainLabel(*model, 10, frame);
        why->setObjectName(QStringLiteral("languageModelExplanation"));
        why->setWordWrap(true);
        why->setTextInteractionFlags(Qt::TextSelectableByMouse);
        tint(why, secondary(this));
        layout->addWidget(why);
    }
    return frame;
}

// Shows what the analysis found: tags, number of faces, feature print and text, with the button
// that searches for similar photos. Every part copes with a missing row, so the card is also
// complete before the first snapshot.
QWidget *SearchIndexInspectorView::visionCard(const ImageFile &image)
{
    QFrame *frame = card(this, 10);
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());
    layout->addWidget(heading(QStringLiteral("eye"), tr("On-device analysis"), frame));
    const std::optional<SearchIndex::IndexedImage> row = m_snapshot ? m_snapshot->row : std::nullopt;
    const bool analysed = row && (row->stages & SearchStage::vision) && row->visionVersion >= 1;
    if (!analysed) {
        QLabel *status = plainLabel(m_services.indexer.progress().visionEnabled
                ? tr("Not analyzed yet. The analysis runs after the metadata pass, on the thumbnail the app has already "
                     "made — it never opens the original — and it stops while you are working.")
                : tr("Photo content analysis is off (Settings ▸ Search)."),
            10, frame);
        status->setWordWrap(true);
        tint(status, secondary(this));
        layout->addWidget(status);
    }
    if (m_snapshot && !m_snapshot->tags.isEmpty()) {
        auto *tags = new QVBoxLayout;
        tags->setSpacing(4);
        for (const SearchIndex::VisionTag &tag : m_snapshot->tags) {
            auto *row = new VisionTagRow(tag.label, tag.confidence, tag.exportedAt.has_value(), frame);
            // The click may come after m_snapshot has been replaced, so the handler keeps its own
            // copy of the label and not a reference to the tag.
            const QString label = tag.label;
            connect(row, &QAbstractButton::clicked, this, [label] { postFocusSearchField(label); });
            tags->addWidget(row);
        }
        layout->addLayout(tags);
    }
    const int faces = row ? row->faceCount : 0;
    const bool print = row && row->hasFeaturePrint;
    auto *facts = new QWidget(frame);
    auto *factsLayout = new QHBoxLayout(facts);
    factsLayout->setContentsMargins(0, 0, 0, 0);
    factsLayout->setSpacing(12);
    QLabel *faceLabel = plainLabel(tr("%1 faces").arg(faces), 10, facts);
    if (faces < 1)
        tint(faceLabel, secondary(this));
    QLabel *printLabel = plainLabel(print ? tr("fingerprint stored") : tr("no fingerprint"), 10, facts);
    if (!print)
        tint(printLabel, secondary(this));
    factsLayout->addWidget(faceLabel);
    factsLayout->addWidget(printLabel);
    factsLayout->addStretch();
    layout->addWidget(facts);
    if (row && !row->ocrText.isEmpty()) {
        QLabel *title = plainLabel(tr("Text read in the photo (OCR)"), 10, frame);
        fitToCard(title);
        tint(title, secondary(this));
        layout->addWidget(title);
        auto *text = new QPlainTextEdit(row->ocrText, frame);
        text->setReadOnly(true);
        // A long text scrolls inside its own field instead of pushing the rest of the cards far
        // down.
        text->setMaximumHeight(120);
        QFont font = text->font();
        font.setFamily(QStringLiteral("monospace"));
        font.setPointSizeF(11);
        text->setFont(font);
        layout->addWidget(text);
    } else if (analysed) {
        QLabel *none = plainLabel(tr("No text found in this photo."), 10, frame);
        fitToCard(none);
        tint(none, secondary(this));
        layout->addWidget(none);
    }
    auto *similar = new QPushButton(tr("Find Similar"), frame);
    similar->setObjectName(QStringLiteral("FindSimilar"));
    // The search compares feature prints, so it needs a stored one; during a running search the
    // button is disabled to keep a second one from starting.
    similar->setEnabled(print && !m_findingSimilar);
    // The image is captured by value, so a click acts on the photo this card was built for.
    connect(similar, &QPushButton::clicked, this, [this, image] { startFindSimilar(image); });
    auto *similarRow = new QHBoxLayout;
    similarRow->addWidget(similar);
    if (m_findingSimilar) {
        auto *busy = new QProgressBar(frame);
        // A range from 0 to 0 makes QProgressBar show a moving busy indicator instead of a
        // percentage.
        busy->setRange(0, 0);
        busy->setFixedSize(40, 8);
        similarRow->addWidget(busy);
    }
    similarRow->addStretch();
    layout->addLayout(similarRow);
    return frame;
}

// Lists the word groups made by wordGroups(), each with a title and its chips. A chip with a term
// is a button that puts this term in the search field; one without a term is just shown, with a
// tooltip that says why.
QWidget *SearchIndexInspectorView::wordsCard(const QList<WordGroup> &groups)
{
    QFrame *frame = card(this, 10);
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());
    layout->addWidget(heading(QStringLiteral("magnifyingglass"), tr("Searchable words"), frame));
    QLabel *intro = plainLabel(tr("Every term the index will match for this photo. Click one to search it."), 10, frame);
    intro->setWordWrap(true);
    tint(intro, secondary(this));
    layout->addWidget(intro);
    for (const WordGroup &group : groups) {
        QLabel *title = plainLabel(group.title, 10, frame);
        fitToCard(title);
        tint(title, secondary(this));
        layout->addWidget(title);
        // An empty group keeps its title and says whether the words are still to come or there are
        // none, so a gap is not mistaken for a missing group.
        if (group.chips.isEmpty()) {
            QLabel *none = plainLabel(group.notYet ? tr("not yet") : tr("nothing here"), 10, frame);
            QColor faded = secondary(this);
            faded.setAlphaF(0.7);
            tint(none, faded);
            none->setContentsMargins(2, 0, 0, 0);
            layout->addWidget(none);
            continue;
        }
        auto *chips = new QWidget(frame);
        auto *flow = new ChipFlow(5, chips);
        for (const WordChip &chip : group.chips) {
            auto *button = new QToolButton(chips);
            // A chip never widens the card past the panel: a long word is shortened in the middle.
            const QString shown = button->fontMetrics().elidedText(chip.label, Qt::ElideMiddle, kWidestChip);
            // The text is shortened before the ampersands are doubled. The other way round, the
            // measured width would count characters that are not drawn, and the cut could split a
            // pair.
            button->setText(literalButtonText(shown));
            button->setAutoRaise(!chip.term);
            button->setEnabled(true);
            if (chip.term) {
                button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(10,132,255,46); border: 1px solid "
                                                     "rgba(10,132,255,90); border-radius: 9px; padding: 1px 8px; }"));
                button->setToolTip(plainToolTip(chip.help.value_or(tr("Search “%1”").arg(*chip.term))));
                // The search uses the chip's term, which can differ from the label on the button.
                // The copy keeps it valid after the group list is gone.
                const QString term = *chip.term;
                connect(button, &QToolButton::clicked, this, [term] { postFocusSearchField(term); });
            } else {
                button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(255,255,255,15); border: none; "
                                                     "border-radius: 9px; padding: 1px 8px; color: palette(placeholder-text); }"));
                button->setToolTip(plainToolTip(chip.help.value_or(tr("The query grammar does not filter by this yet."))));
            }
            flow->addWidget(button);
        }
        layout->addWidget(chips);
    }
    return frame;
}

// Shows the stored row column by column, with the values on disk beside those in the index where
// they can differ. With no row most fields are a dash, and the button offers to index the file.
QWidget *SearchIndexInspectorView::documentCard(const ImageFile &image, const QList<WordGroup> &)
{
    QFrame *frame = card(this, 6);
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());
    layout->addWidget(heading(QStringLiteral("ladybug"), tr("Debug"), frame));
    const std::optional<SearchIndex::IndexedImage> row = m_snapshot ? m_snapshot->row : std::nullopt;
    const auto orDash = [](const QString &text) { return text.isEmpty() ? dash : text; };
    // Keys are column names and stay untranslated. Values are monospaced unless the caller says
    // otherwise, and warn colours a value that deserves attention.
    const auto add = [&](const char *key, const QString &value, bool mono = true, bool warn = false) {
        layout->addWidget(fieldRow(QString::fromLatin1(key), value, mono, warn, frame));
    };
    add("id", row ? QString::number(row->id) : dash, false);
    // A file without a row still shows its path, taken from the selected image.
    add("path", row ? row->path : image.url);
    add("root_path", row ? orDash(row->rootPath) : dash);
    add("mount_point", row ? orDash(row->mountPoint) : dash);
    add("available", row ? (row->available ? QStringLiteral("1") : QStringLiteral("0")) : dash, false, row && !row->available);
    layout->addWidget(horizontalDivider(frame));
    // Either side may be missing: the disk time when there is no snapshot or no time was read, the
    // index time when there is no row. Both go to diskVersusIndex() as optionals, and the row
    // turns orange when the snapshot finds that they differ.
    const auto diskTime = m_snapshot && m_snapshot->diskMTime ? std::optional(timestampOfSeconds(*m_snapshot->diskMTime)) : std::nullopt;
    add("file_mtime", diskVersusIndex(diskTime, row ? std::optional(timestampOfSeconds(row->fileMTime)) : std::nullopt), true,
        m_snapshot && m_snapshot->fileTimeChanged());
    const auto diskSize = m_snapshot && m_snapshot->diskSize ? std::optional(byteCount(*m_snapshot->diskSize)) : std::nullopt;
    add("file_size", diskVersusIndex(diskSize, row ? std::optional(byteCount(row->fileSize)) : std::nullopt), true,
        m_snapshot && m_snapshot->fileSizeChanged());
    // A time of zero or less is shown as a dash; formatted as a timestamp it would read as a real
    // date.
    const auto sidecarText = [](double seconds) { return seconds > 0 ? timestampOfSeconds(seconds) : dash; };
    add("sidecar_mtime",
        diskVersusIndex(m_snapshot ? std::optional(sidecarText(m_snapshot->sidecarMTime)) : std::nullopt,
            row ? std::optional(sidecarText(row->sidecarMTime)) : std::nullopt),
        true, m_snapshot && m_snapshot->sidecarTimeChanged());
    // Stages are a set of bits, so they are shown in hexadecimal: a value of 11 appears as 0xb.
    add("stages", row ? QStringLiteral("0x") + QString::number(row->stages, 16) : dash);
    layout->addWidget(horizontalDivider(frame));
    QLabel *fts = plainLabel(tr("Full-text document (as stored)"), 10, frame);
    fitToCard(fts);
    tint(fts, secondary(this));
    layout->addWidget(fts);
    add("name", row ? row->name : dash);
    add("keywords_text", row ? orDash(row->keywordsText) : dash);
    add("camera_model", row ? row->cameraModel.value_or(dash) : dash);
    add("lens", row ? row->lens.value_or(dash) : dash);
    add("vision_text", row ? orDash(row->visionText) : dash);
    add("ocr_text", row ? orDash(row->ocrText) : dash);
    add("stem (trigram)", row ? row->stem : dash);

    // The buttons go on to a second line rather than widen the card.
    auto *actionRow = new QWidget(frame);
    auto *actions = new ChipFlow(8, actionRow);
    actions->setContentsMargins(0, 4, 0, 0);
    auto *reindexButton = new QPushButton(row ? tr("Reindex This File") : tr("Index This File"), actionRow);
    reindexButton->setObjectName(QStringLiteral("Reindex"));
    reindexButton->setEnabled(SearchIndexer::isIndexingEnabled());
    connect(reindexButton, &QPushButton::clicked, this, [this, image] { reindex(image); });
    auto *copy = new QPushButton(tr("Copy Debug Info"), actionRow);
    copy->setObjectName(QStringLiteral("CopyDebugInfo"));
    // The report is put together at the click, so it holds the indexer's progress of that moment
    // and not that of the last rebuild.
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(debugReport()); });
    actions->addWidget(reindexButton);
    actions->addWidget(copy);
    // The indicator appears while a load with showBusy is under way, and applySnapshot() clears
    // the flag before it rebuilds.
    if (m_loading) {
        auto *busy = new QProgressBar(actionRow);
        busy->setRange(0, 0);
        busy->setFixedSize(40, 8);
        actions->addWidget(busy);
    }
    layout->addWidget(actionRow);
    if (!SearchIndexer::isIndexingEnabled()) {
        QLabel *off = plainLabel(tr("Background indexing is off (Settings ▸ Search)."), 10, frame);
        fitToCard(off);
        tint(off, secondary(this));
        layout->addWidget(off);
    }
    return frame;
}

// Gives the report for the selected image from the same snapshot and word groups that the cards
// use, or an empty string when nothing is selected.
QString SearchIndexInspectorView::debugReport() const
{
    const std::optional<ImageFile> image = m_services.selection.selectedImage();
    if (!image)
        return {};
    // The namespace has to be written out, because inside this class the bare name means the
    // method itself.
    return inspection::debugReport(*image, m_snapshot, m_services.indexer.progress(),
        wordGroups(m_snapshot, image, m_services.translations));
}

// Collects the texts of the current tree in widget order. Labels without text, such as the
// symbols, are left out, and doubled ampersands of buttons are turned back, so "R&&D" is returned
// as "R&D".
QStringList SearchIndexInspectorView::shownTexts() const
{
    QStringList texts;
    if (!m_scroll->widget())
        return texts;
    for (const QWidget *child : m_scroll->widget()->findChildren<QWidget *>()) {
        if (const auto *label = qobject_cast<const QLabel *>(child); label && !label->text().isEmpty())
            texts.append(label->text());
        else if (const auto *button = qobject_cast<const QAbstractButton *>(child))
            texts.append(QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&")));
    }
    return texts;
}

// Runs the similarity search off the main thread and passes a result set to the presentSearch hook
// if one is set. m_findingSimilar is read and written on the main thread only, so it needs no
// lock.
void SearchIndexInspectorView::startFindSimilar(const ImageFile &image)
{
    if (m_findingSimilar)
        return;
    m_findingSimilar = true;
    // Shows the busy indicator and disables the button before the search is queued.
    rebuild();
    QPointer<SearchIndexInspectorView> self(this);
    SearchIndex *index = &m_services.index;
    const QString url = image.url;
    DispatchQueue::global(QoS::UserInitiated).async([self, index, url] {
        SearchEngine::SimilarOutcome outcome = SearchEngine(*index, nullptr).findSimilar(url);
        DispatchQueue::main().async([self, outcome = std::move(outcome)] {
            if (!self)
                return;
            // The flag is cleared before the rebuild, since visionCard() reads it to decide
            // whether the button can be used again.
            self->m_findingSimilar = false;
            if (const auto *results = std::get_if<SearchResultSet>(&outcome); results && self->m_services.presentSearch)
                self->m_services.presentSearch(*results);
            self->rebuild();
        });
    });
}

// Has one file indexed again, in the background, and reloads the cards afterwards. Index and
// indexer are captured as plain pointers and must outlive the block.
void SearchIndexInspectorView::reindex(const ImageFile &image)
{
    const QString path = path::standardized(image.url);
    QPointer<SearchIndexInspectorView> self(this);
    SearchIndex *index = &m_services.index;
    SearchIndexer *indexer = &m_services.indexer;
    DispatchQueue::global(QoS::UserInitiated).async([self, index, indexer, path, image] {
        // Both steps are in one block so that the stages are reset before the file goes to the
        // indexer again.
        index->resetStages(path, true);
        // The indexer takes a folder and a list of its items; here the list holds just this image,
        // so the other files of the folder are not passed along.
        indexer->ingestFiles(QFileInfo(path).absolutePath(), { BrowserItem::image(image) });
        DispatchQueue::main().async([self] {
            if (self)
                self->reload(true);
        });
    });
}

} // namespace fq
