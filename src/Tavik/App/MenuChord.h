#pragma once

#include <QKeySequence>
#include <QString>

namespace tavik {

// A menu shortcut written with the Mac modifier names of the command tables, turned into this
// platform's chord. Every chord holds Ctrl+Shift (Command), a family no terminal program receives,
// so Ctrl, Alt and Ctrl+Alt chords stay with the shell. Option adds Alt. Shift cannot be added to
// Command here, so Shift-Command adds Alt as well; for the one key whose Option-Command and
// Shift-Command chords both exist (N), Shift-Command adds Meta too. Control adds Meta. So Mac chords
// no table binds may share a platform chord (⌥⌘W and ⇧⌘W); the bound ones never do.
struct MenuChord {
    enum Modifier : unsigned { command = 1, shift = 2, option = 4, control = 8 };

    int key = 0;
    unsigned modifiers = command;

    // An action bound to a chord keeps the Mac chord it was written with under this property, so
    // that a chord named by its Mac modifiers finds the one command written with them.
    static constexpr const char* actionProperty = "tavikMenuChord";

    QKeySequence sequence() const;
    // The chord as menus write it, for texts that name it ("Ctrl+Shift+Alt+Right").
    QString text() const;

    friend bool operator==(const MenuChord&, const MenuChord&) = default;
};

} // namespace tavik
