// The Edit menu's Copy and Paste act on the widget that has the keyboard focus: a text field copies
// and pastes text, a widget that is an EditActionResponder (or has one among its parents) decides
// for itself, and with neither the items are disabled.
#pragma once

#include <optional>

class QAction;
class QWidget;

namespace fq {

enum class StandardEditAction { Copy, Paste };

class EditActionResponder
{
public:
    virtual ~EditActionResponder() = default;
    // Whether the menu item of the action is enabled while this widget has the focus.
    virtual bool validateEditAction(StandardEditAction action) const = 0;
    virtual void performEditAction(StandardEditAction action) = 0;
};

// Main thread.
namespace standardedit {

// Marks a menu item as the Edit menu's Copy or Paste, so others can find it by its role.
void markAction(QAction *item, StandardEditAction action);
std::optional<StandardEditAction> actionOf(const QAction *item);

// Whether the action applies to the focus widget (the application's focus widget when null).
bool validate(StandardEditAction action, QWidget *focus = nullptr);
// Carries the action out on the focus widget; false when nothing there takes it.
bool perform(StandardEditAction action, QWidget *focus = nullptr);

} // namespace standardedit
} // namespace fq
