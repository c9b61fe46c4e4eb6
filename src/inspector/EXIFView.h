// The inspector's EXIF tab: a header card (name, pixel size, path), the formatted sections and
// every property of the image file in a collapsible group. It reads the image file only.
#pragma once

#include "inspector/InspectorTab.h"

#include <QtCore/QVariantMap>

#include <functional>

class QScrollArea;

namespace fq {

// Main thread; the file is read on a user-initiated global queue.
class EXIFView : public InspectorTab
{
    Q_OBJECT
public:
    // Any thread: the file's property dictionary, empty when it cannot be read.
    using PropertiesReader = std::function<QVariantMap(const QString &path)>;

    explicit EXIFView(QWidget *parent = nullptr, PropertiesReader reader = {});

    // Reloads the properties; a load that ends after another image was selected is dropped.
    void setImage(const std::optional<QString> &imageURL) override;

    std::optional<QString> image() const { return m_image; }
    const QVariantMap &properties() const { return m_props; }
    bool showsAllMetadata() const { return m_showRaw; }
    void setShowsAllMetadata(bool show);

    // The readImageProperties dictionary, or empty.
    static QVariantMap readProperties(const QString &path);

private:
    void load();
    void rebuild();

    PropertiesReader m_reader;
    std::optional<QString> m_image;
    QVariantMap m_props;
    bool m_showRaw = false;
    QScrollArea *m_scroll = nullptr;
};

} // namespace fq
