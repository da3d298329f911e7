#include "Tavik/App/MenuChord.h"

namespace tavik {

namespace {

// Keys with an Option-Command chord of their own in the command tables: Shift-Command on them
// needs more than Alt to stay apart.
bool hasOptionCommandChord(int key)
{
    return key == Qt::Key_N;
}

} // namespace

QKeySequence MenuChord::sequence() const
{
    Qt::KeyboardModifiers mods;
    if (modifiers & command) {
        mods |= Qt::ControlModifier | Qt::ShiftModifier;
        if (modifiers & shift) {
            mods |= Qt::AltModifier;
            if (hasOptionCommandChord(key) && !(modifiers & option)) {
                mods |= Qt::MetaModifier;
            }
        }
        if (modifiers & control) {
            mods |= Qt::MetaModifier;
        }
    } else {
        if (modifiers & shift) {
            mods |= Qt::ShiftModifier;
        }
        if (modifiers & control) {
            mods |= Qt::ControlModifier;
        }
    }
    if (modifiers & option) {
        mods |= Qt::AltModifier;
    }
    return QKeySequence(QKeyCombination(mods, Qt::Key(key)));
}

QString MenuChord::text() const
{
    return sequence().toString(QKeySequence::NativeText);
}

} // namespace tavik
