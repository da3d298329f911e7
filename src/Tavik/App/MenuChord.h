#pragma once

#include <QKeySequence>
#include <QString>

namespace tavik {

// A menu shortcut written with the Mac modifier names of the command tables, turned into this
// platform's chord. Every chord holds Ctrl+Shift (Command), a family no terminal program receives,
// so Ctrl, Alt and Ctrl+Alt chords stay with the shell. Shift cannot be added to Command here, so
// Shift-Command adds Alt; Option-Command adds Alt and Meta, and Control-Command Meta. No two Mac
// chords share a platform chord: the few that cannot be told apart here (Command with two or more
// of Shift, Option and Control, and Control-Shift without Command, which is Command's own family)
// have none, and no menu binds them.
struct MenuChord {
    enum Modifier : unsigned { command = 1, shift = 2, option = 4, control = 8 };

    int key = 0;
    unsigned modifiers = command;

    // Empty for a chord this platform cannot tell apart.
    QKeySequence sequence() const;
    // The chord as menus write it, for texts that name it ("Ctrl+Shift+Alt+Right").
    QString text() const;
};

} // namespace tavik
