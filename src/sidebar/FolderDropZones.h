// Dropping an image file on a folder cell of the grid copies it into that folder. The grid draws
// its cells itself, so the zones are computed from the grid's layout inputs: which visible cells
// are folders, and where each lies. The copy never overwrites a file: it takes the first free
// name of "a.jpg", "a (copy).jpg", "a (copy 2).jpg", … and creates it exclusively.
#pragma once

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace fq {

// One grid entry as the zones see it.
struct DropZoneItem
{
    bool isFolder = false;
    QString url;
};

struct DropZoneLayout
{
    QList<DropZoneItem> items;
    double thumbnailSize = 280;
    double spacing = 12;
    double scrollOffset = 0;
    double viewportHeight = 0;
    int columns = 1;
};

struct FolderDropZone
{
    qsizetype index = 0;
    QString folderURL;
    QRectF rect; // in the grid's coordinates, origin at its top-left corner
};

// The indices [first, second) of the rows a viewport shows (one row of slack above).
std::pair<qsizetype, qsizetype> visibleDropRange(const DropZoneLayout &layout);
// A zone over each visible folder cell that reaches into the viewport.
QList<FolderDropZone> folderDropZones(const DropZoneLayout &layout);
// The zone under a point of the grid, if any.
std::optional<FolderDropZone> folderDropZoneAt(const DropZoneLayout &layout, const QPointF &point);

// The ten extensions a drop copies (compared in lower case).
bool isDropCopyableExtension(const QString &fileName);

// The candidate names for `fileName` in order: the name, "base (copy).ext", "base (copy 2).ext", …
QString dropCopyCandidate(const QString &fileName, int attempt);

struct DropCopyOutcome
{
    enum class Kind { Copied, Ignored, SameFolder, Failed };
    Kind kind = Kind::Ignored;
    QString destination; // Copied: the new file
    QString error;       // Failed: why
};

// Checks a dropped file (main thread): missing, a directory or an extension not copied is
// Ignored; a file already in the folder is SameFolder; otherwise nothing (go on and copy).
std::optional<DropCopyOutcome> checkDropCopy(const QString &source, const QString &folder);
// Copies the file into the folder under the first free candidate name, each candidate created
// exclusively so that nothing existing is overwritten, even a file that appears meanwhile. Any
// thread; a partial copy is removed on failure.
DropCopyOutcome copyIntoFolder(const QString &source, const QString &folder);

// Copies a file dropped on a folder zone: the checks, the copy on a background queue, then on
// the main queue "FileCopiedToFolder" ("folderURL", "fileName") and a rescan when the grid shows
// the folder; a failure shows the "Copy Failed" alert. Main thread.
struct FolderDropActions
{
    std::function<std::optional<QString>()> currentDirectory;
    std::function<void()> refreshCurrentDirectory;
    // Called on the main thread when the copy has finished (tests wait on it).
    std::function<void(const DropCopyOutcome &)> finished;
};
void copyDroppedFile(const QString &source, const QString &folder, FolderDropActions actions);

} // namespace fq
