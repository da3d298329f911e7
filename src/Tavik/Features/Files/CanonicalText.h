#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>
#include <optional>

namespace tavik::CanonicalText {

// Whether Form C may differ from the text. Below U+0300 every character is stable under
// composition and none combines with another, so most names need no work at all. Four units
// are tested at a time: a unit is U+0300 or above when its high byte is 3 or more.
inline bool mayCompose(QStringView text)
{
    const char16_t* units = text.utf16();
    const auto count = static_cast<std::size_t>(text.size());
    std::uint64_t flags = 0;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        const std::uint64_t high = (word >> 8) & 0x00FF00FF00FF00FFull;
        flags |= (high + 0x007D007D007D007Dull) | high;
    }
    bool tail = false;
    for (; i < count; ++i)
        tail |= units[i] >= 0x0300;
    return tail || (flags & 0x0080008000800080ull) != 0;
}

// Names and paths are compared under Unicode canonical equivalence: both sides in Form C.
inline QString nfc(const QString& text)
{
    return mayCompose(text) ? text.normalized(QString::NormalizationForm_C) : text;
}

inline bool equivalent(const QString& a, const QString& b)
{
    return a == b || nfc(a) == nfc(b);
}

// The part of `path` below `folder` when the folder holds it: "" for the folder itself, what follows
// the folder and its "/" otherwise.
inline std::optional<QString> partBelow(const QString& folder, const QString& path)
{
    const QString top = nfc(folder);
    const QString target = nfc(path);
    if (target == top)
        return QString();
    const QString prefix = top.endsWith(u'/') ? top : top + u'/';
    if (target.startsWith(prefix))
        return target.mid(prefix.size());
    return std::nullopt;
}

} // namespace tavik::CanonicalText
