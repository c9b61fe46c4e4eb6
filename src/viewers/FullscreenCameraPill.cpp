/*
 * Builds the one-line caption about how a picture was taken and shows it in a capsule.
 * setImageURL() clears the line, reads the metadata on a worker and returns to the main queue,
 * where captionLine() turns it into text and setLine() shows it. m_url, set before the read
 * starts, decides whether a finished read still belongs to the picture shown.
 */
#include "viewers/FullscreenCameraPill.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "utils/metadata/ImageMetadataReader.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include <cmath>

namespace fq {
namespace {

QString trimmedOfBlanks(const std::optional<QString> &text)
{
    if (!text)
        return {};
    qsizetype start = 0, end = text->size();
    // Only spaces and tabs are cut, and only at the ends; a text made of nothing else comes out
    // empty, and its part is then left out of the caption.
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text->at(start)))
        ++start;
    while (end > start && blank(text->at(end - 1)))
        --end;
    return text->mid(start, end - start);
}

// The C locale's digits whatever the user's.
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

QString FullscreenCameraPill::captionLine(const std::optional<ImageEXIFMetadata> &metadata)
{
    if (!metadata)
        return {};
    QStringList parts;
    const QString model = trimmedOfBlanks(metadata->cameraModel);
    if (!model.isEmpty()) {
        const QString make = trimmedOfBlanks(metadata->cameraMake);
        if (make.isEmpty()) {
            parts << model;
        } else {
            // The make is dropped when the model already contains its first word, whatever the
            // case: "ACME CORP" with "Acme X1" gives "Acme X1", but with "X1" gives "ACME CORP
            // X1".
            const QString lowered = make.toLower();
            const QStringList words = lowered.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString first = words.isEmpty() ? lowered : words.first();
            parts << (model.toLower().contains(first) ? model : make + QLatin1Char(' ') + model);
        }
    }
    const QString lens = trimmedOfBlanks(metadata->lens);
    if (!lens.isEmpty())
        parts << lens;
    if (metadata->focalLength && *metadata->focalLength > 0) {
        const double value = *metadata->focalLength;
        // Whole numbers lose the decimal: 50.0 gives "50 mm" and 23.5 gives "23.5 mm". The test
        // uses the unrounded value, so 49.96 gives "50.0 mm".
        parts << fixed(value, value == std::floor(value) ? 0 : 1) + QStringLiteral(" mm");
    }
    if (metadata->aperture && *metadata->aperture > 0) {
        const double value = *metadata->aperture;
        parts << QStringLiteral("f/") + fixed(value, value == std::floor(value) ? 0 : 1);
    }
    if (metadata->shutterSpeed && !metadata->shutterSpeed->isEmpty())
        parts << *metadata->shutterSpeed;
    if (metadata->iso && *metadata->iso >= 1)
        parts << QStringLiteral("ISO %1").arg(*metadata->iso);
    return parts.join(QStringLiteral(" · "));
}

FullscreenCameraPill::FullscreenCameraPill(QWidget *parent)
    : QFrame(parent)
    , m_symbol(new QLabel(this))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("cameraPill"));
    setStyleSheet(QStringLiteral("#cameraPill { background: rgba(255,255,255,41); border: 1px solid rgba(255,255,255,64);"
                                 " border-radius: 14px; }"
                                 " QLabel { color: white; font-size: 12pt; font-weight: 600; background: transparent; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 9, 16, 9);
    row->setSpacing(6);
    QFont captionFont = font();
    captionFont.setPointSizeF(12);
    // The symbol is as tall as the ascent of a 12 pt font. This repeats the 12pt of the style
    // sheet above, so the two sizes have to change together.
    const int side = QFontMetrics(captionFont).ascent();
    m_symbol->setPixmap(Symbols::icon(QStringLiteral("camera"), Qt::white, side).pixmap(side, side));
    // The text comes from the file, so anything in it that looks like markup is shown as it
    // stands.
    m_text->setTextFormat(Qt::PlainText);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    // An explicit hide keeps the capsule hidden when its parent is shown, until setLine() gets a
    // line that is not empty.
    hide();
}

void FullscreenCameraPill::setImageURL(const QString &imageURL)
{
    m_url = imageURL;
    setLine(QString());
    QPointer<FullscreenCameraPill> weak(this);
    DispatchQueue::global(QoS::UserInitiated).async([weak, imageURL] {
        const std::optional<ImageEXIFMetadata> metadata = ImageMetadataReader::shared().readMetadata(imageURL);
        DispatchQueue::main().async([weak, imageURL, metadata] {
            // The widget is touched on the main thread alone; the worker just passes the pointer
            // on. If the viewer moves from A to B before A's read ends, m_url is B and A's line is
            // dropped.
            if (weak && weak->m_url == imageURL)
                weak->setLine(captionLine(metadata));
        });
    });
}

void FullscreenCameraPill::setLine(const QString &line)
{
    m_line = line;
    m_text->setText(line);
    setToolTip(plainToolTip(line));
    setVisible(!line.isEmpty());
    adjustSize();
}

} // namespace fq
