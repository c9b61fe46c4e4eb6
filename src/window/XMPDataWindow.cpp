// The XMP data window; see XMPDataWindow.h.
#include "window/XMPDataWindow.h"

#include "platform/Expected.h"
#include "platform/files/FilePath.h"
#include "xmp/Exiv2Image.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <exiv2/exiv2.hpp>

#include <functional>
#include <memory>

namespace fq {

namespace {

// This text can appear even though open() found metadata: that test counts EXIF and IPTC entries
// too, and those may yield no XMP property.
const QString kNothingFound = QStringLiteral("=== No XMP Metadata Found ===\n\nThis image does not "
                                             "have XMP sidecar file or embedded XMP metadata.");
const QString kAlertInformative
    = QStringLiteral("This image does not have XMP sidecar file or embedded XMP metadata.");

// The function-local static gives open() and the test setter one shared handler. It starts empty,
// which means the message box is used.
XMPDataWindowController::AlertHandler &alertHandler()
{
    static XMPDataWindowController::AlertHandler handler;
    return handler;
}

// Reads the sidecar as UTF-8; the error's description on failure.
Expected<QString, QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return makeUnexpected(file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so only this check tells a partly read
    // file from a complete one.
    if (file.error() != QFileDevice::NoError)
        return makeUnexpected(file.errorString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder converts when its result is turned into a QString, so the explicit type matters:
    // hasError() below is meaningful only after that conversion.
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return makeUnexpected(QStringLiteral("The file “%1” couldn’t be opened because it isn’t "
                                             "valid UTF-8 text.")
                                  .arg(path::lastComponent(path)));
    }
    return text;
}

} // namespace

// The text is fetched once, during construction, so a later change to the sidecar or image does
// not reach an open window.
XMPDataWindowView::XMPDataWindowView(const QString &imageURL, QWidget *parent)
    : QWidget(parent)
    , m_imageURL(imageURL)
{
    setObjectName(QStringLiteral("XMPDataWindowView"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("XMPDataHeader"));
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto *row = new QHBoxLayout(header);
    auto *heading = new QLabel(QStringLiteral("XMP Metadata"), header);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    row->addWidget(heading);
    row->addStretch(1);
    auto *fileName = new QLabel(path::lastComponent(imageURL), header);
    fileName->setObjectName(QStringLiteral("XMPDataFileName"));
    // Plain text keeps a file name containing markup characters from being rendered as rich text.
    fileName->setTextFormat(Qt::PlainText);
    QFont captionFont = fileName->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    fileName->setFont(captionFont);
    fileName->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(fileName);
    stack->addWidget(header);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    // Editable like the original's text editor, but nothing typed is ever stored.
    auto *content = new QPlainTextEdit(this);
    content->setObjectName(QStringLiteral("XMPDataContent"));
    content->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    content->setPlainText(displayText(imageURL));
    content->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *contentBox = new QVBoxLayout;
    contentBox->setContentsMargins(11, 11, 11, 11);
    contentBox->addWidget(content);
    // Stretch 1 gives the spare height to the text area, while header and divider keep their own
    // height.
    stack->addLayout(contentBox, 1);
}

// The first source found decides. A sidecar that exists but cannot be read yields an error text
// and does not fall back to the embedded metadata, so the reader learns that the sidecar is the
// problem.
QString XMPDataWindowView::displayText(const QString &imageURL)
{
    const XMPSidecarManager manager;
    if (const auto sidecar = manager.findSidecar(imageURL)) {
        const auto text = readUtf8(*sidecar);
        if (!text)
            return QStringLiteral("Error reading sidecar XMP file: ") + text.error();
        return QStringLiteral("=== XMP Sidecar File: ") + path::lastComponent(*sidecar)
            + QStringLiteral(" ===\n\n") + text.value();
    }
    if (const auto embedded = embeddedXMPText(imageURL))
        return QStringLiteral("=== Embedded XMP Metadata ===\n\n") + *embedded;
    return kNothingFound;
}

// Every failure, from an image that does not open to an Exiv2 exception, ends as nullopt, which
// displayText() turns into the notice that nothing was found.
std::optional<QString> XMPDataWindowView::embeddedXMPText(const QString &imageURL)
{
    const std::unique_ptr<Exiv2::Image> image = openExiv2Image(imageURL);
    if (!image)
        return std::nullopt;
    try {
        // All of the file's metadata as one XMP packet, EXIF and IPTC included, the way the
        // platform's metadata serialiser presents an image.
        Exiv2::XmpData xmp = image->xmpData();
        // Both conversions add to the local copy `xmp`, so the image object's own XMP data stays
        // as it was read.
        Exiv2::copyExifToXmp(image->exifData(), xmp);
        Exiv2::copyIptcToXmp(image->iptcData(), xmp);
        if (xmp.empty())
            return std::nullopt;
        std::string encoded;
        // encode() reports success as 0. Leaving out the packet wrapper drops the xpacket
        // processing instructions and padding around the XML.
        if (Exiv2::XmpParser::encode(encoded, xmp, Exiv2::XmpParser::omitPacketWrapper) != 0
            || encoded.empty())
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(QByteArrayView(encoded.data(), qsizetype(encoded.size())));
        if (decoder.hasError())
            return std::nullopt;
        return text;
    } catch (...) {
        // Exiv2 reports errors by throwing, and an exception must not escape into the widget
        // constructor that asked for the text.
        return std::nullopt;
    }
}

// Nothing here calls readMetadata(), so the test relies on openExiv2Image() having loaded the
// metadata already.
bool XMPDataWindowController::hasImageMetadata(const QString &imageURL)
{
    const std::unique_ptr<Exiv2::Image> image = openExiv2Image(imageURL);
    if (!image)
        return false;
    // The raw packet is tested as well, so XMP that is present but gave no decoded properties
    // still counts.
    return !image->exifData().empty() || !image->iptcData().empty() || !image->xmpData().empty()
        || !image->xmpPacket().empty();
}

QWidget *XMPDataWindowController::open(const QString &imageURL, QWidget *alertParent)
{
    const XMPSidecarManager manager;
    // The sidecar is looked for first, so the image need not be opened when there is one.
    if (!manager.findSidecar(imageURL) && !hasImageMetadata(imageURL)) {
        // An installed handler replaces the box completely. exec() below blocks in its own event
        // loop, which an unattended test could not leave.
        if (alertHandler()) {
            alertHandler()(QStringLiteral("No XMP Data"), kAlertInformative);
            return nullptr;
        }
        QMessageBox box(QMessageBox::Information, QStringLiteral("No XMP Data"),
            QStringLiteral("No XMP Data"), QMessageBox::Ok, alertParent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(kAlertInformative);
        box.exec();
        return nullptr;
    }
    // The window gets no parent, as `alertParent` serves only the message box. Its lifetime
    // therefore hangs on WA_DeleteOnClose, and a caller's pointer dangles once the window has
    // closed.
    auto *window = new XMPDataWindowView(imageURL);
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("XMP Data - ") + path::lastComponent(imageURL));
    window->resize(800, 600);
    // Centres on the area left free by panels and docks: with 1920 x 1040 available at the origin,
    // the 800 x 600 window goes to (560, 220). Without a screen the window system chooses the
    // place.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    return window;
}

// Passing an empty function brings the message box back. The handler stays in force for all later
// open() calls, so a test has to reset it.
void XMPDataWindowController::setAlertHandlerForTesting(AlertHandler handler)
{
    alertHandler() = std::move(handler);
}

} // namespace fq
