/*
 * Presents a whole-number setting as text so that the text row can edit it. Numbers become decimal
 * text on the way in and parse() turns typed text back on the way out, so text that is no number
 * clears the override.
 */
#include "Tavik/UI/Sites/InheritedNumber.h"

namespace tavik {

namespace {

Binding<std::optional<QString>> textBinding(Binding<std::optional<qint64>> number)
{
    return {[number]() -> std::optional<QString> {
                if (auto value = number.get())
                    return QString::number(*value);
                return std::nullopt;
            },
            [number](std::optional<QString> text) {
                number.set(text ? InheritedNumber::parse(*text) : std::nullopt);
            }};
}

InheritedField::InheritedSource<QString> textSource(InheritedField::InheritedSource<qint64> number)
{
    return [number]() -> std::optional<SiteStore::Inherited<QString>> {
        if (auto pair = number())
            return SiteStore::Inherited<QString>{QString::number(pair->value), pair->from};
        return std::nullopt;
    };
}

} // namespace

// "+5" gives 5 and "007" gives 7, while "", "-", "1.5" and " 22" give none.
std::optional<qint64> InheritedNumber::parse(const QString& text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    // The digits are checked by hand because toLongLong alone would ignore surrounding whitespace.
    // It still decides the range: 9223372036854775807 passes, one more fails.
    for (qsizetype k = i; k < text.size(); ++k)
        if (text.at(k) < QLatin1Char('0') || text.at(k) > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

InheritedNumber::InheritedNumber(const QString& title, Binding<std::optional<qint64>> override,
                                 InheritedField::InheritedSource<qint64> inherited, qint64 fallback,
                                 QWidget* parent)
    : InheritedText(title, textBinding(std::move(override)), textSource(std::move(inherited)),
                    QString::number(fallback), QString(), true, parent)
{
    // Lets refresh() compare numbers instead of spellings. While "007" is typed the store reads
    // back "7", and a lone "-" reads back as none; both then count as unchanged and stay in the
    // field, so "-5" can be typed.
    setReadBack([](const std::optional<QString>& text) -> std::optional<QString> {
        if (const auto value = text ? parse(*text) : std::nullopt)
            return QString::number(*value);
        return std::nullopt;
    });
}

} // namespace tavik
