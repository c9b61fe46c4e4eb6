// The XMP Data tab; see XMPDataView.h.
#include "inspector/XMPDataView.h"

#include "inspector/InspectorWidgets.h"
#include "inspector/XMPDataFormat.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Workspace.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QStringDecoder>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace fq {

using namespace inspector;

namespace {

// The develop row's bar: a track with the value drawn from its centre, clamped to the track.
class ValueBar final : public QWidget
{
public:
    // The clamp stands here so that a row can carry its true fraction: an exposure of +6 EV
    // arrives as 1.2 and is drawn as a full half.
    ValueBar(double fraction, QWidget *parent)
        : QWidget(parent)
        , m_fraction(std::clamp(fraction, -1.0, 1.0))
    {
        setFixedSize(84, 3);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 31));
        painter.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
        // At a width of 84 each side has 42 pixels. A fraction of 0.5 is drawn from 42 to 63, and
        // -0.5 from 21 to 42, so a negative value grows leftwards from the centre.
        const double half = width() / 2.0;
        const double length = std::abs(m_fraction) * half;
        const double left = m_fraction >= 0 ? half : half - length;
        painter.setBrush(orange());
        painter.drawRoundedRect(QRectF(left, 0, length, height()), 1.5, 1.5);
    }

private:
    double m_fraction;
};

// A small label inside a rounded outline. The style sheet takes the colour as four numbers, so the
// stroke's alpha has to be passed along with red, green and blue.
QWidget *capsule(const QString &text, const QColor &stroke, QWidget *parent)
{
    QLabel *chip = label(text, parent, 9, Tone::Secondary);
    chip->setContentsMargins(8, 3, 8, 3);
    chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid rgba(%1,%2,%3,%4); border-radius: 8px; }")
                            .arg(stroke.red())
                            .arg(stroke.green())
                            .arg(stroke.blue())
                            .arg(stroke.alpha()));
    return chip;
}

} // namespace

// An empty loader is replaced by load(), so reload() calls m_loader without a test. The alias
// lookup may stay empty and is tested there.
XMPDataView::XMPDataView(QWidget *parent, Loader loader, AliasOrigin aliasOrigin)
    : InspectorTab(parent)
    , m_loader(loader ? std::move(loader) : Loader(&XMPDataView::load))
    , m_aliasOrigin(std::move(aliasOrigin))
    , m_scroll(fillWithScrollArea(this))
{
    setObjectName(QStringLiteral("XMPDataView"));
    // Gives the scroll area its content before the first setImage().
    rebuild();
    QPointer<XMPDataView> self(this);
    for (const QLatin1StringView name : { notification::XMPRatingChanged, notification::XMPLabelChanged,
             notification::XMPOrientationChanged, notification::XMPMetadataReset, notification::CacheInvalidated }) {
        // One handler serves all the names in the list, and each token is kept for the destructor
        // to hand back. The handler goes to the main queue, since reload() rebuilds widgets.
        m_observers.append(NotificationCenter::defaultCenter().addObserver(
            QString(name), nullptr, DispatchQueue::main(), [self](const Notification &note) {
                // A notification without an image path is ignored. Both paths are standardized
                // before they are compared, so two spellings of one file still match and other
                // images' changes cause no load.
                const QString image = note.userInfo.value(QString(userInfoKey::imageURL)).toString();
                if (self && self->m_image && !image.isEmpty()
                    && path::standardized(image) == path::standardized(*self->m_image))
                    self->reload();
            }));
    }
}

// The notification centre is shared and lives on after the view, so without this its handlers
// would stay registered.
XMPDataView::~XMPDataView()
{
    for (const NotificationCenter::ObserverToken &token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
}

// The default loader, which reload() runs on a background queue: it uses a manager of its own and
// touches no member of the view. Each early return hands back what is known so far, with the
// metadata and path set and rawXML empty.
XMPDataSnapshot XMPDataView::load(const QString &imagePath)
{
    XMPSidecarManager manager;
    XMPDataSnapshot snapshot;
    snapshot.metadata = manager.readMetadata(imagePath);
    // The path is filled even when no sidecar is found, so sidecarExists, not an empty path, tells
    // whether there is a file.
    snapshot.sidecarPath = manager.findSidecar(imagePath).value_or(XMPWriter::sidecarURL(imagePath));
    snapshot.sidecarExists = QFileInfo::exists(snapshot.sidecarPath);
    if (!snapshot.sidecarExists)
        return snapshot;
    QFile file(snapshot.sidecarPath);
    if (!file.open(QIODevice::ReadOnly))
        return snapshot;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Assigning to a QString is what runs the decoding, so hasError() has an answer only after
    // this line.
    QString text = decoder(file.readAll());
    // A file that is not valid UTF-8 leaves rawXML empty, and rebuild() then offers no XML
    // section; the metadata read above is still shown.
    if (!decoder.hasError())
        snapshot.rawXML = std::move(text);
    return snapshot;
}

// Nothing is compared with the image before, so setting the same one again reads its files again.
void XMPDataView::setImage(const std::optional<QString> &imageURL)
{
    m_image = imageURL;
    reload();
}

void XMPDataView::revealSidecar()
{
    // Without a sidecar the path names a file that does not exist, and there is nothing to show.
    if (!m_snapshot.sidecarExists || m_snapshot.sidecarPath.isEmpty())
        return;
    Workspace::shared().revealInFileManager({ m_snapshot.sidecarPath });
}

void XMPDataView::reload()
{
    // Without an image nothing is loaded: the old snapshot and alias are dropped first, and
    // rebuild() then shows the empty state.
    if (!m_image) {
        m_snapshot = {};
        m_alias.reset();
        rebuild();
        return;
    }
    rebuild();
    QPointer<XMPDataView> self(this);
    const QString path = *m_image;
    // The loader and the alias lookup are copied into the task, so the background thread reads no
    // member of the view. Both must therefore be callable off the main thread, and `self` is
    // tested only back on the main queue.
    DispatchQueue::global(QoS::UserInitiated).async([self, path, loader = m_loader, aliasOrigin = m_aliasOrigin] {
        XMPDataSnapshot snapshot = loader(path);
        std::optional<QString> alias = aliasOrigin ? aliasOrigin(path) : std::nullopt;
        DispatchQueue::main().async([self, path, snapshot = std::move(snapshot), alias = std::move(alias)] {
            // A slower load of an image selected before must not replace the current one's.
            if (!self || self->m_image != path)
                return;
            self->m_snapshot = snapshot;
            // An empty alias is stored as none, so fileCard() has only the optional to test.
            self->m_alias = alias && !alias->isEmpty() ? alias : std::nullopt;
            // Each finished load closes the XML again, including one caused by a notification for
            // the same image.
            self->m_showXML = false;
            self->rebuild();
        });
    });
}

// Needs m_image to be set, as it is dereferenced without a test; rebuild() returns before this
// call when there is none.
QWidget *XMPDataView::fileCard(QWidget *parent)
{
    auto *card = new Card(controlBackground(this), parent);
    card->setObjectName(QStringLiteral("XMPFileCard"));
    card->body()->setSpacing(4);
    const QFileInfo info(*m_image);
    card->body()->addWidget(label(info.fileName(), card, 14, Tone::Primary, false, true));
    QLabel *folder = label(info.path() + QLatin1Char('/'), card, 9, Tone::Secondary);
    folder->setWordWrap(true);
    card->body()->addWidget(folder);
    const auto &metadata = m_snapshot.metadata;
    // The date is three optional levels deep, and a gap at any of them only leaves the line out.
    if (metadata && metadata->basic && metadata->basic->modifyDate) {
        const QLocale locale;
        const QDateTime date = metadata->basic->modifyDate->toLocalTime();
        card->body()->addWidget(label(QStringLiteral("Modified ") + locale.toString(date.date(), QLocale::ShortFormat)
                + QLatin1Char(' ') + locale.toString(date.time(), QLocale::ShortFormat),
            card, 9, Tone::Secondary));
    }
    // Created without a parent; addLayout() below hands it to the card's layout. The chips have
    // the card as their parent from the start.
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    chips->setContentsMargins(0, 4, 0, 0);
    if (m_snapshot.sidecarExists) {
        auto *button = new QToolButton(card);
        button->setObjectName(QStringLiteral("XMPSidecarButton"));
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(Symbols::icon(QStringLiteral("doc.text.fill"), orange(), 12));
        // A file name is plain text: "&" in it is no keyboard mnemonic.
        button->setText(QFileInfo(m_snapshot.sidecarPath).fileName().replace(u'&', QStringLiteral("&&")));
        button->setToolTip(plainToolTip(QStringLiteral("Show Sidecar in File Manager")));
        button->setStyleSheet(QStringLiteral("QToolButton { color: rgb(255,149,0); border: 1px solid rgba(255,149,0,128);"
                                             " border-radius: 9px; padding: 2px 8px; }"));
        connect(button, &QToolButton::clicked, this, &XMPDataView::revealSidecar);
        chips->addWidget(button);
    } else {
        QWidget *none = capsule(QStringLiteral("No sidecar"), QColor(128, 128, 128, 90), card);
        none->setObjectName(QStringLiteral("XMPNoSidecar"));
        chips->addWidget(none);
    }
    // Stands beside the sidecar button or the "No sidecar" capsule, whichever was added.
    if (m_alias)
        chips->addWidget(capsule(QStringLiteral("alias of ") + *m_alias, QColor(128, 128, 128, 90), card));
    chips->addStretch(1);
    card->body()->addLayout(chips);
    return card;
}

// Returns null when there is nothing to show, and rebuild() then adds no card. lookCard() and
// ratingCard() do the same.
QWidget *XMPDataView::developCard(const CameraRawSettings &settings, QWidget *parent)
{
    const QList<XMPDevelopRow> rows = xmpDataFormat::developRows(settings);
    // Both are needed: rows alone give no card while hasSettings is false.
    if (!settings.hasSettings || rows.isEmpty())
        return nullptr;
    auto *card = new Card(QColor(255, 255, 255, 10), parent);
    card->setObjectName(QStringLiteral("XMPDevelopCard"));
    card->body()->setSpacing(4);
    card->body()->addWidget(cardTitle(QStringLiteral("Develop"), card));
    for (const XMPDevelopRow &row : rows) {
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        line->setContentsMargins(0, 2, 0, 2);
        QLabel *key = label(row.label, card, 11, Tone::Secondary);
        // The shared minimum width lines the values up in a column; a longer label still gets the
        // room it needs.
        key->setMinimumWidth(92);
        line->addWidget(key);
        // The accent goes by the text's sign, not the number: "+0.50 EV" has it, "-20" and "5500
        // K" do not, and a relative temperature of 0 does because it is written "+0".
        line->addWidget(label(row.value, card, 12,
            row.value.startsWith(QLatin1Char('+')) ? Tone::Accent : Tone::Primary, true));
        line->addStretch(1);
        // Kelvin temperature, straighten and crop have no bar; their lines end with the stretch.
        if (row.bar)
            line->addWidget(new ValueBar(*row.bar, card));
        card->body()->addLayout(line);
    }
    return card;
}

// Goes by the chips alone and does not ask for hasSettings, so this card can appear without the
// Develop card.
QWidget *XMPDataView::lookCard(const CameraRawSettings &settings, QWidget *parent)
{
    const QList<XMPLookChip> chips = xmpDataFormat::lookChips(settings);
    if (chips.isEmpty())
        return nullptr;
    auto *card = new Card(QColor(255, 255, 255, 10), parent);
    card->setObjectName(QStringLiteral("XMPLookCard"));
    card->body()->addWidget(cardTitle(QStringLiteral("Look"), card));
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    for (const XMPLookChip &chip : chips) {
        auto *box = new Card(QColor(255, 255, 255, 18), card);
        // Replaces the Card's usual padding of 10, which would be too much around a single chip.
        box->body()->setContentsMargins(8, 4, 8, 4);
        auto *parts = new QHBoxLayout;
        parts->setSpacing(4);
        parts->addWidget(label(chip.label, box, 9, chip.on ? Tone::Accent : Tone::Secondary, false, true));
        parts->addWidget(label(chip.value, box, 11, chip.on ? Tone::Primary : Tone::Secondary, true));
        box->body()->addLayout(parts);
        // Maximum keeps the box from growing past its contents in either direction, so the stretch
        // after the chips takes the spare width.
        box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        line->addWidget(box);
    }
    line->addStretch(1);
    card->body()->addLayout(line);
    return card;
}

QWidget *XMPDataView::ratingCard(const BasicXMPMetadata &basic, QWidget *parent)
{
    // A rating of 0 or below counts as unrated, so starsText() is called here with at least 1. A
    // rating of 7 still passes and shows five filled stars.
    const bool rated = basic.rating && *basic.rating >= 1;
    // Either one is enough for a card: a label alone gives one without stars.
    if (!rated && !basic.label)
        return nullptr;
    auto *card = new Card(QColor(255, 255, 255, 10), parent);
    card->setObjectName(QStringLiteral("XMPRatingCard"));
    card->body()->addWidget(cardTitle(QStringLiteral("Rating"), card));
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    if (rated)
        line->addWidget(label(xmpDataFormat::starsText(*basic.rating), card, 13, Tone::Accent));
    if (basic.label) {
        QLabel *chip = label(*basic.label, card, 10);
        chip->setContentsMargins(8, 2, 8, 2);
        chip->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,26); border-radius: 8px; }"));
        line->addWidget(chip);
    }
    line->addStretch(1);
    card->body()->addLayout(line);
    return card;
}

// Builds the whole content anew from m_image, m_snapshot, m_alias and m_showXML. setWidget() takes
// ownership of the new widget and deletes the one before it, so no pointer to a card or button may
// be kept from one call to the next.
void XMPDataView::rebuild()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    // Must come before fileCard(), which needs an image.
    if (!m_image) {
        column->addWidget(emptyState(QString(), { QStringLiteral("Select an image to view XMP data") }, content));
        m_scroll->setWidget(content);
        return;
    }
    column->addWidget(fileCard(content));
    const auto &metadata = m_snapshot.metadata;
    if (metadata && metadata->cameraRawSettings) {
        if (QWidget *card = developCard(*metadata->cameraRawSettings, content))
            column->addWidget(card);
        if (QWidget *card = lookCard(*metadata->cameraRawSettings, content))
            column->addWidget(card);
    }
    if (metadata && metadata->basic)
        if (QWidget *card = ratingCard(*metadata->basic, content))
            column->addWidget(card);
    // Empty text means no sidecar, one that could not be read or decoded, or an empty file; the
    // toggle is then left out too.
    if (!m_snapshot.rawXML.isEmpty()) {
        QToolButton *toggle = disclosure(QStringLiteral("Raw XML (")
                + QString::number(xmpDataFormat::lineCount(m_snapshot.rawXML)) + QStringLiteral(" lines)"),
            m_showXML, content);
        toggle->setObjectName(QStringLiteral("XMPRawXMLToggle"));
        column->addWidget(toggle);
        connect(toggle, &QToolButton::toggled, this, [this](bool show) {
            // rebuild() deletes the toggle whose signal is being handled, so a direct call would
            // destroy the sender in the middle of its own signal. Queued, it runs once the handler
            // has returned, and it is dropped if the view is gone by then.
            QMetaObject::invokeMethod(this, [this, show] {
                m_showXML = show;
                rebuild();
            }, Qt::QueuedConnection);
        });
        if (m_showXML) {
            auto *xml = new QPlainTextEdit(content);
            xml->setObjectName(QStringLiteral("XMPRawXML"));
            xml->setReadOnly(true);
            // Set as plain text, so the tags show as written and are not taken as markup.
            xml->setPlainText(m_snapshot.rawXML);
            QFont font(QStringLiteral("monospace"));
            // Where no family has this name, the hint leads Qt to another fixed-width font.
            font.setStyleHint(QFont::Monospace);
            font.setPointSize(10);
            xml->setFont(font);
            xml->setMinimumHeight(240);
            column->addWidget(xml);
        }
    }
    // The same settings are tested a second time because the footer belongs below the XML section,
    // not with the cards above it.
    if (metadata && metadata->cameraRawSettings)
        if (const auto footer = xmpDataFormat::versionFooter(*metadata->cameraRawSettings)) {
            auto *line = new QHBoxLayout;
            line->setContentsMargins(4, 0, 4, 0);
            line->addWidget(label(*footer, content, 9, Tone::Secondary));
            line->addStretch(1);
            column->addLayout(line);
        }
    // Takes the spare height, so a short column stays at the top.
    column->addStretch(1);
    m_scroll->setWidget(content);
}

} // namespace fq
