// What an editor window's develop bookkeeping (loading, persisting, history, drops, menus) needs
// of its editor view. The window answers it with its view; tests answer it with a fake view.
#pragma once

#include "develop/DevelopSettings.h"

#include <QtCore/QString>
#include <QtGui/QImage>

#include <functional>
#include <optional>

namespace fq {

// The lookup table as the view holds it: the stored path and name, and the file it loaded.
struct RawEditLUTChoice {
    std::optional<QString> path;
    std::optional<QString> name;
    std::optional<QString> resolvedPath;
    bool operator==(const RawEditLUTChoice &) const = default;
};

// Main thread.
class RawEditDevelopSurface
{
public:
    virtual ~RawEditDevelopSurface() = default;

    // The whole develop state the view shows now (the tone curve with all its points).
    virtual RawDevelopClipboard::Payload currentPayload() const = 0;
    // Sets the view to the state through its setters (which may clamp and normalise); reports
    // no user edit.
    virtual void applyPayload(const RawDevelopClipboard::Payload &payload) = 0;
    // An empty name counts as none.
    virtual std::optional<QString> appliedPresetName() const = 0;
    virtual void setAppliedPresetName(const std::optional<QString> &name) = 0;
    virtual RawEditLUTChoice lutChoice() const = 0;
    // Sets the table without reporting an edit.
    virtual void setLUTChoice(const RawEditLUTChoice &choice) = 0;
    // The developed image at a long edge (null when there is nothing to render); the completion
    // runs on the main queue.
    virtual void developedSnapshot(int longEdge, std::function<void(const QImage &)> completion) = 0;
    // A status line that clears itself.
    virtual void showTransientStatus(const QString &text) = 0;
};

} // namespace fq
