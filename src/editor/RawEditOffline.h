// Editing images whose disk is not connected: the program's own editor develops the largest
// cached neutral level in place of the original; an image without one is refused at opening and
// navigation stops in front of it. The LibRaw editor needs the original and refuses every image
// on a missing disk.
#pragma once

#include "editor/RawEditWindowServices.h"

#include <QtCore/QString>

#include <optional>

class QWidget;

namespace fq {

// Main thread.
namespace RawEditOffline {

// The cached neutral render to develop for an image on a missing disk; none for an image whose
// disk is connected (never looked up) or one without a render.
std::optional<QString> previewSource(const QString &imageURL, const RawEditWindowServices &services);

// The own editor's opening: for an image on a missing disk without a render, beeps, logs the
// refusal and shows the alert; answers whether the opening stops.
bool refuseOwnOpening(const QString &imageURL, const RawEditWindowServices &services, QWidget *parent);
// The LibRaw editor's opening: any image on a missing disk is refused with a beep and the alert.
bool refusePlatformOpening(const QString &imageURL, const RawEditWindowServices &services, QWidget *parent);
// The own editor's navigation onto a target on a missing disk without a render: beep and log;
// answers whether the navigation stops.
bool stopsNavigation(const QString &targetURL, const RawEditWindowServices &services);

// The preview source of a new window, with its log line when a render is used.
std::optional<QString> previewSourceForWindow(const QString &imageURL, const RawEditWindowServices &services);

} // namespace RawEditOffline
} // namespace fq
