// The process-wide registry of images open in raw editors. Other parts keep their hands off those
// images, and the level cache holds back develop-change refreshes of their sidecar twins (images
// that write the same sidecar file) until the editor closes.
#pragma once

#include <QtCore/QString>

namespace fq::RawEditorOpenFiles {

void open(const QString &imageURL);
// Pays the refreshes owed to the image and its twins, on the main queue.
void close(const QString &imageURL);
bool contains(const QString &imageURL);
// The sidecar the image writes is that of an image open in an editor (itself included).
bool isTwinOfOpenEditor(const QString &imageURL);
// The cache's step for a develop-change refresh of a twin: true when the refresh is owed instead.
bool deferRefresh(const QString &imageURL);
// The cache's step for a develop-change refresh of an image open in an editor: true when the
// refresh is owed instead (the editor's close pays it).
bool deferOwnRefresh(const QString &imageURL);
void dropDeferred(const QString &imageURL);

void resetForTesting();

} // namespace fq::RawEditorOpenFiles
