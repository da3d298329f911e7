#pragma once

#include <QString>

namespace tavik::CanonicalText {

// Names and paths are compared under Unicode canonical equivalence: both sides in Form C.
inline QString nfc(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

inline bool equivalent(const QString& a, const QString& b)
{
    return a == b || nfc(a) == nfc(b);
}

} // namespace tavik::CanonicalText
