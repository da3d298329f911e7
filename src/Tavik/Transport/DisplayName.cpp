#include "Tavik/Transport/DisplayName.h"

namespace tavik::DisplayName {

namespace {

QString hex(QLatin1StringView lead, unsigned value, int digits)
{
    return lead + QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

bool isHexDigit(QChar c)
{
    const char16_t unit = c.unicode();
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F') || (unit >= u'a' && unit <= u'f');
}

bool hexDigitsAt(const QString& name, qsizetype from, int count)
{
    if (from + count > name.size())
        return false;
    for (qsizetype at = from; at < from + count; ++at)
        if (!isHexDigit(name.at(at)))
            return false;
    return true;
}

// Whether a backslash shown as it is before name[next] would read as the start of an escape: before
// another backslash, before a character shown as an escape, and before what spells one ("n", "t",
// "r", "x" and two hex digits, "u" and four), in either case of the digits.
bool wouldStartEscape(const QString& name, qsizetype next)
{
    if (next >= name.size())
        return false;
    const char16_t unit = name.at(next).unicode();
    // What follows a backslash is no low half of a pair: a surrogate there is a stray byte.
    const bool shownAsEscape = unit == u'\\' || unit < 0x20 || unit == 0x7F ||
                               (unit >= 0x80 && unit < 0xA0) || (unit >= 0xDC80 && unit <= 0xDCFF);
    if (shownAsEscape || unit == u'n' || unit == u't' || unit == u'r')
        return true;
    if (unit == u'x')
        return hexDigitsAt(name, next + 1, 2);
    if (unit == u'u')
        return hexDigitsAt(name, next + 1, 4);
    return false;
}

} // namespace

QString of(const QString& name)
{
    QString shown;
    for (qsizetype at = 0; at < name.size(); ++at) {
        const char16_t unit = name.at(at).unicode();
        const bool paired = at > 0 && name.at(at - 1).isHighSurrogate();
        if (unit == u'\\')
            shown += wouldStartEscape(name, at + 1) ? QLatin1String("\\\\") : QLatin1String("\\");
        else if (unit == u'\n')
            shown += QLatin1String("\\n");
        else if (unit == u'\t')
            shown += QLatin1String("\\t");
        else if (unit == u'\r')
            shown += QLatin1String("\\r");
        else if (unit < 0x20 || unit == 0x7F)
            shown += hex(QLatin1StringView("\\x"), unit, 2);
        // A control of the upper half is a character, not the byte a stray one would read as.
        else if (unit >= 0x80 && unit < 0xA0)
            shown += hex(QLatin1StringView("\\u"), unit, 4);
        else if (unit >= 0xDC80 && unit <= 0xDCFF && !paired)
            shown += hex(QLatin1StringView("\\x"), unit - 0xDC80 + 0x80, 2);
        else
            shown += name.at(at);
    }
    return shown;
}

QString firstFew(const QStringList& shown)
{
    constexpr qsizetype few = 3;
    return shown.mid(0, few).join(QStringLiteral(", ")) +
           (shown.size() > few ? QStringLiteral(" …") : QString());
}

} // namespace tavik::DisplayName
