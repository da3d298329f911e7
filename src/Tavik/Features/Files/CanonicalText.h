#pragma once

#include <QString>

namespace tavik::CanonicalText {

// Names and paths are compared under Unicode canonical equivalence: both sides in Form C.
inline QString nfc(const QString& text)
{
    // Below U+0300 every character is stable under composition and none combines with another,
    // so most names need no work at all.
    for (const QChar c : text)
        if (c.unicode() >= 0x0300)
            return text.normalized(QString::NormalizationForm_C);
    return text;
}

inline bool equivalent(const QString& a, const QString& b)
{
    return a == b || nfc(a) == nfc(b);
}

} // namespace tavik::CanonicalText
