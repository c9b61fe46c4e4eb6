// An editor window's develop bookkeeping for the image it shows: loading the sidecar's develop
// settings into the view, writing the view's state back whenever its signature changed, and the
// steps that use the same state: the edit-history version when the user leaves the image, the
// opening state put back by Cancel, dropped sidecars and Save Alias.
#pragma once

#include "editor/RawEditDevelopSurface.h"
#include "editor/RawEditSidecarWriter.h"
#include "editor/RawEditWindowServices.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace fq {

// Main thread. Writes are copies of the state and the image URL queued on the window kind's
// sidecar queue; what comes back hops to the main queue and reaches this object only while it
// exists.
class RawEditPersistence
{
public:
    static constexpr int offlineRenderLongEdge = 2048;
    static constexpr int historyThumbnailLongEdge = 320;

    RawEditPersistence(RawEditWindowKind kind, const QString &fileURL, RawEditDevelopSurface &surface,
        RawEditWindowServices services);
    ~RawEditPersistence();
    RawEditPersistence(const RawEditPersistence &) = delete;
    RawEditPersistence &operator=(const RawEditPersistence &) = delete;

    RawEditWindowKind kind() const { return m_kind; }
    const QString &fileURL() const { return m_fileURL; }
    // Navigation moves the window to another image; the caller loads it next.
    void setFileURL(const QString &fileURL) { m_fileURL = fileURL; }

    // The signature of the state last loaded or sent to the sidecar (empty after a failed write,
    // so the next persist tries again).
    const QString &persistedSignature() const { return m_persistedSignature; }
    const std::optional<RawDevelopClipboard::Payload> &historyOpeningPayload() const
    {
        return m_historyOpeningPayload;
    }

    // Applies the sidecar's state (the default one without settings) to the view, clears the
    // applied preset, and takes the view's state read back after its setters clamped and
    // normalised it as both the persisted state and the opening state: opening and closing an
    // image without a change writes nothing, whatever another application stored.
    void loadDevelopSettingsFromSidecar();

    // Queues a sidecar write when the view's signature differs from the persisted one. For an
    // image on a missing disk the program's own editor then asks the view for a 2048-pixel render
    // that becomes the image's levels after the write.
    void persistIfChanged();

    // Leaving the image: one edit-history version with a 320-pixel picture when the state differs
    // from the opening one after both made the trip through the sidecar settings. Consumes the
    // opening state either way.
    void recordHistoryVersionIfChanged(const QString &imageURL);

    // Cancel: the view goes back to the state it opened with (the close then persists it). An
    // image that opened without develop settings gets none: those written since are removed, and
    // so is a sidecar the editor made that holds nothing else.
    void restoreOpeningState();

    // A sidecar file dropped on the view: read off the main thread (bounded, regular files only);
    // its develop settings are applied and persisted, or the user hears a beep.
    void applyDroppedSidecar(const QString &sidecarPath);

    // An alias of the image that carries the given state in its own sidecar; the image's own
    // sidecar is untouched. Runs on the global user-initiated queue.
    static void saveDevelopAlias(const QString &imageURL, const RawDevelopClipboard::Payload &payload,
        const RawEditWindowServices &services);

    // The status a failed write shows in the view.
    static QString failedWriteStatus();

private:
    void writeFinished(const QString &imageURL, const QString &signature, const RawEditWriteOutcome &outcome);
    void droppedSettingsRead(
        const QString &sidecarPath, const std::optional<RawDevelopClipboard::Payload> &payload);

    RawEditWindowKind m_kind;
    QString m_fileURL;
    RawEditDevelopSurface &m_surface;
    RawEditWindowServices m_services;
    QString m_persistedSignature;
    std::optional<RawDevelopClipboard::Payload> m_historyOpeningPayload;
    bool m_openedWithSidecar = false;
    bool m_openedWithDevelopSettings = false;
    std::shared_ptr<RawEditPersistence *> m_alive;
};

} // namespace fq
