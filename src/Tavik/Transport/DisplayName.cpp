#include "Tavik/Transport/DisplayName.h"

namespace tavik::DisplayName {

namespace {

QString hex(QLatin1StringView lead, unsigned value, int digits)
{
    return lead + QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace

QString of(const QString& name)
{
    QString shown;
    for (qsizetype at = 0; at < name.size(); ++at) {
        const char16_t unit = name.at(at).unicode();
        const bool paired = at > 0 && name.at(at - 1).isHighSurrogate();
        if (unit == u'\\')
            shown += QLatin1String("\\\\");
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
