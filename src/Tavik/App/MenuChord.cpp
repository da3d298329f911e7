#include "Tavik/App/MenuChord.h"

namespace tavik {

QKeySequence MenuChord::sequence() const
{
    Qt::KeyboardModifiers mods;
    if (modifiers & command) {
        mods = Qt::ControlModifier | Qt::ShiftModifier;
        switch (modifiers & (shift | option | control)) {
        case 0:
            break;
        case shift:
            mods |= Qt::AltModifier;
            break;
        case option:
            mods |= Qt::AltModifier | Qt::MetaModifier;
            break;
        case control:
            mods |= Qt::MetaModifier;
            break;
        default:
            return {};
        }
    } else {
        if ((modifiers & shift) && (modifiers & control))
            return {};
        if (modifiers & shift)
            mods |= Qt::ShiftModifier;
        if (modifiers & control)
            mods |= Qt::ControlModifier;
        if (modifiers & option)
            mods |= Qt::AltModifier;
    }
    return QKeySequence(QKeyCombination(mods, Qt::Key(key)));
}

QString MenuChord::text() const
{
    return sequence().toString(QKeySequence::NativeText);
}

} // namespace tavik
