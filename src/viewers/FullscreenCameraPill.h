// The capsule over the full-screen image with one line about how the picture was taken: camera,
// lens, focal length, aperture, exposure time and ISO, as far as the file records them.
#pragma once

#include "utils/metadata/ImageEXIFMetadata.h"

#include <QtWidgets/QFrame>

#include <optional>

class QLabel;

namespace fq {

// A drawn camera symbol before the text: an emoji would need a colour font the system may lack.
class FullscreenCameraPill : public QFrame
{
    Q_OBJECT
public:
    explicit FullscreenCameraPill(QWidget *parent = nullptr);

    // Reads the image's metadata off the main thread; a result for an image no longer shown is
    // dropped. The capsule hides while the line is empty.
    void setImageURL(const QString &imageURL);
    QString line() const { return m_line; }

    static QString captionLine(const std::optional<ImageEXIFMetadata> &metadata);

private:
    void setLine(const QString &line);

    QLabel *m_symbol = nullptr;
    QLabel *m_text = nullptr;
    QString m_url;
    QString m_line;
};

} // namespace fq
