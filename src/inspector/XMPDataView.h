// The inspector's XMP Data tab: the image's file card with its sidecar, the develop rows, the look
// chips, the rating, the sidecar's raw XML and the camera-raw version line. It only reads.
#pragma once

#include "inspector/InspectorTab.h"
#include "platform/notifications/NotificationCenter.h"
#include "xmp/XMPMetadata.h"

#include <functional>

class QScrollArea;

namespace fq {

// What one load found; any thread makes it.
struct XMPDataSnapshot {
    std::optional<XMPMetadata> metadata;
    bool sidecarExists = false;
    QString sidecarPath; // the existing sidecar, or the one a write would create
    QString rawXML; // the sidecar's text, empty when it cannot be read as UTF-8
};

// Main thread; the files are read on a user-initiated global queue.
class XMPDataView : public InspectorTab
{
    Q_OBJECT
public:
    using Loader = std::function<XMPDataSnapshot(const QString &imagePath)>;
    // Any thread: the file an alias stands for, or nothing.
    using AliasOrigin = std::function<std::optional<QString>(const QString &path)>;

    explicit XMPDataView(QWidget *parent = nullptr, Loader loader = {}, AliasOrigin aliasOrigin = {});
    ~XMPDataView() override;

    // Reloads; a load that ends after another image was selected is dropped.
    void setImage(const std::optional<QString> &imageURL) override;
    // Shows the sidecar in the file manager.
    void revealSidecar();

    std::optional<QString> image() const { return m_image; }
    const XMPDataSnapshot &snapshot() const { return m_snapshot; }
    bool showsXML() const { return m_showXML; }

    // The sidecar manager's memoised read, the sidecar's path and its text.
    static XMPDataSnapshot load(const QString &imagePath);

private:
    void reload();
    void rebuild();
    QWidget *fileCard(QWidget *parent);
    QWidget *developCard(const CameraRawSettings &settings, QWidget *parent);
    QWidget *lookCard(const CameraRawSettings &settings, QWidget *parent);
    QWidget *ratingCard(const BasicXMPMetadata &basic, QWidget *parent);

    Loader m_loader;
    AliasOrigin m_aliasOrigin;
    std::optional<QString> m_image;
    XMPDataSnapshot m_snapshot;
    std::optional<QString> m_alias;
    bool m_showXML = false;
    QScrollArea *m_scroll = nullptr;
    // The shown image's sidecar changed (written by the editor, put back by undo, reset, ...).
    QList<NotificationCenter::ObserverToken> m_observers;
};

} // namespace fq
