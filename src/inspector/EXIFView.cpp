// The EXIF tab; see EXIFView.h.
#include "inspector/EXIFView.h"

#include "inspector/EXIFFormat.h"
#include "inspector/InspectorWidgets.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Symbols.h"
#include "utils/metadata/ImageProperties.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

using namespace inspector;

// Shows the metadata of the selected image by building the whole content anew from three pieces of
// state: the image path, its properties and whether the full list is open. A selection goes
// through load(), which draws the new header at once, reads the file on a background queue and
// returns to the main thread to store the properties and rebuild. Each rebuild replaces the scroll
// area's widget, so no pointer into the old content may be kept. The scroll area therefore has to
// exist before the constructor's first rebuild.
EXIFView::EXIFView(QWidget *parent, PropertiesReader reader)
    : InspectorTab(parent)
    , m_reader(reader ? std::move(reader) : PropertiesReader(&EXIFView::readProperties))
    , m_scroll(fillWithScrollArea(this))
{
    setObjectName(QStringLiteral("EXIFView"));
    rebuild();
}

QVariantMap EXIFView::readProperties(const QString &path)
{
    // An unreadable file becomes an empty dictionary, which rebuild() shows as "No metadata
    // available".
    return readImageProperties(path).value_or(QVariantMap());
}

void EXIFView::setImage(const std::optional<QString> &imageURL)
{
    // The path is not compared with the current one, so setting the same image again reads its
    // file again.
    m_image = imageURL;
    load();
}

void EXIFView::setShowsAllMetadata(bool show)
{
    // Rebuilding recreates all the widgets, so an unchanged value stops here.
    if (m_showRaw == show)
        return;
    m_showRaw = show;
    rebuild();
}

void EXIFView::load()
{
    if (!m_image) {
        // Cleared so that the next image selected does not start out with the properties of the
        // one shown before.
        m_props.clear();
        rebuild();
        return;
    }
    // The previous properties stay under the new header until the load arrives.
    rebuild();
    // The tab may be destroyed while the file is read. The worker only carries this pointer along;
    // it is tested and used on the main thread, where widgets live and die.
    QPointer<EXIFView> self(this);
    const QString path = *m_image;
    // The path and the reader are captured as copies, so the worker touches no member of the tab
    // while the main thread may be changing it.
    DispatchQueue::global(QoS::UserInitiated).async([self, path, reader = m_reader] {
        QVariantMap props = reader(path);
        DispatchQueue::main().async([self, path, props = std::move(props)] {
            // A slower load of an image selected before must not replace the current one's.
            if (!self || self->m_image != path)
                return;
            self->m_props = props;
            self->rebuild();
        });
    });
}

void EXIFView::rebuild()
{
    // Created without a parent because setWidget() takes ownership and deletes the previous
    // content. Every way out of this method must therefore end in setWidget(), or the new content
    // leaks and the old one stays on screen.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);
    if (!m_image) {
        column->addWidget(emptyState(QStringLiteral("info.circle"),
            { QStringLiteral("Select an image to view EXIF data") }, content));
        m_scroll->setWidget(content);
        return;
    }

    auto *header = new Card(controlBackground(this), content);
    header->body()->setSpacing(3);
    auto *firstLine = new QHBoxLayout;
    firstLine->setSpacing(8);
    QLabel *name = label(QFileInfo(*m_image).fileName(), header, 14, Tone::Primary, false, true);
    name->setObjectName(QStringLiteral("EXIFFileName"));
    firstLine->addWidget(name, 0, Qt::AlignBaseline);
    if (const auto size = exifFormat::pixelSizeText(m_props)) {
        QLabel *pixels = label(*size, header, 10, Tone::Secondary);
        pixels->setObjectName(QStringLiteral("EXIFPixelSize"));
        firstLine->addWidget(pixels, 0, Qt::AlignBaseline);
    }
    firstLine->addStretch(1);
    header->body()->addLayout(firstLine);
    QLabel *path = label(*m_image, header, 9, Tone::Secondary);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setWordWrap(true);
    header->body()->addWidget(path);
    column->addWidget(header);

    // This is also what a first selection shows until its load arrives, since the dictionary is
    // still empty then.
    if (m_props.isEmpty()) {
        QLabel *none = label(QStringLiteral("No metadata available"), content, 0, Tone::Secondary);
        none->setObjectName(QStringLiteral("EXIFNoMetadata"));
        none->setContentsMargins(4, 0, 4, 0);
        column->addWidget(none);
        // The stretch takes the spare height, which keeps the cards at the top of a tall panel.
        column->addStretch(1);
        m_scroll->setWidget(content);
        return;
    }

    const QColor cardFill(255, 255, 255, 10);
    for (const EXIFSection &section : exifFormat::sections(m_props)) {
        auto *card = new Card(cardFill, content);
        card->setObjectName(QStringLiteral("EXIFSection:") + section.title);
        auto *title = new QHBoxLayout;
        title->setSpacing(4);
        auto *icon = new QLabel(card);
        // Drawn at the screen's pixel ratio and in the palette's colour as they are now; the
        // pixmap does not change until the next rebuild.
        icon->setPixmap(QPixmap::fromImage(Symbols::image(section.icon, 12,
            palette().color(QPalette::PlaceholderText), devicePixelRatioF())));
        title->addWidget(icon);
        title->addWidget(label(section.title, card, 11, Tone::Secondary, false, true));
        title->addStretch(1);
        card->body()->addLayout(title);
        for (const EXIFRow &row : section.rows) {
            auto *line = new QHBoxLayout;
            line->setSpacing(8);
            QLabel *key = label(row.key, card, 11, Tone::Secondary);
            // A common minimum width lines the values up in a column across the cards, as long as
            // the key fits in it.
            key->setMinimumWidth(92);
            line->addWidget(key, 0, Qt::AlignBaseline);
            // The stretch gives the value the rest of the line, where long text wraps.
            line->addWidget(selectableLabel(row.value, card, 12), 1, Qt::AlignBaseline);
            card->body()->addLayout(line);
        }
        column->addWidget(card);
    }

    // Computed even while the list is closed, because the toggle's title shows the number of rows.
    const QList<EXIFRow> rows = exifFormat::allMetadataRows(m_props);
    QToolButton *toggle = disclosure(
        QStringLiteral("All metadata (") + QString::number(rows.size()) + QStringLiteral(")"), m_showRaw, content);
    toggle->setObjectName(QStringLiteral("EXIFAllMetadata"));
    column->addWidget(toggle);
    // Connected after disclosure() has set the checked state, so building the toggle does not
    // trigger another rebuild.
    connect(toggle, &QToolButton::toggled, this, [this](bool show) {
        // Rebuilt after the click has been handled: the toggle belongs to the content replaced.
        QMetaObject::invokeMethod(this, [this, show] { setShowsAllMetadata(show); }, Qt::QueuedConnection);
    });
    // The labels are made only when the list is open, which keeps rebuilds cheap for images with
    // many properties.
    if (m_showRaw) {
        auto *list = new QWidget(content);
        auto *listColumn = new QVBoxLayout(list);
        listColumn->setContentsMargins(12, 0, 12, 0);
        listColumn->setSpacing(2);
        for (const EXIFRow &row : rows) {
            auto *entry = new QVBoxLayout;
            entry->setContentsMargins(0, 4, 0, 4);
            entry->setSpacing(2);
            entry->addWidget(label(row.key, list, 9, Tone::Secondary));
            // Size 0 leaves the default font size; only the family becomes monospace.
            entry->addWidget(selectableLabel(row.value, list, 0, true));
            listColumn->addLayout(entry);
        }
        column->addWidget(list);
    }
    column->addStretch(1);
    m_scroll->setWidget(content);
}

} // namespace fq
