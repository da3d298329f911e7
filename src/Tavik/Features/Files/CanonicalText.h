#pragma once

#include <QString>

namespace tavik::CanonicalText {

// Names and paths are compared under Unicode canonical equivalence: both sides in Form C.
inline QString nfc(const QString& text)
{
    // Below U+0300 every character is stable under composition and none combines with another,
    // so most names need no work at all. The scan has no early exit so that it vectorises.
    const auto* units = reinterpret_cast<const char16_t*>(text.constData());
    bool mayCompose = false;
    for (qsizetype i = 0, n = text.size(); i < n; ++i)
        mayCompose |= units[i] >= 0x0300;
    return mayCompose ? text.normalized(QString::NormalizationForm_C) : text;
}

inline bool equivalent(const QString& a, const QString& b)
{
    return a == b || nfc(a) == nfc(b);
}

} // namespace tavik::CanonicalText
