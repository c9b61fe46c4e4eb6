// The gallery gateway part of the cloud-library pane; see GalleryGatewaySection.h.
#include "preferences/GalleryGatewaySection.h"

#include "platform/defaults/Defaults.h"
#include "preferences/PreferencesStyle.h"
#include "publishing/PublishTypes.h"

#include <QtCore/QUrl>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace fq {

// Lets the user edit the base address for web gallery links and explains in a status line how far
// such links reach. Leaving the field runs apply(), which removes the setting, rejects the text or
// stores it. refresh() then shows the address in force, and it also runs when the setting changes
// elsewhere. Only a rejected entry skips refresh(), so the typed text stays in the field to be
// corrected.
GalleryGatewaySection::GalleryGatewaySection(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new PreferencesSection(this, tr("Web Galleries"));
    layout->addWidget(section);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("galleryWebBase"));
    m_address->setPlaceholderText(galleryWebBaseDefault);
    m_address->setMinimumWidth(320);
    section->addLabeledRow(tr("Gateway address"), m_address);
    section->addRow(makeHelpText(tr("Links to web galleries are this address with the gallery added. The gallery gateway "
                                    "serves them: start it with “fenquill-gallery-gateway” (on this computer it listens on "
                                    "127.0.0.1:8470), put it behind an https reverse proxy, and enter the proxy's public "
                                    "address of the gallery page here, e.g. https://photos.example.org/gallery/."),
        this));
    m_status = makeHelpText({}, this);
    m_status->setObjectName(QStringLiteral("galleryWebBaseStatus"));
    m_status->setWordWrap(true);
    section->addRow(m_status);
    connect(m_address, &QLineEdit::editingFinished, this, &GalleryGatewaySection::apply);
    connect(&Defaults::shared(), &Defaults::changed, this, [this](const QString &key) {
        if (key == galleryWebBaseKey)
            refresh();
    });
    refresh();
}

void GalleryGatewaySection::apply()
{
    const QString typed = m_address->text().trimmed();
    // An empty field and the default address both mean "no setting", so the default is never
    // stored as if it were a choice. The refresh is needed even if nothing was stored, as it fills
    // the emptied field again.
    if (typed.isEmpty() || typed == galleryWebBaseDefault) {
        Defaults::shared().remove(galleryWebBaseKey);
        refresh();
        return;
    }
    // Strict parsing refuses malformed text instead of repairing it. "photos.example.org/gallery"
    // also fails, because without a scheme it has no host. A query or fragment is refused because
    // the gallery is added to the end of this address.
    const QUrl address(typed, QUrl::StrictMode);
    const bool web = address.isValid() && !address.host().isEmpty()
        && (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http")) && !address.hasQuery()
        && !address.hasFragment();
    if (!web) {
        // The stored value is untouched, and the message names the address that remains in force.
        m_status->setText(tr("“%1” is not a web address (http or https, without “?” or “#”): the address stays %2.")
                              .arg(typed, galleryWebBase()));
        return;
    }
    Defaults::shared().setValue(galleryWebBaseKey, address.toString());
    refresh();
}

void GalleryGatewaySection::refresh()
{
    const QString base = galleryWebBase();
    // Setting the text from code does not emit editingFinished, so this cannot lead back into
    // apply().
    m_address->setText(base);
    if (isThisComputerOnlyLink(QUrl(base)))
        m_status->setText(tr("While the address is this computer's own, links to web galleries open only on this computer."));
    else
        m_status->setText(tr("Links open anywhere the address can be reached."));
}

} // namespace fq
