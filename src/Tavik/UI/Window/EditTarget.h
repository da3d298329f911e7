#pragma once

class QWidget;

namespace tavik {

// What the Edit menu's copy, paste and select all act on: the widget with the keyboard, when it is
// one that holds text (a field, a text view or the terminal). The terminal copies its selection and
// sends a paste through the paste guard, as its own chords do. A password field copies nothing.
class EditTarget {
public:
    enum class Action { copy, paste, selectAll };

    EditTarget() = delete;

    // Whether the action can do something on the widget now (menus show it enabled).
    static bool canPerform(Action action, QWidget* widget);
    // Does it; false when the widget takes no such action or nothing came of it.
    static bool perform(Action action, QWidget* widget);
};

} // namespace tavik
