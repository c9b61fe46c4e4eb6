// A tool window showing the raw XMP of one image: its sidecar as it lies on disk, else the XMP of
// the image file's own metadata, else a notice that there is none.
#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QMainWindow;

namespace fq {

class XMPDataWindowView : public QWidget
{
    Q_OBJECT
public:
    explicit XMPDataWindowView(const QString &imageURL, QWidget *parent = nullptr);

    QString imageURL() const { return m_imageURL; }

    // The text shown, worked out anew on each call.
    static QString displayText(const QString &imageURL);
    // The image file's metadata serialised as an XMP packet; none when the file has no metadata
    // or it gives no XMP.
    static std::optional<QString> embeddedXMPText(const QString &imageURL);

private:
    QString m_imageURL;
};

// Holds and shows one XMP data window; each open() makes a new one.
class XMPDataWindowController
{
public:
    // Opens a window for the image. Without a sidecar and without any image metadata it shows the
    // "No XMP Data" alert instead (through `alert`, a message box unless a test gives one) and
    // answers nullptr. The window deletes itself when closed.
    static QWidget *open(const QString &imageURL, QWidget *alertParent = nullptr);

    // Whether the image file has metadata at all (EXIF, IPTC or XMP).
    static bool hasImageMetadata(const QString &imageURL);

    // Replaces the alert for tests: title, informative text.
    using AlertHandler = std::function<void(const QString &message, const QString &informative)>;
    static void setAlertHandlerForTesting(AlertHandler handler);
};

} // namespace fq
