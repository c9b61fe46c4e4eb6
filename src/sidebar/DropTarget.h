// The drop target for files: which drops a view takes and the file it hands on. Drags that start
// in the grid carry the marker format "com.fenquill.dragSource"; a target that refuses internal
// drags refuses any drop that carries it.
#pragma once

#include <QtCore/QString>

#include <optional>

class QMimeData;

namespace fq {

inline constexpr const char *internalDragFormat = "com.fenquill.dragSource";

struct DropDecision
{
    bool accepted = false;
    // The first dropped item's file path, when it is a file URL or a path (a URL of another
    // scheme becomes the file path of its path part).
    std::optional<QString> fileURL;
};

// Whether the data carries the grid's marker.
bool isInternalDrag(const QMimeData &data);
// Whether a drag with this data may hover the target.
bool canAcceptFileDrag(const QMimeData &data, bool acceptInternalDrags);
// Decides a drop: no item refuses it; the marker refuses it unless internal drags are accepted;
// otherwise it is accepted, with the file of the first item when one can be made.
DropDecision decideFileDrop(const QMimeData &data, bool acceptInternalDrags);

// A path from a dropped text: "file://…" as a URL, "/…" as a path, anything else as a URL whose
// path is taken; none when nothing usable comes out.
std::optional<QString> fileURLFromDroppedText(const QString &text);

} // namespace fq
