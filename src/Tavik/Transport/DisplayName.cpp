#include "Tavik/Transport/DisplayName.h"

namespace tavik::DisplayName {

namespace {

QString hexByte(unsigned value)
{
    return QStringLiteral("\\x") + QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString of(const QString& name)
{
    QString shown;
    for (qsizetype at = 0; at < name.size(); ++at) {
        const char16_t unit = name.at(at).unicode();
        const bool paired = at > 0 && name.at(at - 1).isHighSurrogate();
        if (unit == u'\n')
            shown += QLatin1String("\\n");
        else if (unit == u'\t')
            shown += QLatin1String("\\t");
        else if (unit == u'\r')
            shown += QLatin1String("\\r");
        else if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0))
            shown += hexByte(unit);
        else if (unit >= 0xDC80 && unit <= 0xDCFF && !paired)
            shown += hexByte(unit - 0xDC80 + 0x80);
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
