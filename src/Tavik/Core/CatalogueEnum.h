#pragma once
// Shared machinery of the catalogue's small closed enumerations: each case has a stored text
// (its case name, written to JSON) and a Korean title that doubles as the localisation key.
#include <QCoreApplication>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace tavik {

template <typename E> struct EnumCase {
    E value;
    const char* stored;
    const char* title; // UTF-8 Korean text, translation key and fallback; null when the case has none
};

// Specialised next to each enumeration with `static constexpr std::array<EnumCase<E>, N> cases`.
template <typename E> struct EnumTraits;

template <typename E> constexpr auto allCases()
{
    std::array<E, EnumTraits<E>::cases.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = EnumTraits<E>::cases[i].value;
    return out;
}

template <typename E> QString storedText(E value)
{
    for (const auto& c : EnumTraits<E>::cases)
        if (c.value == value)
            return QString::fromLatin1(c.stored);
    return {};
}

// Exact match only: letter case is significant ("keyfile" names no case).
template <typename E> std::optional<E> fromStoredText(QStringView text)
{
    for (const auto& c : EnumTraits<E>::cases)
        if (text == QLatin1String(c.stored))
            return c.value;
    return std::nullopt;
}

template <typename E> QString title(E value)
{
    for (const auto& c : EnumTraits<E>::cases)
        if (c.value == value && c.title)
            return QCoreApplication::translate("Tavik", c.title);
    return {};
}

} // namespace tavik
