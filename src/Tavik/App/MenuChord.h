#pragma once

#include <QKeySequence>

namespace tavik {

// A menu shortcut written with the Mac modifier names of the command tables, turned into this
// platform's chord. Command is Ctrl+Shift, so plain Ctrl chords stay with the shell; Option adds
// Alt; Control with Command adds Meta (Ctrl is already held); Shift with Command becomes Ctrl+Alt,
// which keeps ⇧⌘X apart from ⌘X and ⌥⌘X.
struct MenuChord {
    enum Modifier : unsigned { command = 1, shift = 2, option = 4, control = 8 };

    int key = 0;
    unsigned modifiers = command;

    QKeySequence sequence() const;
};

} // namespace tavik
