// Window frames kept in the defaults under an autosave name: "NSWindow Frame <name>" holds
// "x y width height" in desktop pixels. A window given a name comes back where the user left it.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>

#include <optional>

class QWidget;

namespace fq::windowframe {

QString key(const QString &autosaveName);
// The frame stored under the name; none when missing, unreadable or empty.
std::optional<QRect> stored(const QString &autosaveName);
void store(const QString &autosaveName, const QRect &frame);

// Puts the window at the frame stored under the name (its size kept within the window's limits;
// a frame on no screen keeps only its size) and from then on stores the frame each time the
// window is moved or resized while shown. False when nothing was stored.
bool autosave(QWidget &window, const QString &autosaveName);
// As autosave; a window with no place of its own yet (nothing stored, or a frame on no screen now)
// is centred on the primary screen.
void autosaveCentred(QWidget &window, const QString &autosaveName);

} // namespace fq::windowframe
