#include "Tavik/App/MenuChord.h"

namespace tavik {

QKeySequence MenuChord::sequence() const
{
    Qt::KeyboardModifiers mods;
    if (modifiers & command) {
        mods |= (modifiers & shift) ? (Qt::ControlModifier | Qt::AltModifier)
                                    : (Qt::ControlModifier | Qt::ShiftModifier);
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

} // namespace tavik
